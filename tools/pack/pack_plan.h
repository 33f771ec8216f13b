// kxc-pack's plan: every change it makes to the input, decided from what was
// read before anything is written (the sections added, those replaced and
// whether that unloads them, the attribute section composed), and what the
// written kernel must import as. Every value goes through the library's own
// checks here.
#ifndef KXC_TOOLS_PACK_PLAN_H
#define KXC_TOOLS_PACK_PLAN_H

#include <vector>

#include "model/kernel_file.h"
#include "pack/elf_writer.h"
#include "pack/pack_input.h"
#include "pack/pack_options.h"
#include "pack/pack_verify.h"

namespace kxc_tools {

struct PackPlan {
  std::vector<SectionToWrite> edits;
  Expected want;
};

// Plans as the options say. Returns kGoOn, or the exit status after saying
// why on standard error (a refused value, a signature that cannot be
// chosen).
int planPack(const PackOptions& options, const PackInput& input, PackPlan* plan);

// Sets each edit's replaces (the first section of its name in the file,
// or 0) and unloads (that section is loaded).
void resolveSectionEdits(const KernelFile& file, std::vector<SectionToWrite>& edits);

}  // namespace kxc_tools

#endif
