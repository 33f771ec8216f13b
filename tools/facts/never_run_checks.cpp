/*
 * Warns of sections and symbols in a kernel image that would have no effect or no home on the SPU.
 * checkNeverRun looks for the LTO marker among the common symbols, then makes one pass over the
 * sections, sorting them by type, flag or name. The predicates it uses are exported too, so that
 * other checks can leave out what is reported here. Nothing is kept between calls.
 */
#include "facts/never_run_checks.h"

#include "common/quoted.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

using kx_compiler::escaped;  // section names come from the file

bool namedOrUnder(const std::string& name, const char* base) {
  const std::string b(base);
  // The comparison takes in the dot after the base, so ".ctors" and ".ctors.65535" match while
  // ".ctorsx" does not.
  return name == b || name.compare(0, b.size() + 1, b + ".") == 0;
}

bool isConstructorTable(const FileSection& s) {
  if (s.type == SHT_INIT_ARRAY || s.type == SHT_FINI_ARRAY || s.type == SHT_PREINIT_ARRAY)
    return true;
  // .ctors and .dtors have no section type of their own, so only the name tells them.
  for (const char* base : {".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors"})
    if (namedOrUnder(s.name, base)) return true;
  return false;
}

bool isThreadLocal(const FileSection& s) {
  return (s.flags & SHF_TLS) != 0 || namedOrUnder(s.name, ".tdata") ||
         namedOrUnder(s.name, ".tbss");
}

}  // namespace

bool isLtoMarker(const std::string& symbol) { return symbol == "__gnu_lto_slim"; }

bool isSlimLtoObject(const KernelFile& file) {
  for (const ElfCommonSymbol& c : file.common)
    if (isLtoMarker(c.name)) return true;
  return false;
}

bool isNeverRunSection(const FileSection& s) { return isConstructorTable(s) || isThreadLocal(s); }

std::string slimLtoAdvice() {
  return "is a GCC LTO object without code (-flto makes __gnu_lto_slim objects that hold the "
         "compiler's intermediate code, no machine code): link it first (with -flto), or "
         "compile with -ffat-lto-objects";
}

void checkNeverRun(const KernelFile& file, kx_compiler::Diagnostics& diag) {
  if (isSlimLtoObject(file)) diag.warning("ELF file", slimLtoAdvice());
  for (const FileSection& s : file.sections) {
    if (s.size == 0 || s.name.empty()) continue;
    // The else keeps it to one warning per section: one named .init_array that also carries
    // SHF_TLS is reported as constructors only.
    if (isConstructorTable(s))
      diag.warning("section " + escaped(s.name),
                   "holds " + byteCount(s.size) +
                       " of static constructors or destructors, which never run: the SPU "
                       "starts at the kernel's entry and runs nothing before or after it; "
                       "initialise in the entry function (no C++ globals with constructors, "
                       "no __attribute__((constructor)))");
    else if (isThreadLocal(s))
      diag.warning("section " + escaped(s.name),
                   "holds " + byteCount(s.size) +
                       " of thread-local data (_Thread_local, __thread), which is unsupported: "
                       "it is addressed through tp, and the SPU gives tp no thread block; make "
                       "it ordinary data");
  }
}

}  // namespace kxc_tools
