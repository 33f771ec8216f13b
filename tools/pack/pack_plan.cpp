/*
 * Turns the parsed options and the input already read into a list of section edits, plus the
 * values the packed kernel must give back on import. planPack runs four steps in order; each may
 * append to plan->edits, records in plan->want what verify() can compare later, and returns kGoOn
 * or an exit status that ends planning. resolveSectionEdits comes last because it matches the
 * finished list against the input's section table. After a refusal the plan may be partly filled,
 * so it is usable only on kGoOn.
 */
#include "pack/pack_plan.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "common/attribute_tags.h"
#include "common/kernel_sections.h"
#include "kernel/exe_info.h"
#include "kernel/signature.h"
#include "kernel/stack_size.h"
#include "pack/pack_attributes.h"
#include "pack/pack_refusal.h"
#include "pack/pack_signature.h"
#include "support/signature_words.h"
#include "support/stderr_capture.h"

namespace kxc_tools {

namespace {

using kx_compiler::Diagnostics;

std::vector<uint8_t> textBytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The three stack sections, each a decimal text and a newline.
int planStacks(const PackOptions& o, PackPlan* plan) {
  const kx_compiler::StackUnit units[3] = {
      kx_compiler::StackUnit::kSpu, kx_compiler::StackUnit::kVcu, kx_compiler::StackUnit::kVpu};
  // One index serves o.stacks, units and want.stacks, so all three must keep the order SPU, VCU,
  // VPU; verify() relies on the same order.
  for (int i = 0; i < 3; ++i) {
    // The text checked is the text written: "4096" becomes the five bytes "4096\n" for both
    // readStackSize and the section edit.
    const std::string text = o.stacks[i] + "\n";
    Diagnostics diag;
    bool read = false;
    // The library's console line echoes the value; the refusal below says
    // the same of the command line, not of a section that does not exist yet.
    capturingStderr([&] {
      read = kx_compiler::readStackSize(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                        units[i], &plan->want.stacks[i], &diag);
    });
    if (!read) {
      if (const kx_compiler::Diagnostic* e = diag.error())
        std::cerr << "error: --stacks: " << e->message << '\n';
      return refuse(std::string("the ") + kx_compiler::stackUnitName(units[i]) +
                    " stack size is refused; nothing was written");
    }
    plan->edits.push_back({kx_compiler::stackSectionName(units[i]), 1, textBytes(text), 0});
  }
  return kGoOn;
}

// .qova.kernel.info: the signature given or the debug information's.
int planSignature(const PackOptions& o, const PackInput& in, PackPlan* plan) {
  // Only a signature given on the command line gets this stricter check, and before any debug
  // information is consulted; a derived one is checked by signatureCodes alone.
  if (o.signature)
    if (std::string problem = strictSignatureProblem(*o.signature); !problem.empty())
      return refuse(problem + "; nothing was written");
  std::string signature;
  const int chosen = choosePackSignature(
      in.file, {o.signature, o.signatureFromDebugInfo, o.entry, o.strict}, &signature);
  // choosePackSignature returns -1 to go on, so a status of 0 or more ends planning.
  if (chosen >= 0) return chosen;
  // Adds a newline only where none ends the text, so "x\n" stays as it is and an empty text
  // becomes "\n".
  if (signature.empty() || signature.back() != '\n') signature += '\n';
  Diagnostics diag;
  if (!signatureCodes(signature, plan->want.codes, &diag))
    return refuse(diag, "the signature is refused; nothing was written");
  plan->edits.push_back({kx_compiler::kSignatureSection, 1, textBytes(signature), 0});
  return kGoOn;
}

// .heap, of the size asked, and the map sections' bytes as read.
int planHeapAndMaps(const PackOptions& o, const PackInput& in, PackPlan* plan) {
  if (o.heap) {
    // 4294967295 is the largest size accepted; 4294967296 is refused here, before an edit exists.
    if (*o.heap > UINT32_MAX)
      return refuse("error: section .heap: .heap size " + std::to_string(*o.heap) +
                    " does not fit in 32 bits; nothing was written");
    // Type 8 is ELF's SHT_NOBITS: the edit carries no bytes, so the size travels in the last
    // field, which the other edits leave at 0.
    plan->edits.push_back({kx_compiler::kHeapSection, 8, {}, *o.heap});
  }
  if (o.mapData) plan->edits.push_back({kx_compiler::kMapDataSection, 1, in.mapData, 0});
  if (o.mapRodata) plan->edits.push_back({kx_compiler::kMapRodataSection, 1, in.mapRodata, 0});
  return kGoOn;
}

// .riscv.attributes composed anew from the compiler's, with the kernel tags.
int planAttributes(const PackOptions& o, const PackInput& in, PackPlan* plan) {
  // With neither value asked, no edit is made and want.flags and want.version stay empty, so
  // verify() skips both.
  if (!o.flags && !o.versionCode) return kGoOn;
  const KernelTags tags{o.flags, o.versionCode};
  const FileSection* old = in.file.find(kx_compiler::kAttributesSection);
  const size_t size = in.bytes.size();
  // The offset is tested first so that the subtraction cannot wrap. In a 100-byte file, offset 90
  // with size 20 fails because 20 exceeds the 10 bytes left; the section is then treated as
  // absent.
  const bool readable = old != nullptr && old->type != SHT_NOBITS && old->offset <= size &&
                        old->size <= size - old->offset;
  std::string error;
  auto attributes = composeAttributeSection(readable ? in.bytes.data() + old->offset : nullptr,
                                            readable ? old->size : 0, tags, &error);
  if (!attributes) return refuse(error + "; nothing was written");
  plan->edits.push_back(
      {kx_compiler::kAttributesSection, SHT_RISCV_ATTRIBUTES, std::move(*attributes), 0});
  plan->want.flags = o.flags;
  // The code is written as a tag but verified as a binary version, so the expected number is
  // derived from a map holding just that tag.
  if (o.versionCode)
    plan->want.version = binaryVersionOf({{kx_compiler::kTagVersionCode, {*o.versionCode}}});
  return kGoOn;
}

}  // namespace

void resolveSectionEdits(const KernelFile& file, std::vector<SectionToWrite>& edits) {
  for (SectionToWrite& edit : edits) {
    edit.replaces = 0;
    edit.unloads = false;
    // Starts at 1 because ELF reserves section 0 as the null entry, which leaves 0 free to mean
    // that nothing is replaced.
    for (size_t i = 1; i < file.sections.size(); ++i) {
      if (file.sections[i].name != edit.name) continue;
      edit.replaces = i;
      // Its new bytes lie beyond the loaded ones.
      edit.unloads = (file.sections[i].flags & SHF_ALLOC) != 0;
      break;
    }
  }
}

int planPack(const PackOptions& o, const PackInput& in, PackPlan* plan) {
  // The first step to fail decides the message and the status: a bad stack size is reported before
  // a bad signature.
  if (int status = planStacks(o, plan); status != kGoOn) return status;
  if (int status = planSignature(o, in, plan); status != kGoOn) return status;
  if (int status = planHeapAndMaps(o, in, plan); status != kGoOn) return status;
  if (int status = planAttributes(o, in, plan); status != kGoOn) return status;
  resolveSectionEdits(in.file, plan->edits);
  return kGoOn;
}

}  // namespace kxc_tools
