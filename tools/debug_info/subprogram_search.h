// Finding the DIE of a function by the name the tools were given: the
// symbol's name (a C++ linkage name such as _ZN1S3runEv) or the qualified
// name (S::run), exactly, through namespaces, structures and the
// DW_AT_specification of an out-of-line definition.
#ifndef KXC_TOOLS_DEBUG_INFO_SUBPROGRAM_SEARCH_H
#define KXC_TOOLS_DEBUG_INFO_SUBPROGRAM_SEARCH_H

#include <elfutils/libdw.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxc_tools {

// Functions with code that the debug information describes, for a message:
// the first names, cut, and a count of the rest.
struct DescribedFunctions {
  std::vector<std::string> names;
  size_t omitted = 0;
};

// The DIE that describes function name: a definition with code, else any
// non-declaration. Also collects the names of functions with code.
bool findSubprogram(Dwarf* dwarf, const std::string& name, Dwarf_Die* out,
                    DescribedFunctions* functions);

// The linkage (mangled) name of a function's DIE, through its declaration,
// or null.
const char* subprogramLinkageName(Dwarf_Die* die);

// Of names (one function's aliases), the first by name that a definition
// with code describes, by its linkage name or its own name; in one pass over
// the debug information.
std::optional<std::string> firstDescribed(Dwarf* dwarf, const std::vector<std::string_view>& names);

}  // namespace kxc_tools

#endif
