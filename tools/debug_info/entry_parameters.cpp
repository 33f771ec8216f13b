// Reads the entry function's parameters with libdwfl in offline mode, which
// applies a relocatable object's relocations (RELA on RISC-V) to its debug
// sections; read without them, names and types point to the wrong bytes.
#include "entry_parameters.h"

#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "bounded_names.h"
#include "common/kernel_sections.h"
#include "common/quoted.h"
#include "debug_image.h"
#include "dwarf_types.h"
#include "entry_symbols.h"
#include "model/kernel_file.h"
#include "subprogram_search.h"

namespace kxc_tools {

const char kDebugInfoUnavailable[] =
    "reading debug information needs libdw: install the Debian package libdw-dev and rebuild";

bool debugInfoSupported() { return true; }

namespace {

// Separate debug files are never searched: only the image itself counts.
int noSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                        GElf_Word, char**) {
  return -1;
}

const Dwfl_Callbacks kOffline = {nullptr, noSeparateDebugInfo, dwfl_offline_section_address,
                                 nullptr};

struct DwflDeleter {
  void operator()(Dwfl* d) const { dwfl_end(d); }
};

// The file a split unit's skeleton names (-gsplit-dwarf puts the unit's
// functions there), or nullopt when no unit is split.
std::optional<std::string> splitUnitFile(Dwarf* dwarf) {
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(dwarf, offset + headerSize, &cu) != nullptr) {
      Dwarf_Attribute attr;
      const bool named = dwarf_attr(&cu, DW_AT_dwo_name, &attr) != nullptr ||
                         dwarf_attr(&cu, DW_AT_GNU_dwo_name, &attr) != nullptr;
      if (named || dwarf_tag(&cu) == DW_TAG_skeleton_unit) {
        const char* file = named ? dwarf_formstring(&attr) : nullptr;
        return file ? shownName(file, kMaxNameBytes) : std::string("an unnamed file");
      }
    }
    offset = next;
  }
  return std::nullopt;
}

// The parameters, from the DIE that lists them: a concrete instance lists
// them through its abstract origin.
// Whether function is defined without a prototype: only C has such
// definitions, and DWARF marks the others DW_AT_prototyped.
bool definedKAndR(Dwarf_Die* function) {
  Dwarf_Die cu;
  if (dwarf_diecu(function, &cu, nullptr, nullptr) == nullptr) return false;
  const int language = dwarf_srclang(&cu);
  if (language != DW_LANG_C89 && language != DW_LANG_C && language != DW_LANG_C99 &&
      language != DW_LANG_C11)
    return false;
  Dwarf_Attribute attr;
  bool prototyped = false;
  if (dwarf_attr_integrate(function, DW_AT_prototyped, &attr) != nullptr)
    dwarf_formflag(&attr, &prototyped);
  return !prototyped;
}

// What the default argument promotions make of a value of word: callers of
// a K&R definition pass a float as double and narrower integers as int.
std::string promotionOf(const std::string& word) {
  if (word == "f32") return "double";
  if (word == "u8" || word == "s8" || word == "u16" || word == "s16") return "int";
  return "";
}

void readParameters(Dwarf_Die* function, EntryParameters& entry) {
  Dwarf_Die listing = *function, origin;
  Dwarf_Attribute attr;
  if (dwarf_attr(function, DW_AT_abstract_origin, &attr) != nullptr &&
      dwarf_formref_die(&attr, &origin) != nullptr)
    listing = origin;
  entry.prototyped = !definedKAndR(function);
  Dwarf_Die child;
  if (dwarf_child(&listing, &child) != 0) return;
  do {
    if (dwarf_tag(&child) == DW_TAG_unspecified_parameters) entry.variadic = true;
    if (dwarf_tag(&child) != DW_TAG_formal_parameter) continue;
    if (entry.parameters.size() == kMaxParameters) {
      ++entry.parametersOmitted;
      continue;
    }
    EntryParameter p;
    p.index = static_cast<uint32_t>(entry.parameters.size());
    p.name = boundedName(dwarf_diename(&child), kMaxNameBytes, &p.nameBytesOmitted);
    Dwarf_Attribute typeAttr;
    Dwarf_Die type;
    const bool typed = dwarf_attr_integrate(&child, DW_AT_type, &typeAttr) != nullptr &&
                       dwarf_formref_die(&typeAttr, &type) != nullptr;
    describeParameterType(typed ? &type : nullptr, entry.pointerBytes, p);
    if (!entry.prototyped) p.promotedTo = promotionOf(p.word);
    entry.parameters.push_back(std::move(p));
  } while (dwarf_siblingof(&child, &child) == 0);
}

DebugInfoReading fail(DebugInfoStatus status, std::string message) {
  DebugInfoReading r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// The image's DWARF through libdwfl, or why it cannot be read.
struct OpenedDwarf {
  std::unique_ptr<Dwfl, DwflDeleter> dwfl;
  Dwarf* dwarf = nullptr;
  uint32_t pointerBytes = 4;
};

bool openDwarf(const KernelFile& file, OpenedDwarf& opened, DebugInfoReading* failure) {
  elf_version(EV_CURRENT);
  opened.dwfl.reset(dwfl_begin(&kOffline));
  if (!opened.dwfl) return (*failure = fail(DebugInfoStatus::kUnreadable, dwfl_errmsg(-1)), false);
  DebugImageRefusal refusal;
  const int fd = debugImageDescriptor(file, &refusal);
  if (fd < 0) {
    *failure = fail(DebugInfoStatus::kUnreadable, refusal.message);
    if (!refusal.section.empty()) failure->context = refusal.section;
    return false;
  }
  // On success libdwfl owns fd and closes it at dwfl_end.
  Dwfl_Module* module = dwfl_report_offline(opened.dwfl.get(), "kernel", "kernel", fd);
  if (module == nullptr) {
    close(fd);
    *failure = fail(DebugInfoStatus::kUnreadable,
                    std::string("not an ELF file libdwfl can read: ") + dwfl_errmsg(-1));
    return false;
  }
  dwfl_report_end(opened.dwfl.get(), nullptr, nullptr);
  GElf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(module, &bias);
  if (elf == nullptr)
    return (*failure = fail(DebugInfoStatus::kUnreadable, std::string("ELF: ") + dwfl_errmsg(-1)),
            false);
  opened.dwarf = dwfl_module_getdwarf(module, &bias);
  if (opened.dwarf == nullptr) {
    *failure = fail(DebugInfoStatus::kUnreadable,
                    std::string("section .debug_info cannot be read: ") + dwfl_errmsg(-1));
    return false;
  }
  opened.pointerBytes = gelf_getclass(elf) == ELFCLASS64 ? 8 : 4;
  return true;
}

bool hasDebugInfo(const KernelFile& file) {
  return file.find(".debug_info") != nullptr || file.find(".zdebug_info") != nullptr;
}

}  // namespace

EntryChoice chooseEntryWithDebugInfo(const KernelFile& file,
                                     const std::optional<std::string>& entryName) {
  EntryChoice choice = chooseEntry(file, entryName);
  // A name no symbol has (a qualified C++ name, S::run) is placed by its
  // linkage name.
  const bool unplaced = entryName && !choice.textOffset && choice.section.empty();
  if ((entryName && !unplaced) || (!entryName && choice.allAliases.empty()) || !hasDebugInfo(file))
    return choice;
  OpenedDwarf opened;
  DebugInfoReading unused;
  if (!openDwarf(file, opened, &unused)) return choice;
  if (unplaced) {
    Dwarf_Die function;
    DescribedFunctions described;
    const char* linkage = findSubprogram(opened.dwarf, *entryName, &function, &described)
                              ? subprogramLinkageName(&function)
                              : nullptr;
    if (linkage == nullptr || *entryName == linkage) return choice;
    const EntryChoice bySymbol = chooseEntry(file, std::string(linkage));
    choice.textOffset = bySymbol.textOffset;
    choice.section = bySymbol.section;
    choice.problem = entryPlacementProblem(file, choice);
    return choice;
  }
  if (const std::optional<std::string> described = firstDescribed(opened.dwarf, choice.allAliases))
    takeAlias(choice, *described, "the one the debug information describes");
  return choice;
}

DebugInfoReading readEntryParameters(const KernelFile& file,
                                     const std::optional<std::string>& entryName) {
  return readEntryParameters(file, chooseEntryWithDebugInfo(file, entryName));
}

DebugInfoReading readEntryParameters(const KernelFile& file, const EntryChoice& choice) {
  if (!hasDebugInfo(file))
    return fail(DebugInfoStatus::kNoDebugInfo, "no .debug_info section (compiled without -g?)");
  OpenedDwarf opened;
  DebugInfoReading failure;
  if (!openDwarf(file, opened, &failure)) return failure;
  Dwarf* dwarf = opened.dwarf;
  const bool named = choice.chosenBy == kChosenByName;

  DebugInfoReading reading;
  reading.status = DebugInfoStatus::kRead;
  reading.entry.pointerBytes = opened.pointerBytes;
  if (!choice.found) {
    // An object compiled with -ffunction-sections and not linked has its
    // code in .text.* and an empty .text: naming the entry would not help.
    const FileSection* text = file.find(kx_compiler::kTextSection);
    if ((text == nullptr || text->size == 0) && file.type == ET_REL)
      return fail(DebugInfoStatus::kUnreadable,
                  "no code in .text (global functions: " + choice.globalFunctions +
                      ", each in a .text.* section of its own): link the object first, with "
                      "examples/kernel.ld, which gathers them into .text with the entry first");
    return fail(DebugInfoStatus::kNoEntry,
                choice.whyNone + "; name the entry function with --entry NAME (global functions: " +
                    choice.globalFunctions + ")");
  }
  reading.entry.entry = choice.name;
  reading.entry.chosenBy = describeEntryChoice(choice);
  Dwarf_Die function;
  DescribedFunctions described;
  if (!findSubprogram(dwarf, reading.entry.entry, &function, &described)) {
    // The file's fault, not the command line's, with or without --entry.
    if (const std::optional<std::string> file = splitUnitFile(dwarf))
      return fail(DebugInfoStatus::kUnreadable,
                  "the debug information is in a split unit, " + kx_compiler::escaped(*file) +
                      " (compiled with -gsplit-dwarf), which the tools do not read: they read no "
                      "file but the input; compile without -gsplit-dwarf");
    const std::string message =
        "the debug information describes no function " + kx_compiler::escaped(reading.entry.entry) +
        " (functions with code: " +
        (described.names.empty() ? "none" : joinedNames(described.names, described.omitted)) + ")";
    return fail(named ? DebugInfoStatus::kNeedEntry : DebugInfoStatus::kUnreadable, message);
  }
  readParameters(&function, reading.entry);
  return reading;
}

DebugInfoReading readEntryParameters(const uint8_t* image, size_t size,
                                     const std::optional<std::string>& entryName) {
  const std::optional<KernelFile> file = readKernelFile(image, size);
  if (!file)
    return fail(DebugInfoStatus::kNoDebugInfo, "no .debug_info section (compiled without -g?)");
  return readEntryParameters(*file, entryName);
}

}  // namespace kxc_tools
