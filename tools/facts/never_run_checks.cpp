#include "facts/never_run_checks.h"

#include "common/quoted.h"
#include "support/text_forms.h"

namespace {

using kx_compiler::escaped;  // section names come from the file

constexpr uint32_t kShtInitArray = 14;
constexpr uint32_t kShtFiniArray = 15;
constexpr uint32_t kShtPreinitArray = 16;
constexpr uint64_t kShfTls = 0x400;

bool namedOrUnder(const std::string& name, const char* base) {
  const std::string b(base);
  return name == b || name.compare(0, b.size() + 1, b + ".") == 0;
}

bool isConstructorTable(const ElfSectionInfo& s) {
  if (s.type == kShtInitArray || s.type == kShtFiniArray || s.type == kShtPreinitArray) return true;
  for (const char* base : {".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors"})
    if (namedOrUnder(s.name, base)) return true;
  return false;
}

bool isThreadLocal(const ElfSectionInfo& s) {
  return (s.flags & kShfTls) != 0 || namedOrUnder(s.name, ".tdata") ||
         namedOrUnder(s.name, ".tbss");
}

}  // namespace

bool isLtoMarker(const std::string& symbol) { return symbol == "__gnu_lto_slim"; }

bool isSlimLtoObject(const ElfListing& listing) {
  for (const ElfCommonSymbol& c : listing.common)
    if (isLtoMarker(c.name)) return true;
  return false;
}

bool isNeverRunSection(const ElfSectionInfo& s) {
  return isConstructorTable(s) || isThreadLocal(s);
}

std::string slimLtoAdvice() {
  return "is a GCC LTO object without code (-flto makes __gnu_lto_slim objects that hold the "
         "compiler's intermediate code, no machine code): link it first (with -flto), or "
         "compile with -ffat-lto-objects";
}

void checkNeverRun(const ElfListing& listing, kx_compiler::Diagnostics& diag) {
  if (isSlimLtoObject(listing)) diag.warning("ELF file", slimLtoAdvice());
  for (const ElfSectionInfo& s : listing.sections) {
    if (s.size == 0 || s.name.empty()) continue;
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
