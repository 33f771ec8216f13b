/*
 * Picks immediates and registers out of raw RISC-V instruction bytes and maps relocation numbers
 * to names and kinds. The decoders assemble the little-endian bytes into a word, test the opcode,
 * gather the scattered immediate bits with bits and widen the result with signExtend. They keep no
 * state, and answer nullopt for an instruction of another kind. The caller supplies the
 * instruction's size, and no byte beyond that size is read.
 */
#include "riscv_control_flow.h"

namespace kxc_tools {

namespace {

// count must stay below 32, since shifting a 32-bit 1 by 32 is undefined. The widest field asked
// for here is 12 bits.
uint32_t bits(uint32_t word, unsigned low, unsigned count) {
  return (word >> low) & ((1u << count) - 1);
}

// value must have no bits set above width. Flipping the sign bit and subtracting it carries the
// sign upward: for width 13, 0x1FFE becomes 0x0FFE, then minus 0x1000 gives -2.
int64_t signExtend(uint32_t value, unsigned width) {
  const uint32_t sign = 1u << (width - 1);
  return static_cast<int64_t>(static_cast<int32_t>((value ^ sign) - sign));
}

// Built byte by byte, so b needs no alignment and the host's byte order does not matter.
uint32_t word32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

std::optional<int64_t> branchDisplacement(const uint8_t* b, uint32_t size, bool rv64) {
  if (size == 4) {
    const uint32_t w = word32(b);
    const uint32_t opcode = bits(w, 0, 7);
    if (opcode == 0x63) {  // beq ... bgeu: imm[12|10:5] rs2 rs1 funct3 imm[4:1|11]
      // Bit 0 of the offset is not stored, so the result is even, from -4096 to 4094. For
      // 0xFE000EE3 the parts are 0x1000, 0x800, 0x7E0 and 0x1C, together 0x1FFC, which is -4.
      const uint32_t imm = (bits(w, 31, 1) << 12) | (bits(w, 7, 1) << 11) | (bits(w, 25, 6) << 5) |
                           (bits(w, 8, 4) << 1);
      return signExtend(imm, 13);
    }
    if (opcode == 0x6f) {  // jal: imm[20|10:1|11|19:12] rd
      // The same scheme with 21 bits reaches about 1 MiB either way. In 0x0080006F the ten-bit
      // field at bit 21 holds 4, and shifting it by one gives 8.
      const uint32_t imm = (bits(w, 31, 1) << 20) | (bits(w, 12, 8) << 12) |
                           (bits(w, 20, 1) << 11) | (bits(w, 21, 10) << 1);
      return signExtend(imm, 21);
    }
    return std::nullopt;
  }
  if (size != 2) return std::nullopt;
  const uint32_t h = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8);
  // All the compressed jumps and branches handled here have 01 in their low two bits; the same
  // funct3 under other low bits is a different instruction.
  if (bits(h, 0, 2) != 1) return std::nullopt;
  const uint32_t funct3 = bits(h, 13, 3);
  // On rv64 the encoding with funct3 1 is c.addiw, not c.jal, so without the rv64 test an addition
  // would be listed as a jump.
  if (funct3 == 5 || (funct3 == 1 && !rv64)) {  // c.j, c.jal: imm[11|4|9:8|10|6|7|3:1|5]
    // Each field goes to its own place in the offset. 0xBFFD has all of them set, giving 0xFFE,
    // which is -2 in 12 bits.
    const uint32_t imm = (bits(h, 12, 1) << 11) | (bits(h, 11, 1) << 4) | (bits(h, 9, 2) << 8) |
                         (bits(h, 8, 1) << 10) | (bits(h, 7, 1) << 6) | (bits(h, 6, 1) << 7) |
                         (bits(h, 3, 3) << 1) | (bits(h, 2, 1) << 5);
    return signExtend(imm, 12);
  }
  if (funct3 == 6 || funct3 == 7) {  // c.beqz, c.bnez: imm[8|4:3] rs1' imm[7:6|2:1|5]
    // For 0xC6A9, c.beqz on a3, the fields give 8, 64 and 2, so the distance is 74. The range is
    // -256 to 254.
    const uint32_t imm = (bits(h, 12, 1) << 8) | (bits(h, 10, 2) << 3) | (bits(h, 5, 2) << 6) |
                         (bits(h, 3, 2) << 1) | (bits(h, 2, 1) << 5);
    return signExtend(imm, 9);
  }
  return std::nullopt;
}

std::optional<UpperImmediate> decodeAuipc(const uint8_t* b, uint32_t size) {
  if (size != 4) return std::nullopt;
  const uint32_t w = word32(b);
  if (bits(w, 0, 7) != 0x17) return std::nullopt;
  // The upper 20 bits already stand where the instruction adds them, so masking is enough and no
  // shift is needed. An immediate of 0xFFFFF gives -4096.
  return UpperImmediate{bits(w, 7, 5), signExtend(w & 0xFFFFF000u, 32)};
}

std::optional<RegisterJump> decodeJalr(const uint8_t* b, uint32_t size) {
  if (size != 4) return std::nullopt;
  const uint32_t w = word32(b);
  // funct3 must be 0 as well, since jalr has no other form under this opcode.
  if (bits(w, 0, 7) != 0x67 || bits(w, 12, 3) != 0) return std::nullopt;
  // The offset is signed, from -2048 to 2047, so the upper part of a pair may overshoot: 0x1000
  // from auipc and -4 here make 0xFFC. The pair belongs together only if rs1 equals the auipc's
  // rd.
  return RegisterJump{bits(w, 15, 5), signExtend(bits(w, 20, 12), 12)};
}

const char* riscvRelocationName(uint32_t type) {
  // The index is the relocation number, so the order must not change. The four null entries fill
  // 12 to 15 and keep R_RISCV_BRANCH at 16.
  static const char* const kNames[] = {"R_RISCV_NONE",
                                       "R_RISCV_32",
                                       "R_RISCV_64",
                                       "R_RISCV_RELATIVE",
                                       "R_RISCV_COPY",
                                       "R_RISCV_JUMP_SLOT",
                                       "R_RISCV_TLS_DTPMOD32",
                                       "R_RISCV_TLS_DTPMOD64",
                                       "R_RISCV_TLS_DTPREL32",
                                       "R_RISCV_TLS_DTPREL64",
                                       "R_RISCV_TLS_TPREL32",
                                       "R_RISCV_TLS_TPREL64",
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       "R_RISCV_BRANCH",
                                       "R_RISCV_JAL",
                                       "R_RISCV_CALL",
                                       "R_RISCV_CALL_PLT",
                                       "R_RISCV_GOT_HI20",
                                       "R_RISCV_TLS_GOT_HI20",
                                       "R_RISCV_TLS_GD_HI20",
                                       "R_RISCV_PCREL_HI20",
                                       "R_RISCV_PCREL_LO12_I",
                                       "R_RISCV_PCREL_LO12_S",
                                       "R_RISCV_HI20",
                                       "R_RISCV_LO12_I",
                                       "R_RISCV_LO12_S",
                                       "R_RISCV_TPREL_HI20",
                                       "R_RISCV_TPREL_LO12_I",
                                       "R_RISCV_TPREL_LO12_S",
                                       "R_RISCV_TPREL_ADD",
                                       "R_RISCV_ADD8",
                                       "R_RISCV_ADD16",
                                       "R_RISCV_ADD32",
                                       "R_RISCV_ADD64",
                                       "R_RISCV_SUB8",
                                       "R_RISCV_SUB16",
                                       "R_RISCV_SUB32",
                                       "R_RISCV_SUB64",
                                       "R_RISCV_GNU_VTINHERIT",
                                       "R_RISCV_GNU_VTENTRY",
                                       "R_RISCV_ALIGN",
                                       "R_RISCV_RVC_BRANCH",
                                       "R_RISCV_RVC_JUMP",
                                       "R_RISCV_RVC_LUI",
                                       "R_RISCV_GPREL_I",
                                       "R_RISCV_GPREL_S",
                                       "R_RISCV_TPREL_I",
                                       "R_RISCV_TPREL_S",
                                       "R_RISCV_RELAX",
                                       "R_RISCV_SUB6",
                                       "R_RISCV_SET6",
                                       "R_RISCV_SET8",
                                       "R_RISCV_SET16",
                                       "R_RISCV_SET32",
                                       "R_RISCV_32_PCREL",
                                       "R_RISCV_IRELATIVE",
                                       "R_RISCV_PLT32",
                                       "R_RISCV_SET_ULEB128",
                                       "R_RISCV_SUB_ULEB128"};
  // Null comes back both for numbers past the table and for the gaps inside it, so callers must
  // check before printing.
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}

bool isJumpRelocation(uint32_t type) {
  // These numbers are indices into kNames above.
  return type == 16 || type == 17 || type == 44 || type == 45;  // BRANCH, JAL, RVC_*
}

// Kept apart from the jump types because such a relocation covers two instructions, not one.
bool isCallRelocation(uint32_t type) { return type == 18 || type == 19; }

}  // namespace kxc_tools
