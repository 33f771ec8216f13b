// kxc-pack's attribute composer over valid psABI sections that the input
// describes: the section composed reads without a problem, keeps the
// compiler's attributes once each, gives the library's walk exactly the
// kernel tags asked, and composing it again with the same values changes
// nothing. An attribute given two values must be refused.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/attribute_tags.h"
#include "common/byte_cursor.h"
#include "common/uleb128.h"
#include "elf/attributes.h"
#include "facts/riscv_attributes.h"
#include "pack/pack_attributes.h"

using namespace kxc_tools;

namespace {

// Cursor over the fuzzer's input. Reads past the end give 0, so input of any length describes a
// complete case.
struct Input {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t byte() { return p < end ? *p++ : 0; }
  uint64_t word() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    return v;
  }
};

void uleb(std::vector<uint8_t>& out, uint64_t v) { kx_compiler::appendULEB128(out, v); }

void le32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  kx_compiler::storeLittleEndian(out.data() + at, 4, v);
}

// The half that isString does not select stays 0 or empty, so comparing all three fields is sound.
struct Value {
  bool isString;
  uint64_t number;
  std::string text;
  bool operator==(const Value& o) const {
    return isString == o.isString && number == o.number && text == o.text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  const uint8_t layout = in.byte();
  KernelTags tags;
  if (layout & 1) tags.flags = in.word();
  // At least one kernel tag is always asked for: when neither layout bit is set, the version code
  // is still filled in. The shift keeps it below 2^63.
  if ((layout & 2) || !tags.flags) tags.versionCode = in.word() >> 1;

  // The file scopes' attributes; a selector of 0xFF starts another scope.
  std::vector<std::vector<uint8_t>> scopes(1);
  // What the composed section must keep, gathered across all scopes, so a clash between two scopes
  // counts as a conflict too.
  std::map<uint64_t, Value> content;
  bool conflict = false;
  static const uint64_t kKnown[] = {
      kx_compiler::Tag_RISCV_stack_align,      kx_compiler::Tag_RISCV_arch,
      kx_compiler::Tag_RISCV_unaligned_access, kx_compiler::Tag_RISCV_priv_spec,
      kx_compiler::Tag_RISCV_priv_spec_minor,  kx_compiler::Tag_RISCV_priv_spec_revision};
  while (in.p < in.end) {
    const uint8_t s = in.byte();
    if (s == 0xFF) {
      scopes.emplace_back();
      continue;
    }
    // Selectors below 0xC0 pick a known tag. The rest give tags 44 to 106: 0xC0 is 192, 192 % 90
    // is 12, and 32 + 12 is 44.
    uint64_t tag = s < 0xC0 ? kKnown[s % 6] : 32 + s % 90;
    if (isKernelTag(tag) || tag == kClosingTag) continue;
    const uint8_t length = in.byte();
    // Odd tags carry a string and even tags a number, so the value's form follows from the tag.
    Value v{tag % 2 == 1, 0, ""};
    if (v.isString) {
      for (int i = 0; i < length % 24; ++i) {
        const uint8_t c = in.byte();
        // A NUL would end the string early in the section and turn its tail into stray attributes.
        v.text += static_cast<char>(c == 0 ? 'x' : c);
      }
    } else {
      for (int i = 0; i < length % 9; ++i) v.number = v.number << 8 | in.byte();
    }
    // A repeat with the same value is still written to the scope and must be merged by the
    // composer; only a differing value is a conflict.
    auto [it, added] = content.emplace(tag, v);
    if (!added && !(it->second == v)) conflict = true;
    std::vector<uint8_t>& scope = scopes.back();
    uleb(scope, tag);
    if (v.isString) {
      scope.insert(scope.end(), v.text.begin(), v.text.end());
      scope.push_back(0);
    } else {
      uleb(scope, v.number);
    }
  }

  std::vector<uint8_t> section = {'A'};
  if (layout & 4) {
    // Another vendor's subsection ahead of the riscv one. Its length of 12 counts the length
    // field, the name with its NUL and four content bytes.
    section.insert(section.end(), {12, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0x74, 0x7b});
  }
  const size_t subStart = section.size();
  // The four zeros hold the place of the subsection length, which is known only after the scopes
  // are appended.
  section.insert(section.end(), {0, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0});
  for (const std::vector<uint8_t>& scope : scopes) {
    section.insert(section.end(), {1, 0, 0, 0, 0});
    // Patched before the body goes in, while the size field is still the last four bytes. The size
    // includes the 5-byte scope header, so an empty scope stores 5.
    le32(section, section.size() - 4, static_cast<uint32_t>(scope.size() + 5));
    section.insert(section.end(), scope.begin(), scope.end());
  }
  // Counted from subStart, so it leaves out the format byte and any gnu subsection. One empty
  // scope gives 4 + 6 + 5 = 15.
  le32(section, subStart, static_cast<uint32_t>(section.size() - subStart));

  std::string error;
  auto composed = composeAttributeSection(section.data(), section.size(), tags, &error);
  if (conflict) {
    if (composed || error.find("two values") == std::string::npos) __builtin_trap();
    return 0;
  }
  if (!composed) __builtin_trap();  // a valid section is always composed
  RiscvAttributeReading r = readRiscvAttributes(composed->data(), composed->size());
  if (!r.problems.empty()) __builtin_trap();
  std::map<uint64_t, Value> kept;
  kx_compiler::AttributeMap psabiKernel;
  for (const RiscvAttribute& a : r.attributes) {
    if (isKernelTag(a.tag)) {
      // Appending rather than assigning makes a kernel tag written twice differ from the single
      // value expected.
      psabiKernel[a.tag].push_back(a.number);
    } else if (!(a.tag == kClosingTag && a.text.empty())) {
      // A closing tag with text is not skipped above, so it lands here and fails the comparison
      // with content.
      if (!kept.emplace(a.tag, Value{a.isString, a.number, a.text}).second) __builtin_trap();
    }
  }
  if (kept != content) __builtin_trap();  // the compiler's attributes, each once
  kx_compiler::AttributeMap expected;
  if (tags.flags) {
    // The 64-bit flags travel as two 32-bit halves: 0x100000002 becomes low 2 and high 1.
    expected[kx_compiler::kTagFlagsLow] = {*tags.flags & 0xFFFFFFFF};
    expected[kx_compiler::kTagFlagsHigh] = {*tags.flags >> 32};
  }
  if (tags.versionCode) expected[kx_compiler::kTagVersionCode] = {*tags.versionCode};
  if (psabiKernel != expected) __builtin_trap();
  kx_compiler::AttributeMap walk =
      kx_compiler::walkAttributeSection(composed->data(), composed->size());
  kx_compiler::AttributeMap walkKernel;
  // The walk may also return tags that are not the kernel's, so only kernel tags are compared.
  for (const auto& [tag, values] : walk)
    if (isKernelTag(tag)) walkKernel[tag] = values;
  if (walkKernel != expected) __builtin_trap();  // both readings agree
  // The input now already holds the kernel tags, so they must be replaced, not added again, and
  // the result must match byte for byte.
  auto again = composeAttributeSection(composed->data(), composed->size(), tags, &error);
  if (!again || *again != *composed) __builtin_trap();
  return 0;
}
