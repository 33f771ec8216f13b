/*
 * Prints the plain-text report on standard output, while a refused kernel's error goes to standard
 * error. printKernelReport sets the order of the sections and leaves the LinkOut, signature, entry
 * and placement rows to the shared dumpers, each driven through a short-lived TextReportPrinter
 * over std::cout. The attribute and warning sections are written here directly.
 */
#include "inspect/inspect_report.h"

#include <cstdio>
#include <iomanip>
#include <iostream>

#include "inspect/report_printer.h"
#include "support/text_forms.h"

namespace kxc_tools {

void printCompileOut(const CompileOut* out, const std::string& indent) {
  TextReportPrinter p(std::cout, indent);
  dumpCompileOut(p, out);
}

void printLinkOut(const LinkOut* linkOut) {
  TextReportPrinter p(std::cout, "  ");
  dumpLinkOut(p, linkOut);
  // dumpLinkOut prints its own title, but dumpCompileOut prints none in the text form, so this
  // heading is written by hand.
  std::cout << "Signature\n";
  printCompileOut(kxGetBinaryCompileOut(linkOut), "  ");
}

void printAttributeReadings(const AttributeReadings& r) {
  std::cout << "RISC-V attributes\n";
  if (!r.present) {
    std::cout << "  no .riscv.attributes section\n";
    return;
  }
  std::cout << "  .riscv.attributes, " << byteCount(r.size) << ", as the psABI reads it:\n";
  for (const RiscvAttribute& a : r.psabi.attributes)
    std::cout << "    " << describeRiscvAttribute(a) << '\n';
  if (r.psabi.attributes.empty()) std::cout << "    no attributes\n";
  // The vector may hold fewer attributes than were counted: with 70 counted and 64 kept, this says
  // 6 more. Problems are cut short the same way below.
  if (r.psabi.attributeCount > r.psabi.attributes.size())
    std::cout << "    and " << r.psabi.attributeCount - r.psabi.attributes.size()
              << " more attributes\n";
  for (const std::string& p : r.psabi.problems) std::cout << "    problem: " << p << '\n';
  if (r.psabi.problemCount > r.psabi.problems.size())
    std::cout << "    and " << r.psabi.problemCount - r.psabi.problems.size() << " more problems\n";
  if (!r.agree()) std::cout << "  " << describeDisagreement(r) << '\n';
}

void printKernelReport(const KernelFacts& facts, const std::string& name,
                       const std::optional<std::string>& savedLine) {
  // Returns before anything reaches standard output, so savedLine is not printed for a refused
  // kernel.
  if (const kx_compiler::Diagnostic* error = facts.error()) {
    std::cerr << kx_compiler::formatDiagnostic(*error) << '\n'
              << "kxc-inspect: " << kx_compiler::escaped(name)
              << ": the library refused the kernel\n";
    return;
  }
  printLinkOut(facts.linkOut.get());
  // An entry that was not found still gets its group when whyNone gives the reason; with neither,
  // the group is left out.
  if (facts.entry.found || !facts.entry.whyNone.empty()) {
    TextReportPrinter p(std::cout, "  ");
    dumpEntry(p, facts.entry);
  }
  if (savedLine) std::cout << *savedLine << '\n';
  std::cout << "Exe info\n";
  _kxPrintExeInfo(facts.exeFlags);
  std::cout << "Binary version " << facts.binaryVersion << '\n';
  printAttributeReadings(facts.attributes);
  if (facts.file) {
    TextReportPrinter p(std::cout, "  ");
    dumpPlacement(p, facts.placement);
  }
  const std::vector<const kx_compiler::Diagnostic*> warnings = facts.diagnostics.warnings();
  if (!warnings.empty()) std::cout << "Warnings\n";
  for (const kx_compiler::Diagnostic* w : warnings)
    std::cout << "  " << kx_compiler::formatDiagnostic(*w) << '\n';
}

}  // namespace kxc_tools
