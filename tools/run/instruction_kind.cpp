/*
 * Classifies RISC-V instructions by the fields of their encoding and words the messages for those
 * that are not run here. Callers pass the raw bits and, where both sizes matter, the length in
 * bytes, 2 for a compressed instruction. The tests answer with a name, a number or a flag, and a
 * null pointer or -1 means that the instruction is not of that kind. A CSR number found by
 * privilegedCsrWrite can be passed to privilegedCsrWriteMessage, which looks up its name. Nothing
 * here changes any state, so the functions can be called in any order.
 */
#include "run/instruction_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kxc_run {
namespace {

// CSRs the emulated SPU model has: the floating-point ones, the counters
// and the machine-mode ones the engine keeps.
bool knownCsr(unsigned csr) {
  if (csr >= 0x001 && csr <= 0x003) return true;  // fflags, frm, fcsr
  if ((csr >= 0xc00 && csr <= 0xc1f) || (csr >= 0xc80 && csr <= 0xc9f)) return true;
  if ((csr >= 0x300 && csr <= 0x306) || (csr >= 0x340 && csr <= 0x344)) return true;
  if (csr >= 0xf11 && csr <= 0xf14) return true;
  if ((csr >= 0xb00 && csr <= 0xb1f) || (csr >= 0xb80 && csr <= 0xb9f)) return true;
  return false;
}

// Pads to the three digits of a CSR number, so 1 becomes "0x001".
std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%03x", value);
  return text;
}

// The standard names of the CSRs a kernel may not write, where they have one.
const char* privilegedCsrName(unsigned csr) {
  static const struct {
    unsigned csr;
    const char* name;
  } kNames[] = {
      {0x100, "sstatus"},       {0x104, "sie"},        {0x105, "stvec"},     {0x106, "scounteren"},
      {0x10a, "senvcfg"},       {0x140, "sscratch"},   {0x141, "sepc"},      {0x142, "scause"},
      {0x143, "stval"},         {0x144, "sip"},        {0x180, "satp"},      {0x600, "hstatus"},
      {0x602, "hedeleg"},       {0x603, "hideleg"},    {0x680, "hgatp"},     {0x300, "mstatus"},
      {0x301, "misa"},          {0x302, "medeleg"},    {0x303, "mideleg"},   {0x304, "mie"},
      {0x305, "mtvec"},         {0x306, "mcounteren"}, {0x30a, "menvcfg"},   {0x310, "mstatush"},
      {0x320, "mcountinhibit"}, {0x340, "mscratch"},   {0x341, "mepc"},      {0x342, "mcause"},
      {0x343, "mtval"},         {0x344, "mip"},        {0x34a, "mtinst"},    {0x34b, "mtval2"},
      {0x7a0, "tselect"},       {0x7a1, "tdata1"},     {0x7a2, "tdata2"},    {0x7a3, "tdata3"},
      {0x7b0, "dcsr"},          {0x7b1, "dpc"},        {0x7b2, "dscratch0"}, {0x7b3, "dscratch1"},
      {0xb00, "mcycle"},        {0xb02, "minstret"},   {0xb80, "mcycleh"},   {0xb82, "minstreth"},
      {0xf11, "mvendorid"},     {0xf12, "marchid"},    {0xf13, "mimpid"},    {0xf14, "mhartid"},
      {0xf15, "mconfigptr"},
  };
  for (const auto& n : kNames)
    if (n.csr == csr) return n.name;
  return nullptr;
}

std::string numbered(const char* stem, unsigned number) { return stem + std::to_string(number); }

// "satp", "pmpcfg0", "mhpmcounter3", or "" for a CSR without a standard name.
std::string csrNameOf(unsigned csr) {
  // The table goes first; the numbered families after it are computed from their base.
  if (const char* name = privilegedCsrName(csr)) return name;
  if (csr >= 0x3a0 && csr <= 0x3af) return numbered("pmpcfg", csr - 0x3a0);
  if (csr >= 0x3b0 && csr <= 0x3ef) return numbered("pmpaddr", csr - 0x3b0);
  // The base is 0x320, not the first number accepted, so 0x323 gives "mhpmevent3".
  if (csr >= 0x323 && csr <= 0x33f) return numbered("mhpmevent", csr - 0x320);
  if (csr >= 0xb03 && csr <= 0xb1f) return numbered("mhpmcounter", csr - 0xb00);
  if (csr >= 0xb83 && csr <= 0xb9f) return numbered("mhpmcounter", csr - 0xb80) + "h";
  return "";
}

const char* const kEngineLacks = "the emulator cannot run this; the SPU may";

}  // namespace

// The first three have no operands and match as whole words. sfence.vma carries two registers in
// bits 15 to 24, which the mask clears: 0x12050073 still matches 0x12000073.
const char* privilegedName(uint32_t bits) {
  switch (bits) {
    case 0x30200073:
      return "mret";
    case 0x10200073:
      return "sret";
    case 0x10500073:
      return "wfi";
    default:
      return (bits & 0xfe007fff) == 0x12000073 ? "sfence.vma" : nullptr;
  }
}

std::string privilegedMessage(uint32_t bits) {
  const char* name = privilegedName(bits);
  if (name == nullptr) return "a privileged instruction";
  if (bits == 0x10500073)
    return "wfi: the SPU would wait for an event, which no run here sends (not emulated)";
  return std::string(name) +
         ": a privileged instruction, which an SPU kernel does not run (it has no trap to " +
         (bits == 0x30200073 || bits == 0x10200073 ? "return from" : "manage pages for") +
         "; not emulated)";
}

// Returns the CSR number, or -1 when the instruction writes no privileged CSR. For 0x30529073
// (csrw mtvec, t0) the fields are funct3 1, source 5 and csr 0x305, so it returns 0x305.
int privilegedCsrWrite(uint32_t bits, unsigned length) {
  if (length != 4 || (bits & 0x7f) != 0x73) return -1;
  const unsigned funct3 = (bits >> 12) & 7, source = (bits >> 15) & 31, csr = bits >> 20;
  // funct3 0 and 4 are not CSR accesses. Bits 8 and 9 of a CSR number hold the lowest privilege
  // that may access it, and 0 there is user level.
  if (funct3 == 0 || funct3 == 4 || ((csr >> 8) & 3) == 0) return -1;
  // csrrs/csrrc (2, 3) and csrrsi/csrrci (6, 7) with x0 or 0 only read.
  const bool setsOrClears = (funct3 & 3) != 1;
  // The plain swaps, funct3 1 and 5, write even when the source is 0, so they are not let off
  // here.
  if (setsOrClears && source == 0) return -1;
  return static_cast<int>(csr);
}

std::string privilegedCsrWriteMessage(unsigned csr) {
  const std::string name = csrNameOf(csr);
  return "a write to CSR " + hex(csr) + (name.empty() ? "" : " (" + name + ")") +
         ", which an SPU kernel does not make (not emulated)";
}

// xlen matters only for compressed code: the encodings of c.flw and c.fsw on rv32 are the integer
// c.ld and c.sd on rv64.
bool usesFloatUnit(uint32_t bits, unsigned length, unsigned xlen) {
  if (length == 2) {
    const unsigned quadrant = bits & 3, funct3 = (bits >> 13) & 7;
    if (quadrant != 0 && quadrant != 2) return false;
    // c.fld/c.fsd(sp) on both; c.flw/c.fsw(sp) where rv32 has them.
    return funct3 == 1 || funct3 == 5 || (xlen == 32 && (funct3 == 3 || funct3 == 7));
  }
  const unsigned opcode = bits & 0x7f, funct3 = (bits >> 12) & 7;
  switch (opcode) {
    case 0x07:
    case 0x27:
      return funct3 >= 1 && funct3 <= 4;  // flh..flq, fsh..fsq (not vector)
    case 0x43:
    case 0x47:
    case 0x4b:
    case 0x4f:
    case 0x53:
      return true;
    // CSRs 1 to 3 are the floating-point ones, so even reading them counts as using the unit.
    case 0x73:
      return funct3 != 0 && funct3 != 4 && (bits >> 20) >= 1 && (bits >> 20) <= 3;
    default:
      return false;
  }
}

// Looks for f, d, q or g among the single-letter extensions, piece by piece between underscores:
// "rv32imafdc" is true at its f, while "rv32im_zfinx" is false because the z piece is skipped.
bool archHasFloat(const std::string& arch) {
  if (arch.size() < 4 || (arch.compare(0, 4, "rv32") != 0 && arch.compare(0, 4, "rv64") != 0))
    return true;  // not an ISA string: nothing can be said
  size_t at = 4;
  while (at < arch.size()) {
    // Without a further underscore, find gives npos and the piece runs to the end of the string.
    const size_t end = std::min(arch.find('_', at), arch.size());
    // Multi-letter extensions (z*, s*, x*) name no single-letter one.
    if (arch[at] != 'z' && arch[at] != 's' && arch[at] != 'x') {
      for (size_t i = at; i < end; ++i) {
        const char c = arch[i];
        const bool version = c == 'p' && i > at && i + 1 < end &&
                             std::isdigit(static_cast<unsigned char>(arch[i - 1])) &&
                             std::isdigit(static_cast<unsigned char>(arch[i + 1]));
        if (!version && (c == 'f' || c == 'd' || c == 'q' || c == 'g')) return true;
      }
    }
    at = end + 1;
  }
  return false;
}

// Names the counter an instruction accesses, or returns null. The high halves and the machine-mode
// copies share the name of the user-level counter, so 0xc80 and 0xb00 both give "rdcycle".
const char* counterRead(uint32_t bits, unsigned length) {
  if (length != 4 || (bits & 0x7f) != 0x73 || ((bits >> 12) & 7) == 0 || ((bits >> 12) & 7) == 4)
    return nullptr;
  switch (bits >> 20) {
    case 0xc00:
    case 0xc80:
    case 0xb00:
    case 0xb80:
      return "rdcycle";
    case 0xc01:
    case 0xc81:
      return "rdtime";
    case 0xc02:
    case 0xc82:
    case 0xb02:
    case 0xb82:
      return "rdinstret";
    default:
      return nullptr;
  }
}

// Expects an instruction that was already refused, since some of the patterns also cover legal
// ones: opcode 0x33 with funct7 0x20 is also plain sub. Cases that break out without a match get
// the general message at the end.
std::string explainIllegal(uint32_t bits, unsigned length) {
  if (length == 2) return "an instruction no RISC-V core has (an illegal compressed encoding)";
  const unsigned opcode = bits & 0x7f, funct3 = (bits >> 12) & 7, funct7 = bits >> 25;
  switch (opcode) {
    case 0x0b:
    case 0x2b:
    case 0x5b:
    case 0x7b: {
      const int n = opcode == 0x0b ? 0 : opcode == 0x2b ? 1 : opcode == 0x5b ? 2 : 3;
      return "a custom-" + std::to_string(n) + " instruction (the VCU's or VPU's): not emulated";
    }
    case 0x73:
      if (funct3 != 0 && funct3 != 4 && !knownCsr(bits >> 20))
        return "CSR " + hex(bits >> 20) + ", which the SPU model lacks: not emulated";
      break;
    case 0x57:
      return std::string("a vector (V) instruction: ") + kEngineLacks;
    case 0x07:
    case 0x27:
      if (funct3 == 0 || funct3 >= 5)
        return std::string("a vector (V) load or store: ") + kEngineLacks;
      if (funct3 == 1) return std::string("a half-precision (Zfh) load or store: ") + kEngineLacks;
      break;
    case 0x53:
    case 0x43:
    case 0x47:
    case 0x4b:
    case 0x4f: {
      // A format field of 2 marks half precision.
      const unsigned fmt = opcode == 0x53 ? funct7 & 3 : (bits >> 25) & 3;
      if (fmt == 2) return std::string("a half-precision (Zfh) instruction: ") + kEngineLacks;
      break;
    }
    case 0x33:
    case 0x3b:
      if (funct7 == 0x10 || funct7 == 0x20 || funct7 == 0x30 || funct7 == 0x04 || funct7 == 0x05 ||
          funct7 == 0x14 || funct7 == 0x24 || funct7 == 0x34)
        return std::string("a bit-manipulation (Zba/Zbb/Zbs/Zbc) instruction: ") + kEngineLacks;
      break;
    case 0x13:
    case 0x1b:
      // On rv64 the shift amount reaches up to bit 25, so only the six bits above it tell these
      // operations apart.
      if ((funct3 == 1 || funct3 == 5) &&
          ((bits >> 26) == 0x18 || (bits >> 26) == 0x0a || (bits >> 26) == 0x12 ||
           (bits >> 26) == 0x1a || (bits >> 26) == 0x02 || (bits >> 26) == 0x10))
        return std::string("a bit-manipulation (Zba/Zbb/Zbs) instruction: ") + kEngineLacks;
      break;
    default:
      break;
  }
  return "an instruction no RISC-V core has (illegal)";
}

// Errs towards true: an instruction that sets sp to a value unknown from its bits counts as one
// that may lower it. So 0xff010113 (addi sp, sp, -16) is true and 0x01010113 (addi sp, sp, 16) is
// false.
bool mayLowerStackPointer(uint32_t bits, unsigned length) {
  constexpr unsigned kSp = 2;
  if (length == 2) {
    const unsigned quadrant = bits & 3, funct3 = (bits >> 13) & 7, rd = (bits >> 7) & 31;
    if (rd != kSp) return false;
    const bool negative = (bits >> 12) & 1;
    // c.li replaces sp outright, while c.addi and c.addi16sp lower it only with the sign in bit 12
    // set: 0x7139 adds -64 and is true, 0x6121 adds 64 and is false.
    if (quadrant == 1) return funct3 == 2 || ((funct3 == 0 || funct3 == 3) && negative);
    // c.lwsp, c.ldsp; c.mv and c.add (a nonzero rs2).
    if (quadrant == 2)
      return funct3 == 2 || funct3 == 3 || (funct3 == 4 && ((bits >> 2) & 31) != 0);
    return false;
  }
  const unsigned opcode = bits & 0x7f, rd = (bits >> 7) & 31;
  if (rd != kSp) return false;
  switch (opcode) {
    case 0x13:  // OP-IMM: addi sp, sp, imm >= 0 only raises it
      return !(((bits >> 12) & 7) == 0 && ((bits >> 15) & 31) == kSp && !(bits >> 31));
    case 0x03:  // loads
    case 0x17:  // auipc
    case 0x1b:  // OP-IMM-32
    case 0x2f:  // AMO
    case 0x33:  // OP
    case 0x37:  // lui
    case 0x3b:  // OP-32
    case 0x67:  // jalr
    case 0x6f:  // jal
    case 0x73:  // CSR reads
      return true;
    // Stores and branches end here: they hold immediate bits where rd would be, so a 2 there does
    // not mean sp.
    default:
      return false;
  }
}

}  // namespace kxc_run
