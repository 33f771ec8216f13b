/*
 * Binds LLVM's C disassembler at run time through dlopen and dlsym. Each method that needs the
 * library goes through loadLlvm, which keeps one process-wide table of function pointers and fills
 * it until one attempt succeeds. open creates a context from that table, decode uses the context,
 * and the destructor disposes of it. decode therefore needs an earlier open that returned true.
 */
#include "llvm_disassembler.h"

#include <dlfcn.h>
#include <llvm-c/Disassembler.h>

#include <new>

#include "disassembly_module.h"
#include "support/stderr_capture.h"

namespace kxc_tools {

namespace {

// The C interface's functions, looked up once in the opened library.
struct LlvmFunctions {
  void (*initTargetInfo)() = nullptr;
  void (*initTargetMC)() = nullptr;
  void (*initDisassembler)() = nullptr;
  decltype(&LLVMCreateDisasmCPUFeatures) create = nullptr;
  decltype(&LLVMDisasmInstruction) decode = nullptr;
  decltype(&LLVMDisasmDispose) dispose = nullptr;
};

// The library stays loaded until the process ends: its static destructors
// are not made to run while the tool still holds pointers into it.
const LlvmFunctions* loadLlvm(std::string* error) {
  static LlvmFunctions functions;
  static bool loaded = false;
  // After the first success the table is returned before error is touched, which is why decode can
  // pass a null error. A failed attempt leaves loaded false, so the next call tries again and
  // needs a real string.
  if (loaded) return &functions;
  void* handle = dlopen(KXC_LLVM_SONAME, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) handle = dlopen(KXC_LLVM_PATH, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // The message belongs to the second dlopen, the one by path, since dlerror reports the most
    // recent failure. It can be null, hence the check below.
    const char* why = dlerror();
    if (dlopenOutOfMemory(why)) throw std::bad_alloc();  // the tool says "out of memory"
    *error = std::string("cannot open LLVM's library ") + KXC_LLVM_SONAME + ": " +
             (why ? why : "") + " (install the Debian package libllvm" KXC_LLVM_MAJOR ")";
    return nullptr;
  }
  auto find = [&](const char* name) { return dlsym(handle, name); };
  functions.initTargetInfo = reinterpret_cast<void (*)()>(find("LLVMInitializeRISCVTargetInfo"));
  functions.initTargetMC = reinterpret_cast<void (*)()>(find("LLVMInitializeRISCVTargetMC"));
  functions.initDisassembler =
      reinterpret_cast<void (*)()>(find("LLVMInitializeRISCVDisassembler"));
  functions.create =
      reinterpret_cast<decltype(functions.create)>(find("LLVMCreateDisasmCPUFeatures"));
  functions.decode = reinterpret_cast<decltype(functions.decode)>(find("LLVMDisasmInstruction"));
  functions.dispose = reinterpret_cast<decltype(functions.dispose)>(find("LLVMDisasmDispose"));
  if (!functions.initTargetInfo || !functions.initTargetMC || !functions.initDisassembler ||
      !functions.create || !functions.decode || !functions.dispose) {
    *error = std::string(KXC_LLVM_SONAME) + " has no RISC-V disassembler";
    return nullptr;
  }
  // The target must be registered before a disassembler can be created for it. This runs once per
  // process, because loaded is set right after.
  functions.initTargetInfo();
  functions.initTargetMC();
  functions.initDisassembler();
  loaded = true;
  return &functions;
}

// The names in LLVM's lines "'+zmmul' is not a recognized feature for this
// target (ignoring feature)".
std::vector<std::string> unknownFeatures(const std::string& messages) {
  std::vector<std::string> names;
  const std::string tail = "' is not a recognized feature";
  // Each hit is the closing quote of a name. In "'+zmmul' is not a recognized feature" it is at 7,
  // the opening quote at 0, so the text between is "+zmmul" and the name kept is "zmmul".
  for (size_t at = messages.find(tail); at != std::string::npos; at = messages.find(tail, at + 1)) {
    const size_t open = messages.rfind('\'', at - 1);
    if (open == std::string::npos) continue;
    std::string name = messages.substr(open + 1, at - open - 1);
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) name.erase(0, 1);
    names.push_back(name);
  }
  return names;
}

}  // namespace

const char* LlvmDisassembler::libraryName() { return KXC_LLVM_SONAME; }

bool LlvmDisassembler::available(std::string* error) { return loadLlvm(error) != nullptr; }

LlvmDisassembler::~LlvmDisassembler() {
  // A context exists only if loadLlvm succeeded before, so this call returns the table and cannot
  // yield null.
  if (context_ != nullptr) {
    std::string ignored;
    loadLlvm(&ignored)->dispose(context_);
  }
}

bool LlvmDisassembler::open(const std::string& triple, const std::string& features,
                            std::vector<std::string>* unknown, std::string* error) {
  const LlvmFunctions* llvm = loadLlvm(error);
  if (llvm == nullptr) return false;
  // LLVM names each feature it does not know on standard error.
  const std::string messages = capturingStderr([&] {
    // The empty string names no CPU, so the features come from the list. The null arguments leave
    // out the symbol callbacks, so operands are printed as plain numbers.
    context_ = llvm->create(triple.c_str(), "", features.c_str(), nullptr, 0, nullptr, nullptr);
  });
  if (context_ == nullptr) {
    *error = std::string(KXC_LLVM_SONAME) + " has no disassembler for " + triple;
    return false;
  }
  *unknown = unknownFeatures(messages);
  return true;
}

size_t LlvmDisassembler::decode(const uint8_t* bytes, size_t size, uint64_t pc, char* text,
                                size_t textSize) {
  // The C interface takes a pointer to non-const bytes, hence the cast.
  return loadLlvm(nullptr)->decode(context_, const_cast<uint8_t*>(bytes), size, pc, text, textSize);
}

}  // namespace kxc_tools
