#include "inspect/inspect_check.h"

#include <iostream>

namespace kxc_tools {

void printCheck(const KernelFacts& facts) {
  const kx_compiler::Diagnostic* error = facts.error();
  std::cout << (error ? kx_compiler::formatDiagnostic(*error) : "ok") << '\n';
  for (const kx_compiler::Diagnostic* w : facts.diagnostics.warnings())
    std::cout << kx_compiler::formatDiagnostic(*w) << '\n';
  const AttributeReadings& r = facts.attributes;
  if (r.present && !r.agree())
    std::cout << "note: section .riscv.attributes: " << describeDisagreement(r) << '\n';
  for (const std::string& line : debugNoteLines(facts.debug)) std::cout << line << '\n';
  // Where a misplaced kernel expects the buffers, beside its misfits; a
  // clean check stays "ok" alone.
  if (facts.file && !facts.placement.misfits.empty())
    std::cout << "note: linked for: " << facts.placement.linkedFor() << '\n';
}

}  // namespace kxc_tools
