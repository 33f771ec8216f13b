#include "entry_symbols.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "bounded_names.h"
#include "common/kernel_sections.h"
#include "common/quoted.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

// The entry's name in examples/kernel.ld (ENTRY(kernel_entry)).
constexpr char kUsualEntryName[] = "kernel_entry";

bool isGlobalFunction(const FileSymbol& sym) {
  return sym.type == STT_FUNC && (sym.bind == STB_GLOBAL || sym.bind == STB_WEAK) &&
         sym.section != SHN_UNDEF && !sym.name.empty() && sym.name.size() <= kMaxSymbolNameBytes;
}

// Where .text starts: its address in a linked file, 0 in a relocatable one.
uint64_t textStartOf(const KernelFile& file, const FileSection* text) {
  return text == nullptr || file.type == ET_REL ? 0 : text->address;
}

// Where the SPU would find a symbol: at an offset of .text, or in another
// section.
void placeEntry(const KernelFile& file, const FileSymbol& sym, EntryChoice& choice) {
  const FileSection* text = file.find(kx_compiler::kTextSection);
  const uint64_t start = textStartOf(file, text);
  if (text != nullptr && sym.section == text->index && sym.value >= start &&
      sym.value - start <= text->size) {
    choice.textOffset = sym.value - start;
  } else if (const FileSection* s = file.section(sym.section); s != nullptr && !s->name.empty()) {
    choice.section = s->name;
  }
}

// kernel_entry compiled as C++ without extern "C": its symbol is
// _Z12kernel_entry..., which no advice about names or sections finds. The
// hint to add to such advice, or "".
std::string cxxEntryHint(const KernelFile& file) {
  const std::string prefix =
      "_Z" + std::to_string(std::string_view(kUsualEntryName).size()) + kUsualEntryName;
  for (const SymbolTable& table : file.symbolTables) {
    if (table.type != SHT_SYMTAB) continue;
    for (const FileSymbol& sym : table.symbols)
      if (isGlobalFunction(sym) && sym.name.substr(0, prefix.size()) == prefix)
        return "; " +
               kx_compiler::escaped(shownName(std::string(sym.name).c_str(), kMaxNameBytes)) +
               " is " + kUsualEntryName + " compiled as C++: declare it extern \"C\"";
  }
  return "";
}

}  // namespace

EntryCandidates findEntryCandidates(const KernelFile& file) {
  EntryCandidates found;
  // Names already taken, so that each symbol costs one look-up (the names
  // stay in the image's string tables).
  std::unordered_set<std::string_view> listed;
  for (const SymbolTable& table : file.symbolTables) {
    if (table.type != SHT_SYMTAB) continue;
    for (size_t i = 1; i < table.symbols.size(); ++i) {
      const FileSymbol& sym = table.symbols[i];
      if (sym.type != STT_FUNC || (sym.bind != STB_GLOBAL && sym.bind != STB_WEAK) ||
          sym.section == SHN_UNDEF)
        continue;
      const std::string_view name = sym.name;
      if (name.empty()) continue;
      // Bounded, so that many symbols naming one long string cost little.
      if (name.size() > kMaxSymbolNameBytes) {
        ++found.functionsOmitted;
        continue;
      }
      if (listed.insert(name).second) {
        if (found.functions.size() < kMaxListedFunctions)
          found.functions.emplace_back(name);
        else
          ++found.functionsOmitted;
      }
    }
  }
  return found;
}

void takeAlias(EntryChoice& choice, std::string_view alias, const char* rule) {
  // The names listed are the others, in name order: the one taken before
  // goes back among them.
  std::vector<std::string> names = std::move(choice.aliases);
  if (!choice.name.empty()) names.push_back(choice.name);
  choice.name = std::string(alias);
  choice.aliasRule = rule;
  std::vector<std::string> others;
  for (std::string& n : names)
    if (n != choice.name) others.push_back(std::move(n));
  if (others.size() == names.size() && !others.empty()) {
    // The one taken was among the omitted: the last listed takes its place
    // there.
    std::sort(others.begin(), others.end());
    others.pop_back();
  }
  std::sort(others.begin(), others.end());
  choice.aliases = std::move(others);
}

EntryChoice chooseEntry(const KernelFile& file, const std::optional<std::string>& named) {
  EntryChoice choice;
  const EntryCandidates candidates = findEntryCandidates(file);
  choice.globalFunctions = candidates.functions.empty()
                               ? "none"
                               : joinedNames(candidates.functions, candidates.functionsOmitted);
  const FileSection* text = file.find(kx_compiler::kTextSection);
  const uint64_t textStart = textStartOf(file, text);
  const bool linked = file.type != ET_REL;
  // The entry's symbol: the one named, e_entry's function, or the global
  // function where .text starts. Aliases are found by its address.
  const FileSymbol* target = nullptr;
  const FileSymbol* localAtStart = nullptr;  // what the SPU runs when no global function is there
  const FileSymbol* usualEntry = nullptr;    // kernel_entry, the name examples/kernel.ld takes
  for (const SymbolTable& table : file.symbolTables) {
    if (table.type != SHT_SYMTAB) continue;
    for (size_t i = 1; i < table.symbols.size(); ++i) {
      const FileSymbol& sym = table.symbols[i];
      if (sym.section == SHN_UNDEF || sym.type != STT_FUNC) continue;
      if (named) {
        if (target == nullptr && sym.name == *named) target = &sym;
        continue;
      }
      const bool atStart = text != nullptr && sym.section == text->index && sym.value == textStart;
      if (isGlobalFunction(sym) && sym.name == kUsualEntryName && usualEntry == nullptr)
        usualEntry = &sym;
      if (!isGlobalFunction(sym)) {
        if (atStart && localAtStart == nullptr && !sym.name.empty()) localAtStart = &sym;
        continue;
      }
      if (linked && sym.value == file.entry && (target == nullptr || !atStart)) target = &sym;
      if (atStart && target == nullptr) target = &sym;
    }
  }
  if (named) {
    choice.found = true;
    choice.name = *named;
    choice.chosenBy = kChosenByName;
  } else if (target != nullptr) {
    choice.found = true;
    choice.chosenBy =
        linked && target->value == file.entry ? kChosenByEntryAddress : kChosenAtTextStart;
  } else {
    choice.whyNone = "no global function starts at offset 0 of .text";
    if (localAtStart != nullptr)
      choice.whyNone +=
          " (" +
          kx_compiler::escaped(shownName(std::string(localAtStart->name).c_str(), kMaxNameBytes)) +
          ", a local function, is there)";
  }
  if (target == nullptr) {
    if (named) choice.problem = entryPlacementProblem(file, choice);
    // The SPU still starts at offset 0, in whatever is there.
    if (!named && text != nullptr && text->size != 0 && file.staticSymbols() != nullptr)
      choice.problem = (linked && file.entry != textStart
                            ? "e_entry " + hexText(file.entry) + " names no global function, and "
                            : std::string()) +
                       choice.whyNone +
                       ": the SPU starts there; put the entry first, as examples/kernel.ld does "
                       "(compiled with -ffunction-sections, the entry is .text.kernel_entry)";
    return choice;
  }
  placeEntry(file, *target, choice);
  // Every global function at the target's address is a name of it.
  std::unordered_set<std::string_view> seen;
  std::string_view first;
  for (const SymbolTable& table : file.symbolTables) {
    if (table.type != SHT_SYMTAB) continue;
    for (size_t i = 1; i < table.symbols.size(); ++i) {
      const FileSymbol& sym = table.symbols[i];
      if (!isGlobalFunction(sym) || sym.section != target->section || sym.value != target->value ||
          !seen.insert(sym.name).second)
        continue;
      choice.allAliases.push_back(sym.name);
      if (first.empty() || sym.name < first) first = sym.name;
    }
  }
  if (choice.allAliases.size() > 1) {
    for (std::string_view a : choice.allAliases) {
      if (choice.aliases.size() < kMaxListedFunctions)
        choice.aliases.emplace_back(a);
      else
        ++choice.aliasesOmitted;
    }
    // Name order for the names listed; the first by name is found in one
    // pass, whatever the count.
    std::sort(choice.aliases.begin(), choice.aliases.end());
    if (named)
      takeAlias(choice, *named, "the one --entry names");
    else
      takeAlias(choice, first, "the first by name");
  } else if (!named) {
    choice.name = std::string(target->name);
  }
  if (choice.allAliases.size() <= 1) choice.allAliases.clear();
  choice.problem = entryPlacementProblem(file, choice);
  // An object whose kernel_entry is not first: the SPU would run a helper.
  if (choice.problem.empty() && !named && !linked && usualEntry != nullptr &&
      choice.name != kUsualEntryName && usualEntry->section == text->index &&
      usualEntry->value > textStart)
    choice.problem = "the SPU starts at offset 0 of .text, in " +
                     kx_compiler::escaped(shownName(choice.name.c_str(), kMaxNameBytes)) +
                     ", while " + kUsualEntryName + " is at .text+" +
                     hexText(usualEntry->value - textStart) + ": if " + kUsualEntryName +
                     " is the entry, put it first, as examples/kernel.ld does (compiled with "
                     "-ffunction-sections, the entry is .text.kernel_entry)";
  if (choice.problem.empty() && linked && !named && choice.chosenBy == kChosenAtTextStart &&
      text != nullptr && text->size != 0 && file.entry != textStart)
    choice.problem = "e_entry " + hexText(file.entry) + " names no global function, and the SPU " +
                     "starts at offset 0 of .text, in " +
                     kx_compiler::escaped(shownName(choice.name.c_str(), kMaxNameBytes)) +
                     ": link with -e NAME or ENTRY(NAME) for the function there";
  // A linked kernel of several functions, none named kernel_entry: the
  // script's ENTRY(kernel_entry) found nothing and the linker left e_entry
  // at .text's start, so whatever came first there is the entry.
  if (choice.problem.empty() && linked && !named && usualEntry == nullptr &&
      candidates.functions.size() + candidates.functionsOmitted > 1)
    choice.problem = "no function is named " + std::string(kUsualEntryName) +
                     ", the entry examples/kernel.ld names and puts first: the SPU starts in " +
                     kx_compiler::escaped(shownName(choice.name.c_str(), kMaxNameBytes)) +
                     ", at offset 0 of .text (global functions: " + choice.globalFunctions +
                     "); name the entry " + kUsualEntryName + cxxEntryHint(file);
  return choice;
}

std::string entryPlacementProblem(const KernelFile& file, const EntryChoice& choice) {
  const FileSection* text = file.find(kx_compiler::kTextSection);
  // An object whose code is all in .text.* is told of by the compiler-output
  // checks: its .text is empty.
  if (text == nullptr || text->size == 0) return "";
  const std::string who = kx_compiler::escaped(shownName(choice.name.c_str(), kMaxNameBytes)) +
                          (choice.chosenBy == kChosenByName ? " (named by --entry)" : "");
  if (choice.textOffset && *choice.textOffset != 0)
    return who + " is at .text+" + hexText(*choice.textOffset) +
           ", but the SPU starts at offset 0: put it first, as examples/kernel.ld does (compiled "
           "with -ffunction-sections, the entry is .text.kernel_entry)" +
           (choice.name == kUsualEntryName ? cxxEntryHint(file) : std::string());
  if (!choice.textOffset && !choice.section.empty())
    return who + " is in " +
           kx_compiler::escaped(shownName(choice.section.c_str(), kMaxNameBytes)) +
           ", not in .text, where the SPU starts at offset 0: put it first in .text, as " +
           "examples/kernel.ld does";
  if (!choice.textOffset)
    return who +
           (choice.chosenBy == kChosenByName ? " is no function of the file's symbols"
                                             : " is in no section of the file") +
           ", while the SPU starts at offset 0 of .text, whatever is there: put the entry " +
           "first, as examples/kernel.ld does (compiled with -ffunction-sections, the entry is "
           ".text.kernel_entry)" +
           (choice.name == kUsualEntryName ? cxxEntryHint(file) : std::string());
  return "";
}

std::string describeEntryChoice(const EntryChoice& choice) {
  if (choice.aliases.empty() && choice.aliasesOmitted == 0) return choice.chosenBy;
  if (choice.chosenBy == kChosenByName) return choice.chosenBy;
  return choice.chosenBy + "; also named " + joinedNames(choice.aliases, choice.aliasesOmitted) +
         ": " + kx_compiler::escaped(shownName(choice.name.c_str(), kMaxNameBytes)) + " is " +
         choice.aliasRule;
}

}  // namespace kxc_tools
