#include "pack/pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "common/diagnostics.h"
#include "common/quoted.h"
#include "facts/kernel_checks.h"
#include "facts/kernel_facts.h"
#include "kernel/exe_info.h"
#include "kernel/formulas.h"
#include "kernel/kernel_import.h"
#include "kernel/signature.h"
#include "kernel/stack_size.h"
#include "model/kernel_file.h"
#include "pack/elf_writer.h"
#include "pack/pack_attributes.h"
#include "pack/pack_signature.h"
#include "pack/pack_verify.h"
#include "support/file_io.h"
#include "support/output_file.h"
#include "support/signature_words.h"
#include "support/text_forms.h"

namespace {

using kx_compiler::Diagnostics;

// Room kept beyond the input's bytes so that the written kernel, a little
// larger, is read back into the same buffer.
constexpr size_t kReadBackSpare = size_t{1} << 20;

int refuse(const std::string& message) {
  std::cerr << "kxc-pack: " << message << '\n';
  return 1;
}

int refuse(const Diagnostics& diag, const std::string& fallback) {
  if (const kx_compiler::Diagnostic* e = diag.error())
    std::cerr << kx_compiler::formatDiagnostic(*e) << '\n';
  return refuse(fallback);
}

std::vector<uint8_t> textBytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

int packKernel(const PackOptions& o) {
  // The input is read once; the bytes checked are the bytes written, and
  // their buffer later holds the written kernel read back.
  std::vector<unsigned char> input;
  std::string error;
  std::vector<struct stat> inputs(1);  // what -o must not name
  if (!readWholeFile(o.input, input, &error, kMaxKernelFileBytes, kReadBackSpare, &inputs[0]))
    return refuse(error);
  if (input.empty()) return refuse(o.input + " is empty");
  std::optional<KernelFile> listing = readKernelFile(input.data(), input.size());
  if (!listing)
    return refuse(o.input + ": not a little-endian ELF file with a readable section table");
  if (listing->machine != EM_RISCV)
    return refuse(kx_compiler::escaped(o.input) + ": the machine is " +
                  machineName(listing->machine) + " (" + std::to_string(listing->machine) +
                  "), not RISC-V (243): this is no kernel for the SPU; nothing was written");

  // Every value through the library's own checks before anything is written.
  Expected want;
  std::vector<SectionToWrite> sections;
  const kx_compiler::StackUnit units[3] = {
      kx_compiler::StackUnit::kSpu, kx_compiler::StackUnit::kVcu, kx_compiler::StackUnit::kVpu};
  for (int i = 0; i < 3; ++i) {
    const std::string text = o.stacks[i] + "\n";
    Diagnostics diag;
    if (!kx_compiler::readStackSize(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    units[i], &want.stacks[i], &diag))
      return refuse(diag, std::string("the ") + kx_compiler::stackUnitName(units[i]) +
                              " stack size is refused; nothing was written");
    sections.push_back({kx_compiler::stackSectionName(units[i]), 1, textBytes(text), 0});
  }
  if (o.signature)
    if (std::string problem = strictSignatureProblem(*o.signature); !problem.empty())
      return refuse(problem + "; nothing was written");
  std::string signature;
  const int chosen = choosePackSignature(
      *listing, {o.signature, o.signatureFromDebugInfo, o.entry, o.strict}, &signature);
  if (chosen >= 0) return chosen;
  if (signature.empty() || signature.back() != '\n') signature += '\n';
  {
    Diagnostics diag;
    if (!signatureCodes(signature, want.codes, &diag))
      return refuse(diag, "the signature is refused; nothing was written");
  }
  sections.push_back({".qova.kernel.info", 1, textBytes(signature), 0});
  if (o.heap) {
    if (*o.heap > UINT32_MAX)
      return refuse("error: section .heap: .heap size " + std::to_string(*o.heap) +
                    " does not fit in 32 bits; nothing was written");
    sections.push_back({".heap", 8, {}, *o.heap});
  }
  for (const auto& [file, name] : {std::make_pair(o.mapData, ".qova.map.data"),
                                   std::make_pair(o.mapRodata, ".qova.map.rodata")}) {
    if (!file) continue;
    std::vector<unsigned char> bytes;
    inputs.emplace_back();
    if (!readWholeFile(*file, bytes, &error, kMaxKernelFileBytes, 0, &inputs.back()))
      return refuse(error);
    sections.push_back({name, 1, std::move(bytes), 0});
  }
  if (o.flags || o.versionCode) {
    KernelTags tags{o.flags, o.versionCode};
    const FileSection* old = listing->find(".riscv.attributes");
    const bool readable = old != nullptr && old->type != SHT_NOBITS &&
                          old->offset <= input.size() && old->size <= input.size() - old->offset;
    auto attributes = composeAttributeSection(readable ? input.data() + old->offset : nullptr,
                                              readable ? old->size : 0, tags, &error);
    if (!attributes) return refuse(error + "; nothing was written");
    sections.push_back({".riscv.attributes", SHT_RISCV_ATTRIBUTES, std::move(*attributes), 0});
    want.flags = o.flags;
    if (o.versionCode) want.version = binaryVersionOf({{121, {*o.versionCode}}});
  }

  OutputFile output;
  if (!output.open(o.output, inputs, &error)) return refuse(error + "; nothing was written");
  uint64_t written = 0;
  if (!writeElfWithSections(input.data(), input.size(), o.input, output.descriptor(), sections,
                            &written, &error))
    return refuse(error + "; nothing was written");
  // What is verified is what the descriptor holds, read into the input's
  // buffer: the input is no longer needed, and its pages are already there.
  std::vector<unsigned char>& image = input;
  if (!output.readBack(image, written, &error)) return refuse(error + "; nothing was written");
  if (image.size() != written)
    return refuse(o.output + ": " + std::to_string(image.size()) + " bytes read back of the " +
                  std::to_string(written) + " written; nothing was written");
  // The signature was compared with the debug information above.
  const KernelFacts facts = readKernelFacts(image.data(), image.size(), LibraryOutput::kPassThrough,
                                            o.entry, DebugInfo::kSkip);
  std::string problem = verify(facts, want);
  if (!problem.empty()) return refuse(problem + "; nothing was written");
  const std::vector<const kx_compiler::Diagnostic*> warnings = facts.diagnostics.warnings();
  for (const kx_compiler::Diagnostic* w : warnings)
    std::cerr << kx_compiler::formatDiagnostic(*w) << '\n';
  // For build systems that want a hard stop: any warning refuses the kernel.
  if (o.strict && !warnings.empty())
    return refuse(std::to_string(warnings.size()) +
                  (warnings.size() == 1 ? " warning" : " warnings") +
                  " under --strict; nothing was written");
  if (!output.commit(image, &error)) return refuse(error + "; nothing was written");
  const size_t args = want.codes.size();
  // A kernel written to standard output is not followed by the summary.
  std::ostream& summary = output.isStandardOutput() ? std::cerr : std::cout;
  summary << "kxc-pack: wrote " << o.output << " (" << image.size() << " bytes): " << args
          << (args == 1 ? " argument" : " arguments") << ", stacks SPU " << o.stacks[0] << ", VCU "
          << o.stacks[1] << ", VPU " << o.stacks[2];
  if (o.flags) summary << ", exe-info flags " << hexText(*o.flags);
  if (want.version) summary << ", binary version " << *want.version;
  summary << '\n';
  return 0;
}
