#include "pack_attributes.h"

#include <utility>

#include "elf/attributes.h"
#include "riscv_attributes.h"

namespace {

void uleb(std::vector<uint8_t>& out, uint64_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(value != 0 ? byte | 0x80 : byte);
  } while (value != 0);
}

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le32(const std::vector<uint8_t>& in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}

// The kernel tags asked, in the order they are written: 122, 123, 121.
std::vector<std::pair<uint64_t, uint64_t>> kernelTagValues(const KernelTags& tags) {
  std::vector<std::pair<uint64_t, uint64_t>> values;
  if (tags.flags) {
    values.emplace_back(122, *tags.flags & 0xFFFFFFFF);
    values.emplace_back(123, *tags.flags >> 32);
  }
  if (tags.versionCode) values.emplace_back(121, *tags.versionCode);
  return values;
}

std::vector<uint8_t> kernelItems(const KernelTags& tags) {
  std::vector<uint8_t> items;
  for (const auto& [tag, value] : kernelTagValues(tags)) {
    uleb(items, tag);
    uleb(items, value);
  }
  return items;
}

// A section of the usual shape with no compiler attributes of its own: the
// head, stack alignment 16 and the arch string "rv", then the kernel tags.
std::vector<uint8_t> minimalSection(const std::vector<uint8_t>& items) {
  std::vector<uint8_t> s = {'A', 0, 0, 0, 0, 'r',  'i',  's',  'c', 'v', 0,
                            1,   0, 0, 0, 0, 0x04, 0x10, 0x05, 'r', 'v', 0};
  s.insert(s.end(), items.begin(), items.end());
  putLe32(s, 1, static_cast<uint32_t>(s.size() - 1));
  putLe32(s, 12, static_cast<uint32_t>(s.size() - 11));
  return s;
}

// Whether the library's walk of section gives exactly the kernel tags asked.
bool walkReadsTags(const std::vector<uint8_t>& section, const KernelTags& tags) {
  kx_compiler::AttributeMap map = kx_compiler::walkAttributeSection(section.data(), section.size());
  kx_compiler::AttributeMap expected;
  for (const auto& [tag, value] : kernelTagValues(tags)) expected[tag] = {value};
  for (uint64_t tag = 116; tag <= 123; ++tag) {
    auto got = map.find(tag);
    auto want = expected.find(tag);
    if ((got == map.end()) != (want == expected.end())) return false;
    if (got != map.end() && got->second != want->second) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> composeAttributeSection(const uint8_t* existing, size_t size,
                                                            const KernelTags& tags,
                                                            std::string* error) {
  const std::vector<uint8_t> items = kernelItems(tags);
  if (existing == nullptr || size == 0) {
    std::vector<uint8_t> section = minimalSection(items);
    if (walkReadsTags(section, tags)) return section;
    *error = "the library's attribute walk does not read the kernel tags of a minimal section";
    return std::nullopt;
  }
  RiscvAttributeReading reading = readRiscvAttributes(existing, size);
  if (reading.fileAttributesEnd == 0) {
    *error = reading.problems.empty()
                 ? "the existing .riscv.attributes has no \"riscv\" file-scope attributes to extend"
                 : "the existing .riscv.attributes does not follow the psABI format (" +
                       reading.problems.front() + ")";
    return std::nullopt;
  }
  const std::vector<uint8_t> in(existing, existing + size);
  // Kept: everything but the kernel tags of the file scope.
  std::vector<uint8_t> scope;
  for (const RiscvAttribute& a : reading.attributes)
    if (!isKernelTag(a.tag))
      scope.insert(scope.end(), in.begin() + a.offset, in.begin() + a.offset + a.size);
  const uint64_t oldScope = reading.fileAttributesEnd - reading.fileAttributesStart;

  // A walk that is not at an item boundary where the kernel tags begin (in
  // a string that the bytes before them left open) is closed first: by
  // Tag_RISCV_unaligned_access 0, which holds a zero byte and says what its
  // absence says, when the compiler did not give that tag; else by zero
  // bytes, which psABI readers then take for tag 0.
  bool hasUnaligned = false;
  for (const RiscvAttribute& a : reading.attributes) hasUnaligned = hasUnaligned || a.tag == 6;
  std::vector<std::vector<uint8_t>> closers = {{}};
  if (!hasUnaligned) closers.push_back({0x06, 0x00});
  closers.push_back({0x00});
  closers.push_back({0x00, 0x00});
  for (const std::vector<uint8_t>& closer : closers) {
    std::vector<uint8_t> added = scope;
    added.insert(added.end(), closer.begin(), closer.end());
    added.insert(added.end(), items.begin(), items.end());
    const int64_t delta = static_cast<int64_t>(added.size()) - static_cast<int64_t>(oldScope);
    std::vector<uint8_t> out(in.begin(), in.begin() + reading.fileAttributesStart);
    out.insert(out.end(), added.begin(), added.end());
    out.insert(out.end(), in.begin() + reading.fileAttributesEnd, in.end());
    putLe32(out, reading.vendorLengthOffset,
            static_cast<uint32_t>(le32(in, reading.vendorLengthOffset) + delta));
    putLe32(out, reading.fileLengthOffset,
            static_cast<uint32_t>(le32(in, reading.fileLengthOffset) + delta));
    if (walkReadsTags(out, tags)) return out;
  }
  *error =
      "the library's attribute walk does not read the kernel tags after this compiler's "
      "attributes";
  return std::nullopt;
}
