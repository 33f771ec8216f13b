// The choice of a kernel's entry function from its symbol table: the global
// function at offset 0 of .text.
#ifndef KXC_TOOLS_DEBUG_INFO_ENTRY_SYMBOLS_H
#define KXC_TOOLS_DEBUG_INFO_ENTRY_SYMBOLS_H

#include <string>
#include <vector>

#include "model/kernel_file.h"

struct EntryCandidates {
  std::vector<std::string> atTextStart;  // global functions at offset 0 of .text
  std::vector<std::string> functions;    // every global function, in symbol-table order
};

// The global (and weak) function symbols of the file's SHT_SYMTAB tables.
EntryCandidates findEntryCandidates(const KernelFile& file);

#endif
