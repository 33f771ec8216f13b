#include "dwarf_types.h"

#include <dwarf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bounded_names.h"
#include "common/quoted.h"

namespace kxc_tools {

namespace {

// Untrusted DWARF may chain types in a cycle; no C type is this deep.
constexpr int kMaxDepth = 64;
// A C spelling names at most this many types: function types whose
// parameters are function types again would otherwise multiply.
constexpr int kMaxSpelledTypes = 256;

// What one spelling has used: types named and bytes of names taken. Past
// kMaxCTypeBytes of names it stops, so that types sharing one long name
// are read a few times, not hundreds.
struct Spelling {
  int steps = 0;
  size_t nameBytes = 0;
  bool spent() const { return steps > kMaxSpelledTypes || nameBytes > kMaxCTypeBytes; }
};

// The DIE that die's DW_AT_type names (after abstract origins), or false
// for none (void).
bool typeOf(Dwarf_Die* die, Dwarf_Die* out) {
  Dwarf_Attribute attr;
  if (dwarf_attr_integrate(die, DW_AT_type, &attr) == nullptr) return false;
  return dwarf_formref_die(&attr, out) != nullptr;
}

bool isQualifierOrTypedef(int tag) {
  return tag == DW_TAG_typedef || tag == DW_TAG_const_type || tag == DW_TAG_volatile_type ||
         tag == DW_TAG_restrict_type || tag == DW_TAG_atomic_type;
}

// The type under typedefs, qualifiers and enums (an enum by its underlying
// type when DWARF names one). False for void.
bool resolve(Dwarf_Die* type, Dwarf_Die* out) {
  if (type == nullptr) return false;
  Dwarf_Die cur = *type;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const int tag = dwarf_tag(&cur);
    if (!isQualifierOrTypedef(tag) && tag != DW_TAG_enumeration_type) break;
    Dwarf_Die next;
    if (!typeOf(&cur, &next)) {
      if (tag == DW_TAG_enumeration_type) break;  // an enum without its underlying type
      return false;                               // const void and the like
    }
    cur = next;
  }
  *out = cur;
  return true;
}

bool isVector(Dwarf_Die* die) {
  return dwarf_tag(die) == DW_TAG_array_type && dwarf_hasattr(die, DW_AT_GNU_vector);
}

// The element counts of an array's subranges, in order; false when one is
// unknown (a flexible array, a bound that is no constant).
bool arrayCounts(Dwarf_Die* array, std::vector<uint64_t>* counts) {
  Dwarf_Die child;
  if (dwarf_child(array, &child) != 0) return false;
  do {
    if (dwarf_tag(&child) != DW_TAG_subrange_type) continue;
    if (counts->size() == static_cast<size_t>(kMaxDepth)) return false;
    Dwarf_Attribute attr;
    Dwarf_Word value = 0;
    if (dwarf_attr_integrate(&child, DW_AT_count, &attr) != nullptr) {
      if (dwarf_formudata(&attr, &value) != 0) return false;
      counts->push_back(value);
      continue;
    }
    Dwarf_Word lower = 0;  // C's arrays start at 0
    if (dwarf_attr_integrate(&child, DW_AT_lower_bound, &attr) != nullptr &&
        dwarf_formudata(&attr, &lower) != 0)
      return false;
    if (dwarf_attr_integrate(&child, DW_AT_upper_bound, &attr) == nullptr ||
        dwarf_formudata(&attr, &value) != 0 || value < lower || value - lower == UINT64_MAX)
      return false;
    counts->push_back(value - lower + 1);
  } while (dwarf_siblingof(&child, &child) == 0);
  return !counts->empty();
}

uint64_t byteSize(Dwarf_Die* die, int depth = 0);

// An array's whole size: its byte size when DWARF gives one, else its
// element's size times its counts (0 when unknown or beyond 64 bits).
uint64_t arraySize(Dwarf_Die* array, int depth) {
  Dwarf_Attribute attr;
  Dwarf_Word size = 0;
  if (dwarf_attr_integrate(array, DW_AT_byte_size, &attr) != nullptr &&
      dwarf_formudata(&attr, &size) == 0)
    return size;
  std::vector<uint64_t> counts;
  Dwarf_Die element, resolved;
  if (depth >= kMaxDepth || !arrayCounts(array, &counts) || !typeOf(array, &element) ||
      !resolve(&element, &resolved))
    return 0;
  uint64_t total = byteSize(&resolved, depth + 1);
  for (uint64_t count : counts) {
    if (count != 0 && total > UINT64_MAX / count) return 0;
    total *= count;
  }
  return total;
}

// The size in bytes, 0 when unknown. Arrays by their own reading: libdw
// would follow a cycle of element types without end.
uint64_t byteSize(Dwarf_Die* die, int depth) {
  if (dwarf_tag(die) == DW_TAG_array_type) return arraySize(die, depth);
  Dwarf_Word size = 0;
  if (dwarf_aggregate_size(die, &size) == 0) return size;
  Dwarf_Attribute attr;
  if (dwarf_attr_integrate(die, DW_AT_byte_size, &attr) != nullptr &&
      dwarf_formudata(&attr, &size) == 0)
    return size;
  return 0;
}

std::string nameOf(Dwarf_Die* die, Spelling& spelling) {
  std::string name = shownName(dwarf_diename(die), kMaxNameBytes);
  spelling.nameBytes += name.size();
  return name;
}

std::string spell(Dwarf_Die* type, Spelling& steps);

// "RET (ARGS)" for a subroutine type; inner goes between them, "(*)" for a
// pointer to it.
std::string spellFunction(Dwarf_Die* fn, const std::string& inner, Spelling& steps) {
  Dwarf_Die ret;
  std::string text = spell(typeOf(fn, &ret) ? &ret : nullptr, steps) + " " + inner + "(";
  Dwarf_Die child;
  bool first = true;
  if (dwarf_child(fn, &child) == 0) {
    do {
      const int tag = dwarf_tag(&child);
      if (tag != DW_TAG_formal_parameter && tag != DW_TAG_unspecified_parameters) continue;
      if (!first) text += ", ";
      first = false;
      if (steps.spent()) {
        text += "...";
        break;
      }
      Dwarf_Die argType;
      text += tag == DW_TAG_unspecified_parameters
                  ? "..."
                  : spell(typeOf(&child, &argType) ? &argType : nullptr, steps);
    } while (dwarf_siblingof(&child, &child) == 0);
  }
  return text + (first ? "void)" : ")");
}

// "ELEMENT INNER[2][3]" for an array ("[]" for a count unknown); inner is
// "(*)" for a pointer to it.
std::string spellArray(Dwarf_Die* array, const std::string& inner, Spelling& steps) {
  Dwarf_Die element;
  std::string text = spell(typeOf(array, &element) ? &element : nullptr, steps);
  if (!inner.empty()) text += " " + inner;
  std::vector<uint64_t> counts;
  if (!arrayCounts(array, &counts)) return text + "[]";
  for (uint64_t count : counts) text += "[" + std::to_string(count) + "]";
  return text;
}

std::string spell(Dwarf_Die* type, Spelling& steps) {
  if (type == nullptr) return "void";
  ++steps.steps;
  if (steps.spent()) return "...";
  Dwarf_Die target;
  const bool hasTarget = typeOf(type, &target);
  Dwarf_Die* next = hasTarget ? &target : nullptr;
  const std::string name = nameOf(type, steps);
  switch (dwarf_tag(type)) {
    case DW_TAG_base_type:
    case DW_TAG_typedef:
      return name.empty() ? "<unnamed>" : name;
    case DW_TAG_structure_type:
      return "struct " + (name.empty() ? std::string("<anonymous>") : name);
    case DW_TAG_union_type:
      return "union " + (name.empty() ? std::string("<anonymous>") : name);
    case DW_TAG_class_type:
      return "class " + (name.empty() ? std::string("<anonymous>") : name);
    case DW_TAG_enumeration_type:
      return "enum " + (name.empty() ? std::string("<anonymous>") : name);
    case DW_TAG_const_type:
    case DW_TAG_volatile_type:
    case DW_TAG_restrict_type:
    case DW_TAG_atomic_type: {
      const int tag = dwarf_tag(type);
      const char* q = tag == DW_TAG_const_type      ? "const"
                      : tag == DW_TAG_volatile_type ? "volatile"
                      : tag == DW_TAG_restrict_type ? "restrict"
                                                    : "_Atomic";
      // A qualified pointer puts its qualifier after the star.
      if (next != nullptr && dwarf_tag(next) == DW_TAG_pointer_type) return spell(next, steps) + q;
      return std::string(q) + " " + spell(next, steps);
    }
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type: {
      const char* star = dwarf_tag(type) == DW_TAG_pointer_type ? "*" : "&";
      if (next != nullptr && dwarf_tag(next) == DW_TAG_subroutine_type)
        return spellFunction(next, std::string("(") + star + ")", steps);
      if (next != nullptr && dwarf_tag(next) == DW_TAG_array_type && !isVector(next))
        return spellArray(next, std::string("(") + star + ")", steps);
      const std::string inner = spell(next, steps);
      return inner + (!inner.empty() && (inner.back() == '*' || inner.back() == '&') ? "" : " ") +
             star;
    }
    case DW_TAG_array_type:
      return spellArray(type, "", steps);
    case DW_TAG_subroutine_type:
      return spellFunction(type, "", steps);
    default:
      return name.empty() ? "<type>" : name;
  }
}

const char* widthText(uint64_t bytes) {
  switch (bytes) {
    case 1:
      return "8";
    case 2:
      return "16";
    case 4:
      return "32";
    case 8:
      return "64";
    default:
      return nullptr;
  }
}

// The word of a value of the resolved type, or "" with *why set.
std::string valueWord(Dwarf_Die* resolved, std::string* why) {
  const int tag = dwarf_tag(resolved);
  const uint64_t size = byteSize(resolved);
  if (tag == DW_TAG_enumeration_type) {  // no underlying type named: unsigned, as C makes it
    if (const char* w = widthText(size)) return std::string("u") + w;
    return (*why = "an enum of " + std::to_string(size) + " bytes", "");
  }
  if (tag == DW_TAG_structure_type || tag == DW_TAG_class_type) return (*why = "a structure", "");
  if (tag == DW_TAG_union_type) return (*why = "a union", "");
  if (tag == DW_TAG_array_type) return (*why = isVector(resolved) ? "a vector" : "an array", "");
  if (tag == DW_TAG_subroutine_type) return (*why = "a function", "");
  if (tag != DW_TAG_base_type) return (*why = "no scalar", "");
  Dwarf_Attribute attr;
  Dwarf_Word encoding = 0;
  if (dwarf_attr_integrate(resolved, DW_AT_encoding, &attr) == nullptr ||
      dwarf_formudata(&attr, &encoding) != 0)
    return (*why = "a base type without an encoding", "");
  const char* width = widthText(size);
  switch (encoding) {
    case DW_ATE_float:
      if (size == 4) return "f32";
      return (*why = size == 8 ? "a 64-bit float" : std::to_string(size) + "-byte float", "");
    case DW_ATE_signed:
    case DW_ATE_signed_char:
      if (width) return std::string("s") + width;
      break;
    case DW_ATE_unsigned:
    case DW_ATE_unsigned_char:
    case DW_ATE_boolean:
    case DW_ATE_UTF:
      if (width) return std::string("u") + width;
      break;
    default:
      return (*why = "a base type of DWARF encoding " + std::to_string(encoding), "");
  }
  return (*why = "a " + std::to_string(size * 8) + "-bit integer", "");
}

// The C spelling of type, cut to kMaxCTypeBytes; *omitted gets the bytes cut.
std::string spelled(Dwarf_Die* type, size_t* omitted) {
  Spelling spelling;
  std::string text = spell(type, spelling);
  *omitted = cutText(text, kMaxCTypeBytes);
  return text;
}

}  // namespace

void describeParameterType(Dwarf_Die* type, uint32_t pointerBytes, EntryParameter& p) {
  p.cType = spelled(type, &p.cTypeBytesOmitted);
  Dwarf_Die resolved;
  if (!resolve(type, &resolved)) {
    p.noWordReason = "void";
    return;
  }
  const int tag = dwarf_tag(&resolved);
  if (tag != DW_TAG_pointer_type && tag != DW_TAG_reference_type) {
    p.word = valueWord(&resolved, &p.noWordReason);
    if (tag == DW_TAG_structure_type || tag == DW_TAG_class_type || tag == DW_TAG_union_type ||
        isVector(&resolved))
      p.noWordReason += " passed by value";
    return;
  }
  const std::string pointerWord = std::string("u") + (pointerBytes == 8 ? "64" : "32") + "p";
  Dwarf_Die pointee, pointeeResolved;
  if (!typeOf(&resolved, &pointee) || !resolve(&pointee, &pointeeResolved)) {
    p.word = "u8p";
    p.note = "void has no size, so the word is u8p";
    return;
  }
  const int pointeeTag = dwarf_tag(&pointeeResolved);
  if (pointeeTag == DW_TAG_pointer_type || pointeeTag == DW_TAG_reference_type ||
      pointeeTag == DW_TAG_subroutine_type) {
    p.word = pointerWord;
    p.note = std::string("a pointer to a ") +
             (pointeeTag == DW_TAG_subroutine_type ? "function" : "pointer") +
             " takes the unsigned word of the pointer's size, " + pointerWord;
    return;
  }
  std::string why;
  const std::string word = valueWord(&pointeeResolved, &why);
  if (!word.empty()) {
    p.word = word + "p";
    return;
  }
  const uint64_t size = byteSize(&pointeeResolved);
  size_t cut = 0;
  std::string pointeeName = spelled(&pointee, &cut);
  if (cut != 0) pointeeName += "...";
  if (const char* width = widthText(size)) {
    p.word = std::string("u") + width + "p";
    p.note = "the pointee " + kx_compiler::escaped(pointeeName) + " (" + why +
             ") has no type word; its size, " + std::to_string(size) +
             (size == 1 ? " byte" : " bytes") + ", gives " + p.word;
  } else {
    p.word = "u8p";
    p.note = "the pointee " + kx_compiler::escaped(pointeeName) + " (" + why + ", " +
             std::to_string(size) +
             " bytes) has no type word and is not 1, 2, 4 or 8 bytes, so the word is u8p";
  }
}

}  // namespace kxc_tools
