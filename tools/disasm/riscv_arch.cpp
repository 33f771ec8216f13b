/*
 * Turns a RISC-V arch string into a width, a base and a list of extension names, and renders that
 * list for LLVM or for people. parseRiscvArch lowers the case, cuts the string at underscores and
 * gives each piece to readToken, which drops the versions. Repeated extensions stay in the list,
 * and llvmFeatures and shortArchName leave them out when they render it. The last two functions
 * work on comma-separated feature lists instead and share nothing with the parser.
 */
#include "riscv_arch.h"

#include <cctype>
#include <set>
#include <string_view>

#include "common/quoted.h"

namespace kxc_tools {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// The single-letter extensions the psABI's arch strings may name after the
// base (i, e or g).
bool isSingleLetter(char c) {
  // z, s and x are absent because readToken takes them as the start of a multi-letter name. The
  // bases i, e and g are absent too, so "rv32ie" is refused.
  return std::string_view("mafdqlcbkjtpvnh").find(c) != std::string_view::npos;
}

// Skips a version after an extension name: "2", "2p0".
size_t skipVersion(const std::string& s, size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  // A 'p' is the version's point only with a digit after it. In "m2p" the 2 is skipped and the p
  // is left to be read as an extension letter.
  if (i + 1 < s.size() && s[i] == 'p' && isDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i;
}

// A multi-letter extension's name without its version ("zicsr2p0" gives
// "zicsr"; "zve32x1p0" gives "zve32x").
std::string withoutVersion(const std::string& token) {
  size_t end = token.size();
  size_t i = end;
  while (i > 0 && isDigit(token[i - 1])) --i;
  // For "zve32x1p0", i stops at 8 behind the p, and j walks back over the 1 to 6, giving "zve32x".
  // The 32 survives because the x ends the walk.
  if (i < end && i > 1 && token[i - 1] == 'p' && isDigit(token[i - 2])) {
    size_t j = i - 1;
    while (j > 0 && isDigit(token[j - 1])) --j;
    if (j > 0 && !isDigit(token[j - 1])) return token.substr(0, j);
  }
  // A version without a minor part: "zicsr2" gives "zicsr".
  if (i < end && i > 0 && !isDigit(token[i - 1])) return token.substr(0, i);
  return token;
}

// A multi-letter extension: z, s or x, then letters and digits.
bool isMultiLetter(const std::string& token) {
  if (token.size() < 2 || (token[0] != 'z' && token[0] != 's' && token[0] != 'x')) return false;
  for (char c : token)
    if (!isLower(c) && !isDigit(c)) return false;
  return true;
}

// One token between underscores (the first one after its base): single
// letters with their versions, then at most one multi-letter extension.
// False when it is neither.
bool readToken(const std::string& token, size_t i, std::vector<std::string>& out,
               std::string* why) {
  // Names are gathered here first, so out is unchanged when the token turns out to be bad.
  std::vector<std::string> found;
  while (i < token.size()) {
    const char c = token[i];
    if (c == 'z' || c == 's' || c == 'x') {
      const std::string rest = token.substr(i);
      const std::string name = isMultiLetter(rest) ? withoutVersion(rest) : "";
      // Catches a bare "z", and also "z2p0", which passes isMultiLetter but shrinks to "z" once
      // its version is gone.
      if (name.size() < 2)
        return (*why = kx_compiler::quoted(rest.data(), rest.size()) +
                       " is no multi-letter extension (z, s or x, then letters " + "and digits)",
                false);
      found.push_back(name);
      // A multi-letter name takes the rest of the token, so another extension can follow it only
      // after an underscore.
      break;
    }
    if (!isSingleLetter(c))
      return (*why = kx_compiler::quoted(&c, 1) + " in " +
                     kx_compiler::quoted(token.data(), token.size()) +
                     " is no extension letter (m, a, f, d, q, c, v, ...)",
              false);
    found.push_back(std::string(1, c));
    i = skipVersion(token, i + 1);
  }
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

}  // namespace

std::optional<RiscvArch> parseRiscvArch(const std::string& text) {
  std::string why;
  return parseRiscvArch(text, &why);
}

std::optional<RiscvArch> parseRiscvArch(const std::string& text, std::string* why) {
  std::string s;
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char c : text) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  RiscvArch arch;
  if (s.compare(0, 4, "rv32") == 0)
    arch.xlen = 32;
  else if (s.compare(0, 4, "rv64") == 0)
    arch.xlen = 64;
  else
    return (*why = "it does not start with rv32 or rv64", std::nullopt);
  if (s.size() == 4) return (*why = "no base after " + s + ": i, e or g", std::nullopt);
  const char base = s[4];
  if (base == 'g') {
    arch.extensions = {"m", "a", "f", "d"};
  } else if (base == 'e') {
    // e is listed as an extension so that llvmFeatures emits "+e"; the base i adds nothing.
    arch.extensions = {"e"};
  } else if (base != 'i') {
    return (*why = "the base after " + s.substr(0, 4) + " is " + kx_compiler::quoted(&base, 1) +
                   ", not i, e or g",
            std::nullopt);
  }
  arch.base = std::string("rv") + (arch.xlen == 32 ? "32" : "64") + base;
  size_t start = 0;
  bool first = true;
  // The bound includes s.size() so that a trailing underscore is seen: "rv32i_" yields a last,
  // empty token and is refused. Without one, start ends at size + 1 and the loop stops.
  while (start <= s.size()) {
    size_t stop = s.find('_', start);
    if (stop == std::string::npos) stop = s.size();
    const std::string token = s.substr(start, stop - start);
    // The base letter was checked above and is no underscore, so the first token has at least five
    // characters and index 5 is a valid start.
    if (first) {
      // "rv32i2p1mac": the base's version, then single letters.
      if (!readToken(token, skipVersion(token, 5), arch.extensions, why)) return std::nullopt;
      first = false;
    } else if (token.empty()) {
      return (*why = "an empty extension between underscores", std::nullopt);
    } else if (!readToken(token, 0, arch.extensions, why)) {
      // "rv32ec_reserve-x31": a token of the grammar's letters or nothing.
      return std::nullopt;
    }
    start = stop + 1;
  }
  return arch;
}

std::string llvmFeatures(const RiscvArch& arch) {
  std::string features;
  std::set<std::string> seen;
  for (const std::string& e : arch.extensions) {
    // "rv32gm" lists m twice, and a feature is emitted at its first place only.
    if (!seen.insert(e).second) continue;
    if (!features.empty()) features += ',';
    features += '+' + e;
  }
  return features;
}

std::string shortArchName(const RiscvArch& arch) {
  std::string name = arch.base;
  // The search starts at 4, past "rv32", or the v of "rv" would hide the vector extension. A g
  // base already stands for m, a, f and d, so g with c gives "rv32gc".
  for (const std::string& e : arch.extensions)
    if (e.size() == 1 && e != "e" && name.find(e, 4) == std::string::npos &&
        !(name[4] == 'g' && std::string_view("mafd").find(e) != std::string_view::npos))
      name += e;
  return name;
}

bool isFeatureList(const std::string& text) {
  if (text.empty()) return false;
  size_t i = 0;
  // As in the parser, the bound lets a trailing comma produce an empty word, which fails the
  // length check. Each word needs a sign and at least one character.
  while (i <= text.size()) {
    size_t end = text.find(',', i);
    if (end == std::string::npos) end = text.size();
    if (end - i < 2 || (text[i] != '+' && text[i] != '-')) return false;
    for (size_t k = i + 1; k < end; ++k)
      if (!isLower(text[k]) && !isDigit(text[k]) && text[k] != '-' && text[k] != '.') return false;
    i = end + 1;
  }
  return true;
}

bool featureEnabled(const std::string& features, const std::string& name) {
  bool on = false;
  size_t i = 0;
  while (i < features.size()) {
    size_t end = features.find(',', i);
    if (end == std::string::npos) end = features.size();
    // The length is compared as well, so "zmm" does not match "+zmmul". A later match overwrites
    // an earlier one: "+c,-c" gives false, as does a name that is absent.
    if (end - i == name.size() + 1 && features.compare(i + 1, name.size(), name) == 0)
      on = features[i] == '+';
    i = end + 1;
  }
  return on;
}

}  // namespace kxc_tools
