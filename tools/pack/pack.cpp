#include "pack/pack.h"

#include <iostream>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "facts/kernel_facts.h"
#include "pack/elf_writer.h"
#include "pack/pack_input.h"
#include "pack/pack_map_room.h"
#include "pack/pack_plan.h"
#include "pack/pack_refusal.h"
#include "pack/pack_verify.h"
#include "placement/memory_map_file.h"
#include "support/output_file.h"
#include "support/text_forms.h"
#include "support/tool_main.h"

namespace kxc_tools {

namespace {

// The plan applied to the output's temporary (or, for a device, an
// anonymous file); *written receives the size.
int writePlan(const PackOptions& o, const PackInput& in, const PackPlan& plan, OutputFile& output,
              uint64_t* written) {
  std::string error;
  if (!output.open(o.output, in.files, InputAsOutput::kReplaced, &error))
    return refuse(error + "; nothing was written");
  if (!writeElfEdits(in.bytes.data(), in.bytes.size(), o.input, output.descriptor(), plan.edits,
                     written, &error))
    return refuse(error + "; nothing was written");
  return kGoOn;
}

// What the descriptor holds, read back into image and imported through the
// library, against what was asked; then the import's warnings, each a
// refusal under --strict.
int verifyWritten(const PackOptions& o, const PackPlan& plan, const kxc_map::MemoryMap& map,
                  OutputFile& output, uint64_t written, std::vector<unsigned char>& image) {
  std::string error;
  if (!output.readBack(image, written, &error)) return refuse(error + "; nothing was written");
  if (image.size() != written)
    return refuse(kx_compiler::escaped(o.output) + ": " + std::to_string(image.size()) +
                  " bytes read back of the " + std::to_string(written) +
                  " written; nothing was written");
  // The signature was compared with the debug information when planned.
  KernelFacts facts = readKernelFacts(image.data(), image.size(), LibraryOutput::kPassThrough,
                                      o.entry, DebugInfo::kSkip, o.isa ? &*o.isa : nullptr);
  checkPlacementOf(facts, map);
  std::string problem = verify(facts, plan.want);
  if (!problem.empty()) return refuse(problem + "; nothing was written");
  const std::vector<const kx_compiler::Diagnostic*> warnings = facts.diagnostics.warnings();
  for (const kx_compiler::Diagnostic* w : warnings)
    std::cerr << kx_compiler::formatDiagnostic(*w) << '\n';
  // For build systems that want a hard stop: any warning refuses the kernel.
  if (o.strict && !warnings.empty())
    return refuse(std::to_string(warnings.size()) +
                  (warnings.size() == 1 ? " warning" : " warnings") +
                  " under --strict; nothing was written");
  return kGoOn;
}

// Makes the output the checked image and says what was written.
int commitAndSay(const PackOptions& o, const PackPlan& plan, OutputFile& output,
                 const std::vector<unsigned char>& image) {
  std::string error;
  if (!output.commit(image, &error)) return refuse(error + "; nothing was written");
  const size_t args = plan.want.codes.size();
  // A kernel written to standard output is not followed by the summary.
  std::ostream& summary = output.isStandardOutput() ? std::cerr : std::cout;
  summary << "kxc-pack: wrote " << kx_compiler::escaped(o.output) << " (" << image.size()
          << " bytes): " << args << (args == 1 ? " argument" : " arguments") << ", stacks SPU "
          << plan.want.stacks[0] << ", VCU " << plan.want.stacks[1] << ", VPU "
          << plan.want.stacks[2];
  if (o.flags) summary << ", exe-info flags " << hexText(*o.flags);
  if (plan.want.version) summary << ", binary version " << *plan.want.version;
  summary << '\n';
  return 0;
}

}  // namespace

int packKernel(const PackOptions& o) {
  // The input is read once; the bytes checked are the bytes written, and
  // their buffer later holds the written kernel read back.
  std::string error;
  kxc_map::MemoryMap map;
  if (!memoryMapInForce(o.memoryMap, map, &error)) return usageError("kxc-pack", error);
  PackInput in;
  if (!readPackInput(o, &in, &error)) return refuse(error);
  if (int status = refuseMapDataOverLinkedSections(o, in, map); status != kGoOn) return status;
  if (int status = refuseHeapSmallerThanLinked(o, in); status != kGoOn) return status;
  PackPlan plan;
  if (int status = planPack(o, in, &plan); status != kGoOn) return status;
  OutputFile output("kxc-pack");
  uint64_t written = 0;
  if (int status = writePlan(o, in, plan, output, &written); status != kGoOn) return status;
  // The input is no longer needed, and its pages are already there.
  std::vector<unsigned char>& image = in.bytes;
  if (int status = verifyWritten(o, plan, map, output, written, image); status != kGoOn)
    return status;
  return commitAndSay(o, plan, output, image);
}

}  // namespace kxc_tools
