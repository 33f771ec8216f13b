// The choice of a kernel's entry function from its symbol table: the
// function the SPU starts, at offset 0 of .text. A linked file names it
// with e_entry; an object has the global function at offset 0, or the one
// --entry names.
#ifndef KXC_TOOLS_DEBUG_INFO_ENTRY_SYMBOLS_H
#define KXC_TOOLS_DEBUG_INFO_ENTRY_SYMBOLS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kernel_file.h"

namespace kxc_tools {

// At most this many names are kept of each list; the rest are counted.
inline constexpr size_t kMaxListedFunctions = 100;
// Longer symbol names are passed over (and counted with the omitted ones).
inline constexpr size_t kMaxSymbolNameBytes = 4096;

struct EntryCandidates {
  std::vector<std::string> functions;  // global functions, in symbol-table order
  size_t functionsOmitted = 0;         // beyond kMaxListedFunctions, or too long a name
};

// The global (and weak) function symbols of the file's SHT_SYMTAB tables,
// each name once, in time linear in the symbol tables.
EntryCandidates findEntryCandidates(const KernelFile& file);

// How the entry was chosen, as the reports say it.
inline constexpr char kChosenByEntryAddress[] = "e_entry of the linked file";
inline constexpr char kChosenAtTextStart[] = "the global function at offset 0 of .text";
inline constexpr char kChosenByName[] = "named by --entry";

struct EntryChoice {
  bool found = false;                // name is the entry (a named one may be a qualified C++ name)
  std::string name;                  // the entry function
  std::string chosenBy;              // one of the kChosen texts
  std::string aliasRule;             // with aliases: "the one the debug information describes", ...
  std::vector<std::string> aliases;  // every global name at the entry's address, by name
  size_t aliasesOmitted = 0;         // beyond kMaxListedFunctions
  // Every alias's name, for the debug information's pick (views into the
  // file's string tables).
  std::vector<std::string_view> allAliases;
  std::optional<uint64_t> textOffset;  // where the entry is in .text, when it is there
  std::string section;                 // the section it is in, when not .text
  // Why the SPU would not start at the entry (a warning), or empty.
  std::string problem;
  // Without an entry: why, and the global functions there are.
  std::string whyNone;
  std::string globalFunctions;  // "kernel_entry and helper_count", or "none"
};

// The entry of file: named when given, else e_entry's function in a linked
// file, else the global function at offset 0 of .text. Aliases (several
// global names at the entry's address) are one function: the first by name
// is taken here, and the debug information's reader may take another.
// Linear in the symbol tables.
EntryChoice chooseEntry(const KernelFile& file, const std::optional<std::string>& named);

// Takes alias as the entry (one of choice.allAliases), for rule.
void takeAlias(EntryChoice& choice, std::string_view alias, const char* rule);

// How choice was made, for the reports: "the global function at offset 0 of
// .text; also named alias_entry: kernel_entry is the one the debug
// information describes".
std::string describeEntryChoice(const EntryChoice& choice);

// "kernel_entry is at .text+0x3a, but the SPU starts at offset 0: ...", or
// empty when the entry is where the SPU starts.
std::string entryPlacementProblem(const KernelFile& file, const EntryChoice& choice);

}  // namespace kxc_tools

#endif
