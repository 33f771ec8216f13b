#include "inspect/inspect_report.h"

#include <cstdio>
#include <iomanip>
#include <iostream>

#include "support/text_forms.h"
#include "support/type_words.h"

namespace {

void printArguments(const ArgTypeCode* codes, uint32_t count, const std::string& indent) {
  for (uint32_t k = 0; k < count; ++k) {
    ArgOutInfo arg;
    kxGetArgOutInfo(&arg, codes, k);
    std::cout << indent << "arg " << k << "  " << hexWord(arg.typeCode) << "  "
              << typeWordOf(arg.typeCode) << "  " << byteCount(kxGetTySize(arg.typeCode)) << '\n';
  }
}

}  // namespace

void printCompileOut(const CompileOut* out, const std::string& indent) {
  CompileOutInfo info;
  kxGetCompileOutInfo(&info, out);
  for (uint32_t j = 0; j < info.funcCount; ++j) {
    FuncOutInfo func;
    kxGetFuncOutInfo(&func, info.funcs, j);
    std::cout << indent << "function " << j << " (" << func.name << "): " << func.argCount
              << (func.argCount == 1 ? " argument\n" : " arguments\n");
    printArguments(func.argTypes, func.argCount, indent + "  ");
  }
  if (info.funcCount == 0) std::cout << indent << "no functions\n";
}

void printLinkOut(const LinkOut* linkOut) {
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, linkOut);
  auto row = [](const char* name, uint64_t value) {
    std::cout << "  " << std::left << std::setw(22) << name << std::right << byteCount(value)
              << '\n';
  };
  std::cout << "LinkOut\n";
  row("instruction buffer", kxGetLinkOutInstrBuf(linkOut).size);
  row("constant pool", kxGetLinkOutConstPool(linkOut).size);
  row("local image", kxGetLinkOutLocal(linkOut).size);
  row("ELF image", kxGetLinkOutELFSize(linkOut));
  row("SPU stack (margin)", info.spuStackSize);
  row("VCU stack (margin)", info.vcuStackSize);
  row("VPU stack (margin)", info.vpuStackSize);
  row("local footprint", info.localFootprint);
  row("async-copy reserve", info.asyncCopyReserve);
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
  if (const kx_compiler::Diagnostic* error = facts.error()) {
    std::cerr << kx_compiler::formatDiagnostic(*error) << '\n'
              << "kxc-inspect: " << name << ": the library refused the kernel\n";
    return;
  }
  printLinkOut(facts.linkOut.get());
  if (savedLine) std::cout << *savedLine << '\n';
  std::cout << "Exe info\n";
  _kxPrintExeInfo(facts.exeFlags);
  std::cout << "Binary version " << facts.binaryVersion << '\n';
  printAttributeReadings(facts.attributes);
  const std::vector<const kx_compiler::Diagnostic*> warnings = facts.diagnostics.warnings();
  if (!warnings.empty()) std::cout << "Warnings\n";
  for (const kx_compiler::Diagnostic* w : warnings)
    std::cout << "  " << kx_compiler::formatDiagnostic(*w) << '\n';
}
