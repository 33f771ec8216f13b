/*
 * Finds functions in DWARF by walking the DIE tree of one unit after another, descending through
 * namespaces and types. findSubprogram lets Search gather candidates, scopes and a bounded list of
 * functions, and builds qualified names after the walk, because a definition may refer to a scope
 * that is met later. firstDescribed makes its own walk of the same shape but keeps no scopes,
 * since it compares linkage names and plain names.
 */
#include "subprogram_search.h"

#include <dwarf.h>

#include <unordered_map>
#include <unordered_set>

#include "bounded_names.h"
#include "entry_symbols.h"

namespace kxc_tools {

namespace {

// Namespaces and types nest at most this deep here; deeper ones are not
// searched.
constexpr int kMaxScopeDepth = 32;

// These tags are both searched for functions and used as parts of a qualified name. Functions
// nested in other functions or in lexical blocks are not reached.
bool isScope(int tag) {
  return tag == DW_TAG_namespace || tag == DW_TAG_structure_type || tag == DW_TAG_class_type ||
         tag == DW_TAG_union_type;
}

// A function whose code lies in several pieces has DW_AT_ranges, so either attribute counts. The
// look is at this DIE alone, not at one it refers to.
bool hasCode(Dwarf_Die* die) {
  return dwarf_hasattr(die, DW_AT_low_pc) || dwarf_hasattr(die, DW_AT_ranges);
}

bool isDeclaration(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  bool declaration = false;
  if (dwarf_attr(die, DW_AT_declaration, &attr) != nullptr) dwarf_formflag(&attr, &declaration);
  return declaration;
}

// The linkage (mangled) name, through the declaration, or null.
const char* linkageName(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  // dwarf_attr_integrate follows DW_AT_specification and DW_AT_abstract_origin, so a definition
  // gets the name its declaration carries. The MIPS attribute is the older spelling.
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) == nullptr &&
      dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr) == nullptr)
    return nullptr;
  return dwarf_formstring(&attr);
}

// The name's last "::" part: what a function's own DW_AT_name says.
std::string lastPart(const std::string& name) {
  const size_t at = name.rfind("::");
  return at == std::string::npos ? name : name.substr(at + 2);
}

struct Search {
  Dwarf* dwarf;
  const std::string& name;
  const std::string bare;                            // lastPart(name)
  std::unordered_map<Dwarf_Off, Dwarf_Off> scopeOf;  // a DIE inside a scope -> the scope
  std::vector<Dwarf_Die> candidates;                 // definitions whose own name is bare
  Dwarf_Die byLinkage{};
  int linkageMatch = 0;  // 0 none, 1 without code, 2 with code
  DescribedFunctions* functions;
  std::vector<Dwarf_Die> listed;  // the first functions with code, named at the end

  // The name qualified by its scopes: "S::T::run".
  std::string qualified(Dwarf_Die* die) {
    // An out-of-line definition names its declaration, which sits in the scope.
    Dwarf_Die decl = *die;
    // Follows at most four links, so references that form a loop still end. A concrete copy can
    // need two: to the abstract function, then to the declaration in the class.
    for (int i = 0; i < 4; ++i) {
      Dwarf_Attribute attr;
      Dwarf_Die target;
      if ((dwarf_attr(&decl, DW_AT_specification, &attr) == nullptr &&
           dwarf_attr(&decl, DW_AT_abstract_origin, &attr) == nullptr) ||
          dwarf_formref_die(&attr, &target) == nullptr)
        break;
      decl = target;
    }
    std::string text = shownName(dwarf_diename(die), kMaxNameBytes);
    Dwarf_Off at = dwarf_dieoffset(&decl);
    // Climbs outwards, putting each scope in front: run becomes T::run, then S::T::run. It ends at
    // a DIE directly under the unit, which has no entry in scopeOf.
    for (int depth = 0; depth < kMaxScopeDepth; ++depth) {
      const auto it = scopeOf.find(at);
      if (it == scopeOf.end()) break;
      Dwarf_Die scope;
      if (dwarf_offdie(dwarf, it->second, &scope) == nullptr) break;
      const char* scopeName = dwarf_diename(&scope);
      text =
          (scopeName ? shownName(scopeName, kMaxNameBytes) : "(anonymous namespace)") + "::" + text;
      at = it->second;
    }
    return text;
  }

  void visit(Dwarf_Die* parent, int depth) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      // Recorded before declarations are skipped below, since qualified looks up the declaration's
      // offset.
      if (depth > 0 && (tag == DW_TAG_subprogram || isScope(tag)))
        scopeOf[dwarf_dieoffset(&child)] = dwarf_dieoffset(parent);
      if (isScope(tag) && depth + 1 < kMaxScopeDepth) visit(&child, depth + 1);
      // In a do-while, continue goes to the condition, so the step to the next sibling still
      // happens.
      if (tag != DW_TAG_subprogram || isDeclaration(&child)) continue;
      const char* own = dwarf_diename(&child);
      if (own == nullptr) continue;
      const bool code = hasCode(&child);
      if (code && listed.size() < kMaxListedFunctions)
        listed.push_back(child);
      else if (code)
        ++functions->omitted;
      const char* linkage = linkageName(&child);
      // The strict comparison keeps the first match of a rank, while a match with code (2) still
      // replaces an earlier one without (1).
      if (linkage != nullptr && name == linkage && linkageMatch < (code ? 2 : 1)) {
        byLinkage = child;
        linkageMatch = code ? 2 : 1;
      }
      if (bare == own) candidates.push_back(child);
    } while (dwarf_siblingof(&child, &child) == 0);
  }
};

}  // namespace

bool findSubprogram(Dwarf* dwarf, const std::string& name, Dwarf_Die* out,
                    DescribedFunctions* functions) {
  Search search{dwarf, name, lastPart(name), {}, {}, {}, 0, functions, {}};
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(dwarf, offset + headerSize, &cu) != nullptr) search.visit(&cu, 0);
    offset = next;
  }
  // By their qualified names, once every scope is known.
  for (Dwarf_Die& die : search.listed) functions->names.push_back(search.qualified(&die));
  if (search.linkageMatch == 2) return (*out = search.byLinkage, true);
  bool found = false;
  // The first match without code is kept in *out while the loop goes on looking for one with code.
  for (Dwarf_Die& die : search.candidates) {
    if (search.qualified(&die) != name) continue;
    if (hasCode(&die)) return (*out = die, true);
    if (!found) *out = die;
    found = true;
  }
  if (found) return true;
  // A linkage match without code comes last, after any qualified match.
  if (search.linkageMatch == 1) return (*out = search.byLinkage, true);
  return false;
}

namespace {

// Holds views into the caller's strings, but best is a copy and so outlives them.
struct DescribedPick {
  const std::unordered_set<std::string_view>& names;
  std::optional<std::string> best;

  void take(const char* name) {
    if (name == nullptr) return;
    const auto it = names.find(name);
    // Keeps the smallest name in byte order, whatever order the DIEs come in: b, then a, gives a.
    if (it != names.end() && (!best || *it < *best)) best = std::string(*it);
  }
  void visit(Dwarf_Die* parent, int depth) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      if (isScope(tag) && depth + 1 < kMaxScopeDepth) visit(&child, depth + 1);
      if (tag != DW_TAG_subprogram || isDeclaration(&child) || !hasCode(&child)) continue;
      take(linkageName(&child));
      take(dwarf_diename(&child));
    } while (dwarf_siblingof(&child, &child) == 0);
  }
};

}  // namespace

std::optional<std::string> firstDescribed(Dwarf* dwarf,
                                          const std::vector<std::string_view>& names) {
  const std::unordered_set<std::string_view> set(names.begin(), names.end());
  DescribedPick pick{set, std::nullopt};
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(dwarf, offset + headerSize, &cu) != nullptr) pick.visit(&cu, 0);
    offset = next;
  }
  return pick.best;
}

const char* subprogramLinkageName(Dwarf_Die* die) { return linkageName(die); }

}  // namespace kxc_tools
