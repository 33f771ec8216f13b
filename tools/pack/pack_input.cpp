/*
 * Reads the input ELF whole into one buffer, refuses what cannot be packed with a message that
 * names the cause, then reads the map files asked for. The checks go from raw bytes to the parsed
 * model, so each can rely on the ones before it. The model views the buffer: once it is built, the
 * bytes must not be reallocated or refilled while the model is still in use.
 */
#include "pack/pack_input.h"

#include <cstring>
#include <optional>

#include "common/quoted.h"
#include "facts/never_run_checks.h"
#include "support/file_io.h"

namespace kxc_tools {

namespace {

// Room kept beyond the input's bytes so that the written kernel, a little
// larger, is read back into the same buffer.
constexpr size_t kReadBackSpare = size_t{1} << 20;

// clang -flto writes LLVM bitcode, bare ("BC" 0xC0DE) or in a wrapper.
bool isLlvmBitcode(const std::vector<unsigned char>& bytes) {
  static const unsigned char kBare[] = {'B', 'C', 0xC0, 0xDE};
  static const unsigned char kWrapped[] = {0xDE, 0xC0, 0x17, 0x0B};
  return bytes.size() >= 4 &&
         (std::memcmp(bytes.data(), kBare, 4) == 0 || std::memcmp(bytes.data(), kWrapped, 4) == 0);
}

// An option not given is a success and leaves bytes and in->files alone.
bool readMap(const std::optional<std::string>& path, std::vector<unsigned char>* bytes,
             PackInput* in, std::string* error) {
  if (!path) return true;
  in->files.emplace_back();
  return readWholeFile(*path, *bytes, error, kMaxKernelFileBytes, 0, &in->files.back());
}

}  // namespace

bool readPackInput(const PackOptions& o, PackInput* in, std::string* error) {
  // Slot 0 must exist before its address is passed on; readMap appends behind it.
  in->files.assign(1, {});
  if (!readWholeFile(o.input, in->bytes, error, kMaxKernelFileBytes, kReadBackSpare, &in->files[0],
                     kElfMagic))
    return false;
  if (in->bytes.empty()) return (*error = kx_compiler::escaped(o.input) + " is empty", false);
  // Tested before the ELF parse, which would otherwise give bitcode only the general message
  // below.
  if (isLlvmBitcode(in->bytes))
    return (*error = kx_compiler::escaped(o.input) +
                     ": is LLVM bitcode (clang -flto), not an ELF object: link it first (with "
                     "-flto), or compile without -flto; nothing was written",
            false);
  std::optional<KernelFile> file = readKernelFile(in->bytes.data(), in->bytes.size());
  if (!file)
    return (*error = kx_compiler::escaped(o.input) +
                     ": not a little-endian ELF file with a readable section table",
            false);
  in->file = std::move(*file);
  if (in->file.machine != EM_RISCV)
    return (*error = kx_compiler::escaped(o.input) + ": the machine is " +
                     machineName(in->file.machine) + " (" + std::to_string(in->file.machine) +
                     "), not RISC-V (243): this is no kernel for the SPU; nothing was written",
            false);
  if (isSlimLtoObject(in->file))
    return (
        *error = kx_compiler::escaped(o.input) + ": " + slimLtoAdvice() + "; nothing was written",
        false);
  // The && stops at a failed first map, so its message is not overwritten by the second.
  return readMap(o.mapData, &in->mapData, in, error) &&
         readMap(o.mapRodata, &in->mapRodata, in, error);
}

}  // namespace kxc_tools
