// Reads the entry function's parameters with libdwfl in offline mode, which
// applies a relocatable object's relocations (RELA on RISC-V) to its debug
// sections; read without them, names and types point to the wrong bytes.
#include "entry_parameters.h"

#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "dwarf_types.h"
#include "entry_symbols.h"
#include "model/kernel_file.h"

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

// A file descriptor holding a copy of the image, for libdwfl, which reads
// files; -1 when none can be made.
int imageDescriptor(const uint8_t* image, size_t size) {
  const int fd = memfd_create("kxc-kernel-image", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, image + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

bool hasCode(Dwarf_Die* die) {
  return dwarf_hasattr(die, DW_AT_low_pc) || dwarf_hasattr(die, DW_AT_ranges);
}

// The DIE that describes function name: a definition with code, else any
// non-declaration. Also collects the names of functions with code.
bool findSubprogram(Dwarf* dwarf, const std::string& name, Dwarf_Die* out,
                    std::vector<std::string>* functions) {
  bool found = false, foundWithCode = false;
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu, child;
    if (dwarf_offdie(dwarf, offset + headerSize, &cu) != nullptr && dwarf_child(&cu, &child) == 0) {
      do {
        if (dwarf_tag(&child) != DW_TAG_subprogram) continue;
        const char* childName = dwarf_diename(&child);
        if (childName == nullptr) continue;
        Dwarf_Attribute attr;
        bool declaration = false;
        if (dwarf_attr(&child, DW_AT_declaration, &attr) != nullptr)
          dwarf_formflag(&attr, &declaration);
        if (declaration) continue;
        if (hasCode(&child)) functions->push_back(childName);
        if (name != childName || foundWithCode) continue;
        *out = child;
        found = true;
        foundWithCode = hasCode(&child);
      } while (dwarf_siblingof(&child, &child) == 0);
    }
    offset = next;
  }
  return found;
}

// The parameters, from the DIE that lists them: a concrete instance lists
// them through its abstract origin.
void readParameters(Dwarf_Die* function, EntryParameters& entry) {
  Dwarf_Die listing = *function, origin;
  Dwarf_Attribute attr;
  if (dwarf_attr(function, DW_AT_abstract_origin, &attr) != nullptr &&
      dwarf_formref_die(&attr, &origin) != nullptr)
    listing = origin;
  Dwarf_Die child;
  if (dwarf_child(&listing, &child) != 0) return;
  do {
    if (dwarf_tag(&child) != DW_TAG_formal_parameter) continue;
    EntryParameter p;
    p.index = static_cast<uint32_t>(entry.parameters.size());
    if (const char* name = dwarf_diename(&child)) p.name = name;
    Dwarf_Attribute typeAttr;
    Dwarf_Die type;
    const bool typed = dwarf_attr_integrate(&child, DW_AT_type, &typeAttr) != nullptr &&
                       dwarf_formref_die(&typeAttr, &type) != nullptr;
    describeParameterType(typed ? &type : nullptr, entry.pointerBytes, p);
    entry.parameters.push_back(std::move(p));
  } while (dwarf_siblingof(&child, &child) == 0 && entry.parameters.size() < 100000);
}

DebugInfoReading fail(DebugInfoStatus status, std::string message) {
  DebugInfoReading r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace

DebugInfoReading readEntryParameters(const KernelFile& file,
                                     const std::optional<std::string>& entryName) {
  if (file.find(".debug_info") == nullptr)
    return fail(DebugInfoStatus::kNoDebugInfo, "no .debug_info section (compiled without -g?)");
  const uint8_t* image = file.image;
  const size_t size = static_cast<size_t>(file.imageSize);
  elf_version(EV_CURRENT);
  std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&kOffline));
  if (!dwfl) return fail(DebugInfoStatus::kUnreadable, dwfl_errmsg(-1));
  const int fd = imageDescriptor(image, size);
  if (fd < 0) return fail(DebugInfoStatus::kUnreadable, "no memory file for the image");
  // On success libdwfl owns fd and closes it at dwfl_end.
  Dwfl_Module* module = dwfl_report_offline(dwfl.get(), "kernel", "kernel", fd);
  if (module == nullptr) {
    close(fd);
    return fail(DebugInfoStatus::kUnreadable,
                std::string("not an ELF file libdwfl can read: ") + dwfl_errmsg(-1));
  }
  dwfl_report_end(dwfl.get(), nullptr, nullptr);
  GElf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(module, &bias);
  if (elf == nullptr)
    return fail(DebugInfoStatus::kUnreadable, std::string("ELF: ") + dwfl_errmsg(-1));
  Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
  if (dwarf == nullptr)
    return fail(DebugInfoStatus::kUnreadable,
                std::string("section .debug_info cannot be read: ") + dwfl_errmsg(-1));

  DebugInfoReading reading;
  reading.status = DebugInfoStatus::kRead;
  reading.entry.pointerBytes = gelf_getclass(elf) == ELFCLASS64 ? 8 : 4;
  if (entryName) {
    reading.entry.entry = *entryName;
    reading.entry.chosenBy = "named by --entry";
  } else {
    const EntryCandidates candidates = findEntryCandidates(file);
    if (candidates.atTextStart.size() != 1) {
      const std::string why = candidates.atTextStart.empty()
                                  ? "no global function starts at offset 0 of .text"
                                  : joined(candidates.atTextStart) +
                                        (candidates.atTextStart.size() == 2 ? " both" : " all") +
                                        " start at offset 0 of .text";
      return fail(DebugInfoStatus::kNeedEntry,
                  why + "; name the entry function with --entry NAME (global functions: " +
                      (candidates.functions.empty() ? "none" : joined(candidates.functions)) + ")");
    }
    reading.entry.entry = candidates.atTextStart[0];
    reading.entry.chosenBy = "the global function at offset 0 of .text";
  }
  Dwarf_Die function;
  std::vector<std::string> described;
  if (!findSubprogram(dwarf, reading.entry.entry, &function, &described)) {
    const std::string message =
        "the debug information describes no function " + reading.entry.entry +
        " (functions with code: " + (described.empty() ? "none" : joined(described)) + ")";
    return fail(entryName ? DebugInfoStatus::kNeedEntry : DebugInfoStatus::kUnreadable, message);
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
