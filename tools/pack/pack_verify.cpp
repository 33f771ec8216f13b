/*
 * Compares a packed kernel's imported facts with the plan's expectations. An import error returns
 * at once; after that the argument codes, stack sizes, flags and version are compared in turn,
 * each mismatch overwriting the one before.
 */
#include "pack/pack_verify.h"

#include <new>

#include "kernel/formulas.h"
#include "support/text_forms.h"

namespace kxc_tools {

std::string verify(const KernelFacts& facts, const Expected& want) {
  if (const kx_compiler::Diagnostic* e = facts.error())
    return "the packed kernel does not import: " + kx_compiler::formatDiagnostic(*e);
  // With a sink attached every refusal says why, unless its message could
  // not be built.
  if (!facts.linkOut) throw std::bad_alloc();
  const LinkOut* linkOut = facts.linkOut.get();
  std::string problem;
  // Relies on a successful import having a first entry with a first function, whose argument codes
  // are the ones compared.
  const KernelFunc* f = linkOut->compileOuts->entries[0]->funcs->entries;
  if (std::vector<ArgTypeCode>(f->argTypes, f->argTypes + f->argCount) != want.codes)
    problem = "its argument codes differ from those of the signature text";
  // The link result is compared with margins included, so the sizes asked go through the library's
  // own margin formulas first.
  const uint32_t margins[3] = {kx_compiler::spuStackWithMargin(want.stacks[0]),
                               kx_compiler::vcuStackWithMargin(want.stacks[1]),
                               kx_compiler::vpuStackWithMargin(want.stacks[2])};
  if (linkOut->spuStackSize != margins[0] || linkOut->vcuStackSize != margins[1] ||
      linkOut->vpuStackSize != margins[2])
    problem = "its stack sizes differ from those asked";
  // Flags and version are compared only if asked for; otherwise whatever the kernel carries is
  // accepted.
  if (want.flags && facts.exeFlags != *want.flags)
    problem = "its exe-info flags are " + hexText(facts.exeFlags) + ", not the " +
              hexText(*want.flags) + " asked";
  if (want.version && facts.binaryVersion != *want.version)
    problem = "its binary version is " + std::to_string(facts.binaryVersion) + ", not " +
              std::to_string(*want.version);
  return problem.empty() ? "" : "the packed kernel does not import as asked: " + problem;
}

}  // namespace kxc_tools
