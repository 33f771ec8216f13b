// The choice of a kernel's entry function from its symbol table: the global
// function at offset 0 of .text.
#ifndef KXC_TOOLS_DEBUG_INFO_ENTRY_SYMBOLS_H
#define KXC_TOOLS_DEBUG_INFO_ENTRY_SYMBOLS_H

#include <cstddef>
#include <string>
#include <vector>

#include "model/kernel_file.h"

// At most this many names are kept of each list; the rest are counted.
inline constexpr size_t kMaxListedFunctions = 100;
// Longer symbol names are passed over (and counted with the omitted ones).
inline constexpr size_t kMaxSymbolNameBytes = 4096;

struct EntryCandidates {
  std::vector<std::string> atTextStart;  // global functions at offset 0 of .text
  std::vector<std::string> functions;    // global functions, in symbol-table order
  size_t atTextStartOmitted = 0;         // beyond kMaxListedFunctions
  size_t functionsOmitted = 0;           // beyond kMaxListedFunctions, or too long a name
};

// The global (and weak) function symbols of the file's SHT_SYMTAB tables,
// each name once, in time linear in the symbol tables.
EntryCandidates findEntryCandidates(const KernelFile& file);

#endif
