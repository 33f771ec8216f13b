#include "disassembly.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/quoted.h"
#include "decoder_process.h"
#include "disassembly_module.h"
#include "kernel_code.h"
#include "llvm_disassembler.h"
#include "riscv_arch.h"
#include "riscv_control_flow.h"

namespace kxc_tools {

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
  kx_compiler::appendEscaped(out, label->name);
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

// A 4-byte unit as GNU objdump shows it, ".word 0xffffffff"; smaller ones
// as ".2byte 0x0", ".byte 0x1".
void dataText(std::string& out, const uint8_t* b, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = size; i-- > 0;) value = (value << 8) | b[i];
  if (size == 4) {
    char word[24];
    std::snprintf(word, sizeof word, ".word 0x%08llx", static_cast<unsigned long long>(value));
    out = word;
    return;
  }
  out = size == 2 ? ".2byte " : ".byte ";
  appendHex(out, value);
}

// How many bytes an undecodable spot takes: a whole 32-bit parcel when its
// low bits say it is not a compressed one and the bytes are there (longer
// encodings too, as GNU objdump shows them), else one 16-bit parcel.
uint32_t dataSize(const uint8_t* b, uint64_t left) {
  if (left >= 4 && (b[0] & 3) == 3) return 4;
  return left >= 2 ? 2 : 1;
}

// Bytes a $d mapping symbol marks as data, up to limit: words, then the rest.
uint32_t mappedDataSize(uint64_t left) { return left >= 4 ? 4 : left >= 2 ? 2 : 1; }

// LLVM 14's printer crashes on c.mv and c.add with rd x0 and rs2 x16 to x31
// under +e (registers RV32E lacks): those 32 encodings never reach it.
bool crashesLlvmPrinter(const uint8_t* b, uint64_t left, bool rve) {
  if (!rve || left < 2) return false;
  const unsigned h = b[0] | (b[1] << 8);
  const unsigned funct4 = h >> 12, rd = (h >> 7) & 31, rs2 = (h >> 2) & 31;
  return (h & 3) == 2 && (funct4 == 8 || funct4 == 9) && rd == 0 && rs2 >= 16;
}

// The extensions tried on bytes the kernel's arch string leaves undecodable.
const char* const kProbes[] = {"c", "m", "a", "f", "d"};
constexpr size_t kProbeCount = sizeof kProbes / sizeof kProbes[0];

// Notes of one kind kept before the rest are only counted.
constexpr size_t kNotesPerKind = 16;

struct Extensions {
  std::string features;
  std::string from;
  std::optional<RiscvArch> arch;  // when they are the kernel's Tag_RISCV_arch
};

Extensions chooseExtensions(const KernelCode& code, const std::optional<std::string>& archText,
                            const DisasmOptions& options, DisasmHeader& header) {
  const unsigned xlen = code.elf64 ? 64 : 32;
  const char* fallbackName = code.elf64 ? "rv64gc" : "rv32imac";
  const std::string fallback = code.elf64 ? "+m,+a,+f,+d,+c" : "+m,+a,+c";
  if (options.mattr) return {*options.mattr, "--mattr", std::nullopt};
  if (!archText) {
    header.notes.push_back(std::string("the kernel has no Tag_RISCV_arch: decoded as ") +
                           fallbackName);
    return {fallback, std::string("the default ") + fallbackName, std::nullopt};
  }
  const std::optional<RiscvArch> arch = parseRiscvArch(*archText);
  if (!arch) {
    header.notes.push_back("Tag_RISCV_arch \"" + kx_compiler::escaped(*archText) +
                           "\" is not an arch string: decoded as " + fallbackName);
    return {fallback, std::string("the default ") + fallbackName, std::nullopt};
  }
  if (arch->xlen != xlen)
    header.notes.push_back("Tag_RISCV_arch \"" + kx_compiler::escaped(*archText) + "\" is rv" +
                           std::to_string(arch->xlen) + " but the image is ELF" +
                           std::to_string(xlen) + ": decoded as rv" + std::to_string(xlen));
  return {llvmFeatures(*arch), "Tag_RISCV_arch \"" + kx_compiler::escaped(*archText) + "\"", arch};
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
    header.notes.push_back("section " + kx_compiler::escaped(name) +
                           " holds code that the import does not take");

  LlvmDisassembler llvm;
  std::vector<std::string> unknown;
  if (!llvm.open(header.triple, header.features, &unknown, unavailable)) return false;
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& u : unknown)
      names += (names.empty() ? "" : ", ") + kx_compiler::escaped(u);
    header.notes.push_back(std::string("LLVM ") + KXC_LLVM_MAJOR + " does not know the extension" +
                           (unknown.size() == 1 ? " " : "s ") + names + ": decoded without " +
                           (unknown.size() == 1 ? "it" : "them"));
  }
  sink.begin(header);

  const uint8_t* text = code.text;
  const uint64_t textEnd = code.textSize;
  const bool rve = featureEnabled(header.features, "e");
  // Extensions the arch string lacks, tried on bytes it leaves undecodable.
  std::vector<const char*> probeNames;
  if (ext.arch)
    for (const char* p : kProbes)
      if (!featureEnabled(header.features, p)) probeNames.push_back(p);
  std::unique_ptr<LlvmDisassembler> probes[kProbeCount];
  char buffer[256];
  size_t nextMapping = 0;
  bool mappedData = false;
  // One unit at an offset: inside the decoder's process when isolated.
  auto decodeAt = [&](uint64_t offset, DecodedUnit& unit) {
    const uint8_t* b = text + offset;
    const uint64_t left = textEnd - offset;
    unit.text.clear();
    unit.decodesWith = 0;
    while (nextMapping < code.mappings.size() && code.mappings[nextMapping].offset <= offset)
      mappedData = code.mappings[nextMapping++].data;
    if (mappedData) {
      const uint64_t stop =
          nextMapping < code.mappings.size() ? code.mappings[nextMapping].offset : textEnd;
      unit.kind = DecodedUnit::kMappedData;
      unit.size = mappedDataSize(stop - offset);
      return;
    }
    if (crashesLlvmPrinter(b, left, rve)) {
      unit.kind = DecodedUnit::kScreened;
      unit.size = 2;
      return;
    }
    buffer[0] = '\0';
    const size_t decoded = llvm.decode(b, left, offset, buffer, sizeof buffer);
    if (decoded != 0) {
      unit.kind = DecodedUnit::kInstruction;
      unit.size = static_cast<uint32_t>(decoded);
      unit.text = buffer;
      return;
    }
    unit.kind = DecodedUnit::kUndecodable;
    unit.size = dataSize(b, left);
    for (size_t k = 0; k < probeNames.size(); ++k) {
      if (!probes[k]) {
        probes[k] = std::make_unique<LlvmDisassembler>();
        std::vector<std::string> ignored;
        std::string error;
        const std::string features =
            header.features + (header.features.empty() ? "+" : ",+") + probeNames[k];
        if (!probes[k]->open(header.triple, features, &ignored, &error)) continue;
      }
      // c.unimp (zero bytes) decodes with +c but says nothing of the code.
      if (probes[k]->decode(b, left, offset, buffer, sizeof buffer) != 0 &&
          std::string_view(buffer).find("unimp") == std::string_view::npos) {
        unit.decodesWith = static_cast<uint8_t>(1u << k);
        break;
      }
    }
  };
  const uint64_t listFrom = std::min(input.from, textEnd);
  const uint64_t listTo = std::min(input.to, textEnd);
  DecoderProcess decoder(decodeAt, listTo, options.isolate);

  size_t nextLabel = 0;
  size_t nextRelocation = 0;
  while (nextRelocation < code.relocations.size() &&
         code.relocations[nextRelocation].offset < listFrom)
    ++nextRelocation;
  DataRun run;
  // The auipc just before, for the target of a jalr that completes a call.
  std::optional<UpperImmediate> auipc;
  uint64_t auipcOffset = 0;
  const CodeRelocation* auipcCall = nullptr;
  // One line's storage, reused: nothing is allocated per instruction once
  // these have grown to the longest line.
  std::string lineText;
  std::string unnamedTypes;
  std::vector<DisasmRelocation> relocations;
  DecodedUnit unit;
  std::string death;
  size_t screened = 0, crashed = 0;
  unsigned decodesWith = 0;
  for (uint64_t offset = listFrom; offset < listTo;) {
    DisasmInstruction in;
    in.offset = offset;
    const uint8_t* b = text + offset;
    in.bytes = b;
    if (!decoder.next(offset, unit, &death)) {
      if (crashed++ < kNotesPerKind)
        end.notes.push_back("offset " + hex(offset) + ": LLVM's decoder died (" + death +
                            ") on these bytes: shown as data");
      unit.kind = DecodedUnit::kUndecodable;
      unit.size = dataSize(b, textEnd - offset);
      unit.decodesWith = 0;
    }
    in.size = unit.size;
    in.data = unit.kind != DecodedUnit::kInstruction;
    if (unit.kind == DecodedUnit::kInstruction)
      tidy(lineText, unit.text.c_str());
    else
      dataText(lineText, b, in.size);
    if (unit.kind == DecodedUnit::kScreened && screened++ < kNotesPerKind)
      end.notes.push_back("offset " + hex(offset) + ": " + (b[1] >> 4 == 8 ? "c.mv" : "c.add") +
                          " x0, x" + std::to_string((b[0] >> 2) & 31) +
                          " is not given to LLVM, whose printer crashes on it under +e: "
                          "shown as data");
    decodesWith |= unit.decodesWith;
    if (unit.kind == DecodedUnit::kUndecodable) {
      if (run.size != 0 && run.start + run.size != offset) {
        warnData(end, run);
        run = {};
      }
      if (run.size == 0) run.start = offset;
      run.size += in.size;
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
    if (unit.kind != DecodedUnit::kUndecodable && run.size != 0) {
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
  if (screened > kNotesPerKind)
    end.notes.push_back(std::to_string(screened - kNotesPerKind) +
                        " more such encodings shown as data");
  if (crashed > kNotesPerKind)
    end.notes.push_back(std::to_string(crashed - kNotesPerKind) +
                        " more offsets where LLVM's decoder died, shown as data");
  if (!decoder.unisolated().empty())
    end.notes.push_back("LLVM decoded in this process (" + decoder.unisolated() + ")");
  if (decodesWith != 0) {
    std::string names;
    for (size_t k = 0; k < probeNames.size(); ++k)
      if (decodesWith & (1u << k))
        names += std::string(names.empty() ? "+" : ", +") + probeNames[k];
    end.notes.push_back("decodes with " + names + ": the attribute names " +
                        shortArchName(*ext.arch) + " only");
  }
  sink.end(end);
  return true;
}

}  // namespace kxc_tools
