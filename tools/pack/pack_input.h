// kxc-pack's reading of what it packs, in one place: the input and the map
// files, each read whole once (whatever they are, up to the cap), and the
// model of the input. Inputs that are no ELF kernel at all (LLVM bitcode, a GCC
// slim-LTO object) are named for what they are.
#ifndef KXC_TOOLS_PACK_INPUT_H
#define KXC_TOOLS_PACK_INPUT_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "model/kernel_file.h"
#include "pack/pack_options.h"

namespace kxc_tools {

struct PackInput {
  // The input's bytes, with room kept so that the written kernel, a little
  // larger, is read back into the same buffer.
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> mapData, mapRodata;  // when asked for
  std::vector<struct stat> files;                 // the fstat of each file read
  KernelFile file;                                // the model of bytes, which views them
};

// Reads what the options name into *in; false with *error set, the message
// kxc-pack prints.
bool readPackInput(const PackOptions& options, PackInput* in, std::string* error);

}  // namespace kxc_tools

#endif
