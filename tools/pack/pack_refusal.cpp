/*
 * Prints refusals to standard error and returns exit status 1, so a step can report and leave in
 * one return statement.
 */
#include "pack/pack_refusal.h"

#include <iostream>

namespace kxc_tools {

int refuse(const std::string& message) {
  std::cerr << "kxc-pack: " << message << '\n';
  return 1;
}

int refuse(const kx_compiler::Diagnostics& diag, const std::string& message) {
  if (const kx_compiler::Diagnostic* e = diag.error())
    std::cerr << kx_compiler::formatDiagnostic(*e) << '\n';
  return refuse(message);
}

}  // namespace kxc_tools
