#include "disassembly.h"

#include <cstdio>

#include "disassembly_module.h"
#include "kernel_code.h"
#include "llvm_disassembler.h"
#include "riscv_arch.h"
#include "riscv_control_flow.h"

namespace {

void appendHex(std::string& out, uint64_t value) {
  char buffer[24];
  const int n =
      std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  out.append(buffer, static_cast<size_t>(n));
}

std::string hex(uint64_t value) {
  std::string s;
  appendHex(s, value);
  return s;
}

// "<kernel_entry+0x4a>", or nothing when no label lies at or before offset.
void appendLabel(std::string& out, const std::vector<CodeLabel>& labels, uint64_t offset) {
  const CodeLabel* label = labelAtOrBefore(labels, offset);
  if (label == nullptr) return;
  out += " <";
  out += label->name;
  if (label->offset != offset) {
    out += '+';
    appendHex(out, offset - label->offset);
  }
  out += '>';
}

// "0x4a <kernel_entry+0x4a>": a target in the buffer.
void appendTarget(std::string& out, const std::vector<CodeLabel>& labels, uint64_t offset) {
  appendHex(out, offset);
  appendLabel(out, labels, offset);
}

// "<gBias+0x4>": a relocation's target outside the buffer.
void appendSymbolicTarget(std::string& out, const CodeRelocation& r) {
  out += '<';
  out += r.symbol;
  if (r.addend > 0) {
    out += '+';
    appendHex(out, static_cast<uint64_t>(r.addend));
  }
  if (r.addend < 0) {
    out += '-';
    appendHex(out, 0 - static_cast<uint64_t>(r.addend));
  }
  out += '>';
}

void appendRelocationTarget(std::string& out, const std::vector<CodeLabel>& labels,
                            const CodeRelocation& r) {
  if (r.hasTarget)
    appendTarget(out, labels, r.target);
  else
    appendSymbolicTarget(out, r);
}

// LLVM's "\tbeqz\ta3, 74" as "beqz a3, 74", into out.
void tidy(std::string& out, const char* text) {
  out.clear();
  while (*text == '\t' || *text == ' ') ++text;
  for (; *text; ++text) out += *text == '\t' ? ' ' : *text;
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

// Cuts text after the place of its last operand (a branch's displacement):
// after ", ", else after the mnemonic's space, else adds one.
void dropLastOperand(std::string& text) {
  size_t at = text.rfind(", ");
  if (at != std::string::npos) {
    text.resize(at + 2);
    return;
  }
  at = text.find(' ');
  if (at == std::string::npos)
    text += ' ';
  else
    text.resize(at + 1);
}

void dataText(std::string& out, const uint8_t* b, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = size; i-- > 0;) value = (value << 8) | b[i];
  out = size == 4 ? ".4byte " : size == 2 ? ".2byte " : ".byte ";
  appendHex(out, value);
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

Extensions chooseExtensions(const KernelCode& code, const std::optional<std::string>& archText,
                            const DisasmOptions& options, DisasmHeader& header) {
  const unsigned xlen = code.elf64 ? 64 : 32;
  const char* fallbackName = code.elf64 ? "rv64gc" : "rv32imac";
  const std::string fallback = code.elf64 ? "+m,+a,+f,+d,+c" : "+m,+a,+c";
  if (options.mattr) return {*options.mattr, "--mattr"};
  if (!archText) {
    header.notes.push_back(std::string("the kernel has no Tag_RISCV_arch: decoded as ") +
                           fallbackName);
    return {fallback, std::string("the default ") + fallbackName};
  }
  const std::optional<RiscvArch> arch = parseRiscvArch(*archText);
  if (!arch) {
    header.notes.push_back("Tag_RISCV_arch \"" + *archText +
                           "\" is not an arch string: decoded as " + fallbackName);
    return {fallback, std::string("the default ") + fallbackName};
  }
  if (arch->xlen != xlen)
    header.notes.push_back("Tag_RISCV_arch \"" + *archText + "\" is rv" +
                           std::to_string(arch->xlen) + " but the image is ELF" +
                           std::to_string(xlen) + ": decoded as rv" + std::to_string(xlen));
  return {llvmFeatures(*arch), "Tag_RISCV_arch \"" + *archText + "\""};
}

// Where undecodable bytes begin and how many there are, for one warning.
struct DataRun {
  uint64_t start = 0;
  uint64_t size = 0;
};

void warnData(DisasmEnd& end, const DataRun& run) {
  if (run.size == 0) return;
  end.warnings.push_back("offset " + hex(run.start) + ": " + std::to_string(run.size) +
                         (run.size == 1 ? " byte does" : " bytes do") +
                         " not decode as an instruction; shown as data");
}

// A relocation's type as the psABI names it; unnamed ones are spelt into
// spare, which holds until the next instruction.
std::string_view relocationName(uint32_t type, std::string& spare) {
  if (const char* name = riscvRelocationName(type)) return name;
  spare += "unknown relocation type " + std::to_string(type) + '\0';
  return {};
}

}  // namespace

bool disassemblerReady(std::string* error) { return LlvmDisassembler::available(error); }

bool listKernelCode(const DisasmInput& input, const DisasmOptions& options, DisasmSink& sink,
                    std::string* unavailable) {
  DisasmEnd end;
  const KernelCode code = readKernelCode(input.file, input.image, input.size);
  if (!code.error.empty()) {
    end.error = code.error;
    sink.end(end);
    return true;
  }
  DisasmHeader header;
  header.triple = code.elf64 ? "riscv64" : "riscv32";
  header.relocatable = code.relocatable;
  header.textSize = code.textSize;
  const Extensions ext = chooseExtensions(code, input.arch, options, header);
  header.features = ext.features;
  header.archFrom = ext.from;
  if (!code.hasText)
    header.notes.push_back("the image has no .text section: the instruction buffer is empty");
  for (std::string_view name : code.otherCode)
    header.notes.push_back("section " + std::string(name) +
                           " holds code that the import does not take");

  LlvmDisassembler llvm;
  std::vector<std::string> unknown;
  if (!llvm.open(header.triple, header.features, &unknown, unavailable)) return false;
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& u : unknown) names += (names.empty() ? "" : ", ") + u;
    header.notes.push_back(std::string("LLVM ") + KXC_LLVM_MAJOR + " does not know the extension" +
                           (unknown.size() == 1 ? " " : "s ") + names + ": decoded without " +
                           (unknown.size() == 1 ? "it" : "them"));
  }
  sink.begin(header);

  const uint8_t* text = code.text;
  const uint64_t textEnd = code.textSize;
  size_t nextLabel = 0;
  size_t nextRelocation = 0;
  DataRun run;
  // The auipc just before, for the target of a jalr that completes a call.
  std::optional<UpperImmediate> auipc;
  uint64_t auipcOffset = 0;
  const CodeRelocation* auipcCall = nullptr;
  char buffer[256];
  // One line's storage, reused: nothing is allocated per instruction once
  // these have grown to the longest line.
  std::string lineText;
  std::string unnamedTypes;
  std::vector<DisasmRelocation> relocations;
  for (uint64_t offset = 0; offset < textEnd;) {
    DisasmInstruction in;
    in.offset = offset;
    const uint8_t* b = text + offset;
    in.bytes = b;
    buffer[0] = '\0';
    const size_t decoded = llvm.decode(b, textEnd - offset, offset, buffer, sizeof buffer);
    if (decoded == 0) {
      in.size = dataSize(b, textEnd - offset);
      in.data = true;
      dataText(lineText, b, in.size);
      if (run.size != 0 && run.start + run.size != offset) {
        warnData(end, run);
        run = {};
      }
      if (run.size == 0) run.start = offset;
      run.size += in.size;
    } else {
      in.size = static_cast<uint32_t>(decoded);
      tidy(lineText, buffer);
    }
    while (nextLabel < code.labels.size() && code.labels[nextLabel].offset < offset) ++nextLabel;
    if (nextLabel < code.labels.size() && code.labels[nextLabel].offset == offset)
      in.symbol = code.labels[nextLabel].name;
    const CodeRelocation* jump = nullptr;
    const CodeRelocation* call = nullptr;
    relocations.clear();
    unnamedTypes.clear();
    while (nextRelocation < code.relocations.size() &&
           code.relocations[nextRelocation].offset < offset + in.size) {
      const CodeRelocation& r = code.relocations[nextRelocation++];
      if (isJumpRelocation(r.type)) jump = &r;
      if (isCallRelocation(r.type)) call = &r;
      relocations.push_back({r.offset, relocationName(r.type, unnamedTypes), r.symbol, r.addend});
    }
    // Unnamed types were spelt one after another, each ending in a NUL.
    for (size_t k = 0, at = 0; k < relocations.size(); ++k) {
      if (!relocations[k].type.empty()) continue;
      const size_t stop = unnamedTypes.find('\0', at);
      relocations[k].type = std::string_view(unnamedTypes).substr(at, stop - at);
      at = stop + 1;
    }

    if (!in.data) {
      const bool rv64 = code.elf64;
      if (const std::optional<int64_t> delta = branchDisplacement(b, in.size, rv64)) {
        dropLastOperand(lineText);
        if (jump)
          appendRelocationTarget(lineText, code.labels, *jump);
        else
          appendTarget(lineText, code.labels, offset + *delta);
      } else if (const std::optional<RegisterJump> jalr = decodeJalr(b, in.size);
                 jalr && auipc && auipc->rd == jalr->rs1 && auipcOffset + 4 == offset) {
        lineText += " # ";
        if (auipcCall)
          appendRelocationTarget(lineText, code.labels, *auipcCall);
        else
          appendTarget(lineText, code.labels, auipcOffset + auipc->value + jalr->offset);
      }
      auipc = decodeAuipc(b, in.size);
      auipcOffset = offset;
      auipcCall = call;
    } else {
      auipc.reset();
    }
    if (!in.data && run.size != 0) {
      warnData(end, run);
      run = {};
    }
    offset += in.size;
    in.text = lineText;
    in.relocations = relocations.data();
    in.relocationCount = relocations.size();
    sink.instruction(in);
  }
  warnData(end, run);
  sink.end(end);
  return true;
}
