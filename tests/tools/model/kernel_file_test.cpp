// The tools' model of a kernel file against readelf, on compiler output: its
// sections, symbol tables, relocation tables and program headers; the rule
// for a table's entry count; and libelf held to the buffer rule (the image
// on read-only pages through a whole reading).
#include "model/kernel_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace kxc_tools;

namespace {

// Compares the parsed model with the text readelf prints for the same path, one parameterized test
// per kind of table. Each of those tests loads the file, copies it into a read-only mapping,
// parses that mapping, then walks regex matches over the listing and checks that the match count
// equals the model's count. The remaining tests patch or cut bytes of one 32-bit object in memory
// and parse again. An object added to this list must be RISC-V and must have a .symtab, since the
// tests assert both.
const char* const kObjects[] = {"vadd-rv32imac.o",    "vadd-rv64gc.o",
                                "vadd-rv32imac.elf",  "vadd-gcc-rv64gc.o",
                                "vadd-as-rv32imac.o", "vadd-sections-rv32imac.o"};

std::string dataPath(const std::string& name) {
  return std::string(KXC_RISCV_DATA_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty vector, not an error. ReadOnlyImage then has nothing
// to map, and the caller's check of data() fails.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The command goes through a shell: options may hold several words, while the path is quoted
// against spaces. The exit status is not looked at, so a readelf that fails shows up as missing
// matches.
std::string readelf(const std::string& options, const std::string& path) {
  std::string out;
  FILE* p = popen((std::string(KXC_READELF) + " " + options + " '" + path + "'").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  // The buffer has no terminating zero, so exactly the n bytes read are appended; a read of 0 ends
  // the loop.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// Base 16 takes digits with or without "0x". stoull throws on text that is not a number, so
// callers pass only groups that a regex limited to hex digits.
uint64_t hexValue(const std::string& text) { return std::stoull(text, nullptr, 16); }

// The image copied onto pages that are then made read-only: a write into
// it by libelf would end the test with SIGSEGV.
class ReadOnlyImage {
 public:
  // pages_ is set only once every step has succeeded, so a null data() means failure and must be
  // checked before parsing. An empty input also ends there, because mmap refuses a length of 0.
  explicit ReadOnlyImage(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    std::memcpy(p, bytes.data(), size_);
    // Protection comes after the copy, which still needs write access. On failure the mapping is
    // released here, since the destructor sees only pages_, which is still null.
    if (mprotect(p, size_, PROT_READ) != 0) {
      munmap(p, size_);
      return;
    }
    pages_ = static_cast<const uint8_t*>(p);
  }
  ~ReadOnlyImage() {
    if (pages_) munmap(const_cast<uint8_t*>(pages_), size_);
  }
  // The model's section bytes point into these pages, so the image must outlive the model. The
  // tests declare it first, and it is therefore destroyed last.
  const uint8_t* data() const { return pages_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* pages_ = nullptr;
  size_t size_;
};

class ModelOfCompilerOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(ModelOfCompilerOutput, SectionsAsReadelfListsThem) {
  const std::string path = dataPath(GetParam());
  const std::vector<uint8_t> bytes = readFile(path);
  ReadOnlyImage image(bytes);
  ASSERT_NE(image.data(), nullptr);
  const std::optional<KernelFile> file = readKernelFile(image.data(), image.size());
  ASSERT_TRUE(file);
  const std::string listing = readelf("-SW", path);
  // Groups are index, name, address, offset and size; the type column is skipped. A row "[ 1]
  // .text PROGBITS 00000000 000034 00001c" gives 1, ".text", 0, 0x34 and 0x1c.
  const std::regex line(R"(\[\s*(\d+)\]\s+(\S*)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+))");
  size_t seen = 0;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
       it != std::sregex_iterator(); ++it, ++seen) {
    const size_t index = std::stoul((*it)[1]);
    ASSERT_LT(index, file->sections.size());
    const FileSection& s = file->sections[index];
    EXPECT_EQ(s.index, index);
    // Section 0 has an empty name, so the regex takes the type "NULL" as the name and every later
    // group shifts one column. The shifted columns are all zero, so only the name has to be left
    // out.
    if (index != 0) {
      EXPECT_EQ(s.name, (*it)[2].str());
    }
    EXPECT_EQ(s.address, hexValue((*it)[3])) << s.name;
    EXPECT_EQ(s.offset, hexValue((*it)[4])) << s.name;
    EXPECT_EQ(s.size, hexValue((*it)[5])) << s.name;
    // A NOBITS section can have a size yet occupies no bytes in the file, so it must have a null
    // pointer, as must the null section and empty ones.
    if (s.type != SHT_NOBITS && s.type != SHT_NULL && s.size != 0) {
      // The bytes are the image's own, in place.
      EXPECT_EQ(s.bytes, image.data() + s.offset) << s.name;
      EXPECT_EQ(s.byteCount, s.size) << s.name;
    } else {
      EXPECT_EQ(s.bytes, nullptr) << s.name;
    }
  }
  // The loop only visits rows readelf printed; this count catches sections that the model has and
  // the listing lacks.
  EXPECT_EQ(seen, file->sections.size());
}

TEST_P(ModelOfCompilerOutput, SymbolsAsReadelfListsThem) {
  const std::string path = dataPath(GetParam());
  const std::vector<uint8_t> bytes = readFile(path);
  ReadOnlyImage image(bytes);
  ASSERT_NE(image.data(), nullptr);
  const std::optional<KernelFile> file = readKernelFile(image.data(), image.size());
  ASSERT_TRUE(file);
  const std::string listing = readelf("-sW", path);
  // "entr" matches both "entry" and "entries", so a table with a single symbol is counted too.
  const std::regex table(R"(Symbol table '([^']*)' contains (\d+) entr)");
  std::vector<std::pair<std::string, size_t>> tables;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), table);
       it != std::sregex_iterator(); ++it)
    tables.emplace_back((*it)[1], std::stoul((*it)[2]));
  // Tables are paired by position, so the counts must agree before the loop indexes both lists.
  ASSERT_EQ(tables.size(), file->symbolTables.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    const SymbolTable& model = file->symbolTables[t];
    EXPECT_EQ(file->sections[model.section].name, tables[t].first);
    EXPECT_EQ(model.symbols.size(), tables[t].second) << tables[t].first;
  }
  // Each symbol: number, value, size, name (readelf cuts none with -W).
  const std::regex symbol(R"(\n\s+(\d+): ([0-9a-f]+)\s+(\d+) \S+\s+\S+\s+\S+\s+\S+ ?([^\n]*))");
  const SymbolTable* symtab = file->staticSymbols();
  ASSERT_NE(symtab, nullptr);
  // Cutting the listing here drops the rows of any table printed earlier, such as .dynsym, whose
  // numbering also starts at 0.
  const size_t start = listing.find("'.symtab'");
  ASSERT_NE(start, std::string::npos);
  const std::string part = listing.substr(start);
  size_t checked = 0;
  // The bound on checked stops the walk after .symtab's own rows, should another table follow.
  for (auto it = std::sregex_iterator(part.begin(), part.end(), symbol);
       it != std::sregex_iterator() && checked < symtab->symbols.size(); ++it, ++checked) {
    const FileSymbol& s = symtab->symbols[std::stoul((*it)[1])];
    EXPECT_EQ(s.value, hexValue((*it)[2]));
    EXPECT_EQ(s.size, std::stoull((*it)[3]));
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters. Names with control characters are not compared, since a listing may show
    // them in another form.
    const bool printable = std::all_of(
        s.name.begin(), s.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    // readelf may print the section's name for a section symbol whose own name is empty, so those
    // names are not compared.
    if (s.type != STT_SECTION && printable) {
      EXPECT_EQ(std::string(s.name), (*it)[4].str());
    }
  }
  EXPECT_EQ(checked, symtab->symbols.size());
}

TEST_P(ModelOfCompilerOutput, RelocationsAndProgramHeadersAsReadelfListsThem) {
  const std::string path = dataPath(GetParam());
  const std::vector<uint8_t> bytes = readFile(path);
  ReadOnlyImage image(bytes);
  ASSERT_NE(image.data(), nullptr);
  const std::optional<KernelFile> file = readKernelFile(image.data(), image.size());
  ASSERT_TRUE(file);
  const std::string relocations = readelf("-rW", path);
  const std::regex table(R"(Relocation section '([^']*)' at offset 0x([0-9a-f]+) contains (\d+))");
  size_t tables = 0;
  for (auto it = std::sregex_iterator(relocations.begin(), relocations.end(), table);
       it != std::sregex_iterator(); ++it, ++tables) {
    ASSERT_LT(tables, file->relocationTables.size());
    const RelocationTable& model = file->relocationTables[tables];
    const FileSection& s = file->sections[model.section];
    EXPECT_EQ(s.name, (*it)[1].str());
    EXPECT_EQ(s.offset, hexValue((*it)[2]));
    EXPECT_EQ(model.entries.size(), std::stoul((*it)[3])) << s.name;
    // In a relocation section header, sh_info names the section the entries apply to and sh_link
    // the symbol table they index.
    EXPECT_EQ(model.target, s.info);
    EXPECT_EQ(model.symbols, s.link);
  }
  EXPECT_EQ(tables, file->relocationTables.size());
  // The first relocation of the first table, field by field.
  const std::regex first(R"(contains \d+ entr[^\n]*\n[^\n]*\n([0-9a-f]+)\s+([0-9a-f]+))");
  std::smatch m;
  // A file without relocations has no match and skips this block; the table count above has
  // already been compared.
  if (std::regex_search(relocations, m, first)) {
    const FileRelocation& r = file->relocationTables.at(0).entries.at(0);
    EXPECT_EQ(r.offset, hexValue(m[1]));
    const uint64_t info = hexValue(m[2]);
    // r_info packs symbol and type differently per class. In ELF32, 0x00000d1a is type 0x1a and
    // symbol 0xd; in ELF64 the same pair is 0x0000000d0000001a.
    EXPECT_EQ(r.type, file->elf64 ? (info & 0xffffffff) : (info & 0xff));
    EXPECT_EQ(r.symbol, file->elf64 ? (info >> 32) : (info >> 8));
  }

  const std::string segments = readelf("-lW", path);
  const std::regex segment(
      R"(\n  ([A-Z_]+)\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+))");
  size_t count = 0;
  for (auto it = std::sregex_iterator(segments.begin(), segments.end(), segment);
       it != std::sregex_iterator(); ++it, ++count) {
    ASSERT_LT(count, file->segments.size());
    const FileSegment& p = file->segments[count];
    EXPECT_EQ(p.offset, hexValue((*it)[2]));
    EXPECT_EQ(p.address, hexValue((*it)[3]));
    EXPECT_EQ(p.physicalAddress, hexValue((*it)[4]));
    EXPECT_EQ(p.fileSize, hexValue((*it)[5]));
    EXPECT_EQ(p.memorySize, hexValue((*it)[6]));
  }
  // Relocatable objects normally have no program headers; then nothing matches and the model's
  // list must be empty.
  EXPECT_EQ(count, file->segments.size());
  const std::regex entry(R"(Entry point address:\s+0x([0-9a-f]+))");
  // The text needs a named variable because m keeps iterators into it, which are read after the
  // search.
  const std::string header = readelf("-hW", path);
  ASSERT_TRUE(std::regex_search(header, m, entry));
  EXPECT_EQ(file->entry, hexValue(m[1]));
  const std::regex flags(R"(Flags:\s+0x([0-9a-f]+))");
  ASSERT_TRUE(std::regex_search(header, m, flags));
  EXPECT_EQ(file->flags, hexValue(m[1]));
  EXPECT_EQ(file->machine, EM_RISCV);
}

INSTANTIATE_TEST_SUITE_P(Objects, ModelOfCompilerOutput, ::testing::ValuesIn(kObjects));

// A symbol table is read at the class's own entry size: one that claims
// another (or none) is no table of symbols, rather than one read at a
// stride the file does not mean.
TEST(ModelEntryCount, SymbolTableOfAnotherEntrySizeGivesNoSymbols) {
  const std::vector<uint8_t> original = readFile(dataPath("vadd-rv32imac.o"));
  const std::optional<KernelFile> file = readKernelFile(original.data(), original.size());
  ASSERT_TRUE(file && file->staticSymbols());
  const size_t index = file->staticSymbols()->section;
  const size_t symbols = file->staticSymbols()->symbols.size();
  // The original must have symbols, or the cases expecting 0 would pass without showing anything.
  ASSERT_GT(symbols, 2u);
  Elf32_Ehdr ehdr;
  std::memcpy(&ehdr, original.data(), sizeof ehdr);
  // File offset of this section's sh_entsize. With e_shoff 1000, index 5 and 40-byte headers, it
  // is 1000 + 200 + 36 = 1236.
  const size_t field = ehdr.e_shoff + index * ehdr.e_shentsize + offsetof(Elf32_Shdr, sh_entsize);
  const struct {
    uint32_t entsize;
    size_t symbols;
  } cases[] = {{sizeof(Elf32_Sym), symbols},
               {0, 0},
               {1, 0},
               {2 * sizeof(Elf32_Sym), 0},
               {sizeof(Elf32_Sym) - 1, 0}};
  for (const auto& c : cases) {
    // Every case patches a fresh copy, so no change carries over to the next.
    std::vector<uint8_t> image = original;
    std::memcpy(image.data() + field, &c.entsize, sizeof c.entsize);
    const std::optional<KernelFile> changed = readKernelFile(image.data(), image.size());
    ASSERT_TRUE(changed);
    // The table itself must stay in the model; only its list of symbols becomes empty.
    ASSERT_NE(changed->staticSymbols(), nullptr);
    EXPECT_EQ(changed->staticSymbols()->symbols.size(), c.symbols) << "sh_entsize " << c.entsize;
  }
}

TEST(ModelEntryCount, RelocationTableOfAnotherEntrySizeGivesNoEntries) {
  const std::vector<uint8_t> original = readFile(dataPath("vadd-rv32imac.o"));
  const std::optional<KernelFile> file = readKernelFile(original.data(), original.size());
  ASSERT_TRUE(file && !file->relocationTables.empty());
  const RelocationTable& first = file->relocationTables[0];
  ASSERT_GT(first.entries.size(), 1u);
  Elf32_Ehdr ehdr;
  std::memcpy(&ehdr, original.data(), sizeof ehdr);
  const size_t field =
      ehdr.e_shoff + first.section * ehdr.e_shentsize + offsetof(Elf32_Shdr, sh_entsize);
  const struct {
    uint32_t entsize;
    // An Elf32_Rel is 8 bytes and an Elf32_Rela 12, so the second case claims a real entry size,
    // but of the other relocation format.
    size_t entries;
  } cases[] = {{sizeof(Elf32_Rela), first.entries.size()}, {sizeof(Elf32_Rel), 0}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> image = original;
    std::memcpy(image.data() + field, &c.entsize, sizeof c.entsize);
    const std::optional<KernelFile> changed = readKernelFile(image.data(), image.size());
    ASSERT_TRUE(changed && !changed->relocationTables.empty());
    EXPECT_EQ(changed->relocationTables[0].entries.size(), c.entries) << "sh_entsize " << c.entsize;
  }
}

// What the model refuses: not ELF, big-endian, a section table of other
// entries; an image without sections is a model without sections.
TEST(ModelRefuses, ImagesLibelfCannotReadAsLittleEndianElf) {
  const std::vector<uint8_t> original = readFile(dataPath("vadd-rv32imac.o"));
  struct Case {
    const char* name;
    void (*change)(std::vector<uint8_t>&);
    bool read;
  };
  // Each lambda captures nothing and so converts to the plain function pointer in Case. Setting
  // the low byte of e_shentsize to 48 is enough, because the little-endian value 40 has a zero
  // high byte.
  const Case cases[] = {
      {"as compiled", [](std::vector<uint8_t>&) {}, true},
      {"not ELF", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, false},
      {"big-endian", [](std::vector<uint8_t>& b) { b[EI_DATA] = ELFDATA2MSB; }, false},
      {"section headers of 48 bytes",
       [](std::vector<uint8_t>& b) { b[offsetof(Elf32_Ehdr, e_shentsize)] = 48; }, false},
      {"cut to its header", [](std::vector<uint8_t>& b) { b.resize(sizeof(Elf32_Ehdr)); }, true},
      {"shorter than an identification", [](std::vector<uint8_t>& b) { b.resize(8); }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = original;
    c.change(image);
    const std::optional<KernelFile> file = readKernelFile(image.data(), image.size());
    EXPECT_EQ(file.has_value(), c.read) << c.name;
    // Only the case cut to its header has this size: the others keep the full length or shrink to
    // 8 bytes.
    if (file && image.size() == sizeof(Elf32_Ehdr)) {
      // The section table lies past the end: libelf gives none.
      EXPECT_TRUE(file->sections.empty());
      EXPECT_TRUE(file->symbolTables.empty());
    }
  }
}

}  // namespace
