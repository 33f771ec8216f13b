// kxc-inspect: shows what the kernel compiler library makes of a kernel
// file, and reads or writes serialized compile-out lists.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "kx_compiler.h"
#include "type_words.h"

extern const unsigned char kSampleKernel[];
extern const unsigned long kSampleKernel_size;

namespace {

const char kUsage[] =
    "usage: kxc-inspect [--save-list FILE] [KERNEL_FILE]\n"
    "       kxc-inspect --read-list FILE\n"
    "\n"
    "Imports KERNEL_FILE (a kernel ELF image) with the kernel compiler library\n"
    "and prints the LinkOut it makes: buffer sizes, stack sizes with margins,\n"
    "local footprint, async-copy reserve and the argument signature, then the\n"
    "kernel's exe-info flags and binary version. Without KERNEL_FILE it\n"
    "inspects the sample kernel built into the tool.\n"
    "\n"
    "  --save-list FILE  also write the kernel's compile-out list to FILE as a\n"
    "                    serialized stream\n"
    "  --read-list FILE  read the serialized stream in FILE and print every\n"
    "                    compile-out list in it\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read or the library\n"
    "refuses it, 2 for a usage error.\n";

struct Options {
  std::string kernelFile;
  std::string saveList;
  std::string readList;
};

int usageError(const std::string& message) {
  std::cerr << "kxc-inspect: " << message << "\nTry 'kxc-inspect --help'.\n";
  return 2;
}

// Reads a whole file; on failure prints a one-line error naming it.
bool readFile(const std::string& path, std::vector<unsigned char>& bytes) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "kxc-inspect: " << path << ": " << std::strerror(errno ? errno : ENOENT) << '\n';
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "kxc-inspect: " << path << ": " << std::strerror(errno ? errno : EIO) << '\n';
    return false;
  }
  return true;
}

void printHex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  std::cout << text;
}

void printArguments(const ArgTypeCode* codes, uint32_t count, const char* indent) {
  for (uint32_t k = 0; k < count; ++k) {
    ArgOutInfo arg;
    kxGetArgOutInfo(&arg, codes, k);
    std::cout << indent << "arg " << k << "  ";
    printHex(arg.typeCode);
    std::cout << "  " << typeWordOf(arg.typeCode) << "  " << kxGetTySize(arg.typeCode)
              << " bytes\n";
  }
}

void printCompileOut(const CompileOut* out, const char* indent) {
  CompileOutInfo info;
  kxGetCompileOutInfo(&info, out);
  std::string inner = std::string(indent) + "  ";
  for (uint32_t j = 0; j < info.funcCount; ++j) {
    FuncOutInfo func;
    kxGetFuncOutInfo(&func, info.funcs, j);
    std::cout << indent << "function " << j << " (" << func.name << "): " << func.argCount
              << (func.argCount == 1 ? " argument\n" : " arguments\n");
    printArguments(func.argTypes, func.argCount, inner.c_str());
  }
  if (info.funcCount == 0) std::cout << indent << "no functions\n";
}

void printLinkOut(const LinkOut* linkOut) {
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, linkOut);
  auto row = [](const char* name, uint64_t value) {
    std::cout << "  " << std::left << std::setw(22) << name << std::right << value << " bytes\n";
  };
  std::cout << "LinkOut\n";
  row("instruction buffer", kxGetLinkOutInstrBuf(linkOut).size);
  row("constant pool", kxGetLinkOutConstPool(linkOut).size);
  row("local image", kxGetLinkOutLocal(linkOut).size);
  row("ELF image", kxGetLinkOutELFSize(linkOut));
  row("SPU stack (margin)", info.spuStackSize);
  row("VCU stack (margin)", info.vcuStackSize);
  row("VPU stack (margin)", info.vpuStackSize);
  row("local footprint", info.localFootprint);
  row("async-copy reserve", info.asyncCopyReserve);
  std::cout << "Signature\n";
  printCompileOut(kxGetBinaryCompileOut(linkOut), "  ");
}

bool saveList(const LinkOut* linkOut, const std::string& path) {
  KXReadWriteStream* stream = kxCreateWriteStream(nullptr);
  uint32_t size = 0;
  void* bytes = nullptr;
  if (stream != nullptr && kxSerializeCompileOutList(stream, nullptr, linkOut->compileOuts) != 0)
    bytes = kxFlushWriteStream(stream, &size);
  kxFreeReadWriteStream(stream);
  if (bytes == nullptr) {
    std::cerr << "kxc-inspect: the compile-out list could not be serialized\n";
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(bytes), size);
  out.close();
  std::free(bytes);
  if (!out) {
    std::cerr << "kxc-inspect: " << path << ": " << std::strerror(errno ? errno : EIO) << '\n';
    return false;
  }
  std::cout << "Compile-out list written to " << path << " (" << size << " bytes)\n";
  return true;
}

int readLists(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!readFile(path, bytes)) return 1;
  if (bytes.size() > UINT32_MAX) {
    std::cerr << "kxc-inspect: " << path << ": too large for a stream (over 4 GiB)\n";
    return 1;
  }
  KXReadWriteStream* stream = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (stream == nullptr) {
    std::cerr << "kxc-inspect: out of memory\n";
    return 1;
  }
  uint64_t offset = 0;
  int status = 0;
  for (int index = 0; offset < bytes.size(); ++index) {
    CompileOutList list = {0, nullptr};
    uint32_t moved = kxSerializeCompileOutList(stream, nullptr, &list);
    if (moved == 0) {
      std::cerr << "kxc-inspect: " << path << ": no valid compile-out list at offset " << offset
                << '\n';
      status = 1;
      break;
    }
    std::cout << "List " << index << " at offset " << offset << " (" << moved
              << " bytes): " << list.count << (list.count == 1 ? " entry\n" : " entries\n");
    for (uint32_t i = 0; i < list.count; ++i) {
      std::cout << "  entry " << i << '\n';
      printCompileOut(list.entries[i], "    ");
    }
    // The record lives here; release only what reading allocated under it.
    for (uint32_t i = 0; i < list.count; ++i) kxFreeCompileOut(&list.entries[i]);
    std::free(list.entries);
    offset += moved;
  }
  kxFreeReadWriteStream(stream);
  return status;
}

int inspectKernel(const Options& options) {
  std::vector<unsigned char> file;
  const unsigned char* image = kSampleKernel;
  uint64_t size = kSampleKernel_size;
  std::string name = "the embedded sample kernel";
  if (!options.kernelFile.empty()) {
    if (!readFile(options.kernelFile, file)) return 1;
    image = file.data();
    size = file.size();
    name = options.kernelFile;
  } else {
    std::cout << "No kernel file given: inspecting the sample kernel built into kxc-inspect ("
              << size << " bytes, examples/sample_kernel/saxpy.kx.elf)\n";
  }
  if (size == 0) {
    std::cerr << "kxc-inspect: " << name << ": empty file\n";
    return 1;
  }

  LinkOut* linkOut = nullptr;
  if (!_kxCreateKernelWithBinary(image, size, &linkOut)) {
    std::cerr << "kxc-inspect: " << name << ": the library refused the kernel\n";
    return 1;
  }
  printLinkOut(linkOut);
  bool saved = options.saveList.empty() || saveList(linkOut, options.saveList);
  kxFreeLinkOut(&linkOut);

  uint32_t size32 = static_cast<uint32_t>(size);
  std::cout << "Exe info\n";
  _kxPrintExeInfo(_kxGetExeInfo(image, size32));
  std::cout << "Binary version " << _kxGetBinaryVersion(image, size32) << '\n';
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--save-list" || arg == "--read-list") {
      if (i + 1 == argc) return usageError(arg + " needs a file name");
      (arg == "--save-list" ? options.saveList : options.readList) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else if (options.kernelFile.empty()) {
      options.kernelFile = arg;
    } else {
      return usageError("more than one kernel file given");
    }
  }
  if (!options.readList.empty()) {
    if (!options.kernelFile.empty() || !options.saveList.empty())
      return usageError("--read-list takes no kernel file");
    return readLists(options.readList);
  }
  return inspectKernel(options);
}
