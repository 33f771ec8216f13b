// The tags of ".riscv.attributes", written once for every reader, printer
// and writer. Two formats read the same bytes: the library's own walk and
// the RISC-V psABI. They give some tags different kinds (tag 4 is a string
// to the walk and a number to the psABI), which is why each has its own
// table; the kernel's tags 116 to 123 mean the same to both.
#ifndef KXC_COMMON_ATTRIBUTE_TAGS_H
#define KXC_COMMON_ATTRIBUTE_TAGS_H

#include <cstdint>
#include <string>

namespace kx_compiler {

// ---- The kernel's own tags ------------------------------------------------

inline constexpr uint64_t kFirstKernelTag = 116;
inline constexpr uint64_t kLastKernelTag = 123;
inline constexpr uint64_t kTagVersionCode = 121;  // the binary version, by its smallest value
inline constexpr uint64_t kTagFlagsLow = 122;     // the exe-info word's low 32 bits
inline constexpr uint64_t kTagFlagsHigh = 123;    // and its high 32 bits

inline bool isKernelTag(uint64_t tag) { return tag >= kFirstKernelTag && tag <= kLastKernelTag; }

// The item kxc-pack closes an open walk with: an odd tag above 31 that psABI
// readers skip, with an empty string.
inline constexpr uint64_t kClosingTag = 125;

struct KernelTag {
  uint64_t tag;
  const char* name;      // how reports name it
  uint64_t presenceBit;  // the KX_EXFB_ bit its presence sets without the word form, or 0
};

// Tags 116 to 123 in order.
extern const KernelTag kKernelTags[kLastKernelTag - kFirstKernelTag + 1];

// ---- The library's walk -----------------------------------------------------

// The walk's own kinds, which are not the psABI's for the same numbers.
inline constexpr uint64_t kWalkStringTags[] = {4, 10};  // NUL-terminated strings
inline constexpr uint64_t kWalkStoredTags[] = {8, 9};   // ULEB128 numbers it keeps

enum class WalkKind {
  kString,  // a NUL-terminated string (kWalkStringTags)
  kStored,  // a ULEB128 number the walk keeps (kWalkStoredTags and the kernel tags)
  kSkipped  // any other tag: a ULEB128 number and a string, both skipped
};
WalkKind walkKindOf(uint64_t tag);

// ---- The RISC-V psABI ("riscv" vendor, file scope) -------------------------

// The attributes the psABI names, each tag number beside its name.
#define KXC_PSABI_TAGS(X)             \
  X(4, Tag_RISCV_stack_align)         \
  X(5, Tag_RISCV_arch)                \
  X(6, Tag_RISCV_unaligned_access)    \
  X(8, Tag_RISCV_priv_spec)           \
  X(10, Tag_RISCV_priv_spec_minor)    \
  X(12, Tag_RISCV_priv_spec_revision) \
  X(14, Tag_RISCV_atomic_abi)         \
  X(16, Tag_RISCV_x3_reg_usage)

enum PsabiTag : uint64_t {
#define KXC_PSABI_TAG(number, name) name = number,
  KXC_PSABI_TAGS(KXC_PSABI_TAG)
#undef KXC_PSABI_TAG
};

// Whether the psABI reader takes a string for tag: odd tags do, even ones
// take a ULEB128 number. The kernel tags are read as numbers whatever their
// parity, as the library's walk reads them, so that the two readings can be
// compared.
bool psabiTakesString(uint64_t tag);

// The psABI name of a tag ("Tag_RISCV_arch"), or null for one it does not name.
const char* psabiTagName(uint64_t tag);

// ---- Both ---------------------------------------------------------------

// The name reports give a tag: its psABI name, the kernel tag's name, or "tag N".
std::string attributeTagName(uint64_t tag);

}  // namespace kx_compiler

#endif
