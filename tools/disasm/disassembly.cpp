#include "disassembly.h"

#include <cstdio>

#include "disassembly_module.h"
#include "kernel_code.h"
#include "llvm_disassembler.h"
#include "riscv_arch.h"
#include "riscv_control_flow.h"

namespace {

const char kHex[] = "0123456789abcdef";

std::string hexBytes(const uint8_t* b, uint32_t size) {
  std::string s(size * 2, '0');
  for (uint32_t i = 0; i < size; ++i) {
    s[2 * i] = kHex[b[i] >> 4];
    s[2 * i + 1] = kHex[b[i] & 15];
  }
  return s;
}

std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// "<kernel_entry+0x4a>", or "" when no label lies at or before offset.
std::string labelled(const std::vector<CodeLabel>& labels, uint64_t offset) {
  const CodeLabel* label = labelAtOrBefore(labels, offset);
  if (label == nullptr) return "";
  if (label->offset == offset) return "<" + label->name + ">";
  return "<" + label->name + "+" + hex(offset - label->offset) + ">";
}

// "0x4a <kernel_entry+0x4a>": a target in the buffer.
std::string targetText(const std::vector<CodeLabel>& labels, uint64_t offset) {
  const std::string label = labelled(labels, offset);
  return label.empty() ? hex(offset) : hex(offset) + " " + label;
}

// "<gBias+0x4>": a relocation's target outside the buffer.
std::string symbolicTarget(const CodeRelocation& r) {
  std::string s = "<" + r.symbol;
  if (r.addend > 0) s += "+" + hex(static_cast<uint64_t>(r.addend));
  if (r.addend < 0) s += "-" + hex(0 - static_cast<uint64_t>(r.addend));
  return s + ">";
}

std::string relocationTarget(const std::vector<CodeLabel>& labels, const CodeRelocation& r) {
  return r.target ? targetText(labels, *r.target) : symbolicTarget(r);
}

// LLVM's "\tbeqz\ta3, 74" as "beqz a3, 74".
std::string tidy(const char* text) {
  std::string s;
  while (*text == '\t' || *text == ' ') ++text;
  for (; *text; ++text) s += *text == '\t' ? ' ' : *text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The text with its last operand (a branch's displacement) replaced.
std::string withLastOperand(const std::string& text, const std::string& operand) {
  size_t at = text.rfind(", ");
  if (at != std::string::npos) return text.substr(0, at + 2) + operand;
  at = text.find(' ');
  return at == std::string::npos ? text + " " + operand : text.substr(0, at + 1) + operand;
}

std::string dataText(const uint8_t* b, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = size; i-- > 0;) value = (value << 8) | b[i];
  const char* directive = size == 4 ? ".4byte " : size == 2 ? ".2byte " : ".byte ";
  return directive + hex(value);
}

// How many bytes an undecodable spot takes: a whole 32-bit encoding when its
// low bits say so and the bytes are there, else one parcel.
uint32_t dataSize(const uint8_t* b, uint64_t left) {
  if (left >= 4 && (b[0] & 3) == 3 && (b[0] & 0x1c) != 0x1c) return 4;
  return left >= 2 ? 2 : 1;
}

struct Extensions {
  std::string features;
  std::string from;
};

Extensions chooseExtensions(const KernelCode& code, const DisasmOptions& options,
                            DisasmListing& listing) {
  const unsigned xlen = code.elf64 ? 64 : 32;
  const char* fallbackName = code.elf64 ? "rv64gc" : "rv32imac";
  const std::string fallback = code.elf64 ? "+m,+a,+f,+d,+c" : "+m,+a,+c";
  if (options.mattr) return {*options.mattr, "--mattr"};
  if (!code.arch) {
    listing.notes.push_back(std::string("the kernel has no Tag_RISCV_arch: decoded as ") +
                            fallbackName);
    return {fallback, std::string("the default ") + fallbackName};
  }
  const std::optional<RiscvArch> arch = parseRiscvArch(*code.arch);
  if (!arch) {
    listing.notes.push_back("Tag_RISCV_arch \"" + *code.arch +
                            "\" is not an arch string: decoded as " + fallbackName);
    return {fallback, std::string("the default ") + fallbackName};
  }
  if (arch->xlen != xlen)
    listing.notes.push_back("Tag_RISCV_arch \"" + *code.arch + "\" is rv" +
                            std::to_string(arch->xlen) + " but the image is ELF" +
                            std::to_string(xlen) + ": decoded as rv" + std::to_string(xlen));
  return {llvmFeatures(*arch), "Tag_RISCV_arch \"" + *code.arch + "\""};
}

// Where undecodable bytes begin and how many there are, for one warning.
struct DataRun {
  uint64_t start = 0;
  uint64_t size = 0;
};

void warnData(DisasmListing& listing, const DataRun& run) {
  if (run.size == 0) return;
  listing.warnings.push_back("offset " + hex(run.start) + ": " + std::to_string(run.size) +
                             (run.size == 1 ? " byte does" : " bytes do") +
                             " not decode as an instruction; shown as data");
}

}  // namespace

DisasmListing listKernelCode(const uint8_t* image, size_t size, const DisasmOptions& options) {
  DisasmListing listing;
  const KernelCode code = readKernelCode(image, size);
  if (!code.error.empty()) {
    listing.error = code.error;
    return listing;
  }
  listing.triple = code.elf64 ? "riscv64" : "riscv32";
  listing.relocatable = code.relocatable;
  listing.textSize = code.text.size();
  const Extensions ext = chooseExtensions(code, options, listing);
  listing.features = ext.features;
  listing.archFrom = ext.from;
  if (!code.hasText)
    listing.notes.push_back("the image has no .text section: the instruction buffer is empty");
  for (const std::string& name : code.otherCode)
    listing.notes.push_back("section " + name + " holds code that the import does not take");

  LlvmDisassembler llvm;
  std::vector<std::string> unknown;
  if (!llvm.open(listing.triple, listing.features, &unknown, &listing.unavailable)) return listing;
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& u : unknown) names += (names.empty() ? "" : ", ") + u;
    listing.notes.push_back(std::string("LLVM ") + KXC_LLVM_MAJOR + " does not know the extension" +
                            (unknown.size() == 1 ? " " : "s ") + names + ": decoded without " +
                            (unknown.size() == 1 ? "it" : "them"));
  }

  const uint8_t* text = code.text.data();
  const uint64_t end = code.text.size();
  size_t nextLabel = 0;
  size_t nextRelocation = 0;
  DataRun run;
  // The auipc just before, for the target of a jalr that completes a call.
  std::optional<UpperImmediate> auipc;
  uint64_t auipcOffset = 0;
  const CodeRelocation* auipcCall = nullptr;
  char buffer[256];
  listing.instructions.reserve(end / 3);
  for (uint64_t offset = 0; offset < end;) {
    DisasmInstruction in;
    in.offset = offset;
    const uint8_t* b = text + offset;
    buffer[0] = '\0';
    const size_t decoded = llvm.decode(b, end - offset, offset, buffer, sizeof buffer);
    if (decoded == 0) {
      in.size = dataSize(b, end - offset);
      in.data = true;
      in.text = dataText(b, in.size);
      if (run.size != 0 && run.start + run.size != offset) {
        warnData(listing, run);
        run = {};
      }
      if (run.size == 0) run.start = offset;
      run.size += in.size;
    } else {
      in.size = static_cast<uint32_t>(decoded);
      in.text = tidy(buffer);
    }
    in.bytes = hexBytes(b, in.size);
    while (nextLabel < code.labels.size() && code.labels[nextLabel].offset < offset) ++nextLabel;
    if (nextLabel < code.labels.size() && code.labels[nextLabel].offset == offset)
      in.symbol = code.labels[nextLabel].name;
    const CodeRelocation* jump = nullptr;
    const CodeRelocation* call = nullptr;
    while (nextRelocation < code.relocations.size() &&
           code.relocations[nextRelocation].offset < offset + in.size) {
      const CodeRelocation& r = code.relocations[nextRelocation++];
      if (isJumpRelocation(r.type)) jump = &r;
      if (isCallRelocation(r.type)) call = &r;
      const char* name = riscvRelocationName(r.type);
      in.relocations.push_back({r.offset,
                                name ? name : "unknown relocation type " + std::to_string(r.type),
                                r.symbol, r.addend});
    }

    if (!in.data) {
      const bool rv64 = code.elf64;
      if (const std::optional<int64_t> delta = branchDisplacement(b, in.size, rv64)) {
        in.text = withLastOperand(in.text, jump ? relocationTarget(code.labels, *jump)
                                                : targetText(code.labels, offset + *delta));
      } else if (const std::optional<RegisterJump> jalr = decodeJalr(b, in.size);
                 jalr && auipc && auipc->rd == jalr->rs1 && auipcOffset + 4 == offset) {
        in.text += " # " +
                   (auipcCall ? relocationTarget(code.labels, *auipcCall)
                              : targetText(code.labels, auipcOffset + auipc->value + jalr->offset));
      }
      auipc = decodeAuipc(b, in.size);
      auipcOffset = offset;
      auipcCall = call;
    } else {
      auipc.reset();
    }
    if (!in.data && run.size != 0) {
      warnData(listing, run);
      run = {};
    }
    offset += in.size;
    listing.instructions.push_back(std::move(in));
  }
  warnData(listing, run);
  return listing;
}
