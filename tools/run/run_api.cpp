// The runner library's C interface: import, check the placement, parse the
// arguments, run, report.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/kernel_sections.h"
#include "debug_info/entry_symbols.h"
#include "facts/riscv_attributes.h"
#include "kx_compiler.h"
#include "kxc_run.h"
#include "memory_map/memory_map.h"
#include "placement/kernel_placement.h"
#include "run/instruction_kind.h"
#include "run/kernel_elf_facts.h"
#include "run/run_arguments.h"
#include "run/run_engine.h"
#include "run/run_report.h"
#include "support/text_forms.h"

// Holds the outcome of one kxcRunKernel call and owns what the accessors hand out. report points
// at the facts, input, placement and outcome beside it, and buffers point into
// outcome.argumentBytes, so the object stays where it was allocated and those members must not
// change once the run is over. A fresh result counts as refused until finish in runChecked sets
// the status.
struct KxcRunResult {
  int32_t status = KXC_RUN_REFUSED;
  std::string message;
  uint64_t instructions = 0;
  uint64_t registers[64] = {};
  uint64_t stackUsed = 0;
  std::vector<KxcRunBuffer> buffers;
  // What the report is made of; the report itself is written when first
  // asked for, so a caller that wants only the text never pays for the
  // JSON of a large buffer.
  kxc_run::ReportInput report;
  kxc_run::KernelElfFacts facts;
  kxc_run::RunInput input;
  kxc_run::Placement placement;
  kxc_run::RunOutcome outcome;
  // Mutable because the report getters take a const result and fill the text or JSON on first use;
  // each format has its own flag, so one can fail while the other is written.
  mutable std::once_flag textOnce, jsonOnce;
  mutable std::string text, json;
  mutable bool textFailed = false, jsonFailed = false;
};

namespace {

using namespace kxc_run;
using namespace kxc_tools;

// Frees the LinkOut on each way out of runChecked, early refusals and exceptions included.
struct LinkOutCloser {
  LinkOut* linkOut = nullptr;
  ~LinkOutCloser() { kxFreeLinkOut(&linkOut); }
};

// The words are indexed by status, so they must stay in the numeric order of the KXC_RUN_ codes,
// and a new code needs a word here.
const char* statusWord(int32_t status) {
  static const char* const words[] = {"returned", "stopped", "limit", "refused", "usage"};
  return words[status];
}

// Where the linked sections must sit for the buffers the LinkOut hands over
// to land where the kernel's absolute addresses expect them: the entry at
// offset 0, then the tools' placement check against the map in force.
std::vector<std::string> placementMisfits(const KernelFile& file, const KernelElfFacts& f,
                                          const kxc_map::MemoryMap& m) {
  std::vector<std::string> misfits;
  const SectionPlace* text = f.section(kx_compiler::kTextSection);
  // The entry is compared by address, not by symbol: .text at 0x1000 with e_entry 0x1040 is a
  // misfit 0x40 into the section. Without a .text section this test is skipped.
  if (text != nullptr && f.entry != text->address)
    misfits.push_back("the entry (e_entry " + hexText(f.entry) + ") is at .text+" +
                      hexText(f.entry - text->address) +
                      ", but the SPU starts at offset 0: put it first, as examples/kernel.ld does "
                      "(compiled with -ffunction-sections, the entry is .text.kernel_entry)");
  for (const PlacementMisfit& misfit : checkPlacement(file, m, localLayoutOf(file)).misfits)
    misfits.push_back("section " + misfit.section + " " + misfit.message);
  return misfits;
}

// Whether the model read every section's name and bytes: what a damaged
// file does not give.
bool readsWhole(const KernelFile& file, uint64_t size) {
  for (const FileSection& s : file.sections) {
    if (s.type == SHT_NULL) continue;
    // The offset is tested before the subtraction, so size - s.offset cannot wrap: in a 100-byte
    // file, offset 90 with size 20 fails because 20 is above 10. SHT_NOBITS sections occupy no
    // file bytes, so their range is not tested.
    if (s.name.empty() || (s.type != SHT_NOBITS && (s.offset > size || s.size > size - s.offset)))
      return false;
  }
  return file.find(kx_compiler::kTextSection) != nullptr;
}

// Works in stages, each of which can end the job through finish: options, import, facts and
// signature, arguments, placement, run. The order decides which problem is reported when several
// apply, for instance a wrong argument before a misfit. kxcRunKernel has already checked the
// pointers; allocation failures leave as exceptions for it to catch.
KxcRunResult* runChecked(const uint8_t* image, uint64_t size, uint32_t argCount,
                         const char* const* argTexts, const KxcRunOptions* options) {
  std::unique_ptr<KxcRunResult> result(new KxcRunResult);
  ReportInput& report = result->report;
  KernelElfFacts& facts = result->facts;
  RunInput& input = result->input;
  Placement& placement = result->placement;
  RunOutcome& outcome = result->outcome;
  // Records the status in the result and the report, then gives up the unique_ptr's ownership.
  // result is null afterwards, so each use must return at once; the references above stay valid
  // because the object itself remains.
  auto finish = [&](int32_t status, const std::string& message) {
    result->status = status;
    report.status = status;
    report.statusWord = statusWord(status);
    report.message = message;
    result->message = message;
    return result.release();
  };
  if (options != nullptr && options->maxInstructions != 0)
    input.maxInstructions = options->maxInstructions;
  input.map = kxc_map::referenceMap();
  if (options != nullptr && options->memoryMapText != nullptr) {
    std::string error;
    if (!kxc_map::parseMemoryMap(options->memoryMapText, input.map, error))
      return finish(KXC_RUN_USAGE,
                    std::string("memory map ") +
                        (options->memoryMapName ? echoed(options->memoryMapName) : "") +
                        (options->memoryMapName ? ", " : "") + error);
  }
  std::string error;
  // The size comes first, so that a file under 4 bytes is refused without reading past its end.
  if (size < 4 || image[0] != 0x7f || image[1] != 'E' || image[2] != 'L' || image[3] != 'F')
    return finish(KXC_RUN_REFUSED, "the file does not read as a kernel: not an ELF file");
  const char* const relocatable =
      "a relocatable object, whose addresses are not yet set: link it first "
      "(with examples/kernel.ld)";
  LinkOutCloser linkOut;
  if (size > UINT32_MAX || _kxCreateKernelWithBinary(image, size, &linkOut.linkOut) != 1) {
    // The model is read here only to word the refusal better; whatever it finds, the kernel stays
    // refused.
    const std::optional<KernelFile> peek = readKernelFile(image, size);
    if (peek && peek->type == ET_REL) return finish(KXC_RUN_REFUSED, relocatable);
    // A linked file not yet packed: the most common reason, named, when the
    // file reads whole (a damaged kernel lacks its sections' names too).
    if (peek && readsWhole(*peek, size)) {
      std::string missing;
      for (const char* name : {kx_compiler::kSpuStackSection, kx_compiler::kSignatureSection})
        if (peek->find(name) == nullptr)
          missing += (missing.empty() ? "" : " and ") + std::string(name);
      if (!missing.empty())
        return finish(KXC_RUN_REFUSED, "no packed kernel: it has no " + missing +
                                           " (make one with kxc-pack FILE -o K.kx.elf --stacks "
                                           "S,V,P --signature ...)");
    }
    return finish(
        KXC_RUN_REFUSED,
        "the library does not import it (kxc-inspect says why; it fails too when memory runs out)");
  }
  // The library read the header and the section table: when the model
  // cannot, libelf ran out of memory (it says no more).
  const std::optional<KernelFile> file = readKernelFile(image, size);
  // kxcRunKernel turns this into a null result, its answer to running out of memory.
  if (!file) throw std::bad_alloc();
  // The library takes any machine; the emulator runs RISC-V only.
  if (file->machine != EM_RISCV)
    return finish(KXC_RUN_REFUSED, "the file is for machine " + std::to_string(file->machine) +
                                       " (e_machine), not RISC-V (243): no kernel for the SPU");
  takeKernelElfFacts(*file, facts);
  report.facts = &facts;
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, linkOut.linkOut);
  const BufferRef code = kxGetLinkOutInstrBuf(linkOut.linkOut);
  const BufferRef pool = kxGetLinkOutConstPool(linkOut.linkOut);
  const BufferRef local = kxGetLinkOutLocal(linkOut.linkOut);
  input.xlen = facts.xlen;
  input.floatAbi = facts.floatAbi;
  // What the attributes say of the floating-point unit (a hard-float ABI
  // has one whatever they say).
  const FileSection* attributes = file->contents(kx_compiler::kAttributesSection);
  if (attributes != nullptr && attributes->bytes != nullptr) {
    const RiscvAttributeReading reading =
        readRiscvAttributes(attributes->bytes, attributes->byteCount);
    // When the architecture tag occurs more than once, the last string wins; without one, arch
    // stays empty.
    for (const RiscvAttribute& a : reading.attributes)
      if (a.tag == kx_compiler::Tag_RISCV_arch && a.isString) input.arch = a.text;
  }
  // The unit counts as off only when the file names its architecture, that names no float
  // extension, and the ABI is soft: rv32imac with a soft ABI turns it off, while a missing arch
  // string leaves it on.
  input.floatUnitOff =
      !input.arch.empty() && input.floatAbi == FloatAbi::kSoft && !archHasFloat(input.arch);
  // Copied, because linkOut is freed when this function returns while input lives on inside the
  // result.
  input.instructions.assign(code.ptr, code.ptr + code.size);
  input.constants.assign(pool.ptr, pool.ptr + pool.size);
  input.localImage.assign(local.ptr, local.ptr + local.size);
  // Widened before adding, so the sum is taken in 64 bits; the next line keeps the area at least
  // as large as the image that goes into it.
  input.localBytes = uint64_t{info.localFootprint} + info.asyncCopyReserve;
  if (input.localBytes < input.localImage.size()) input.localBytes = input.localImage.size();
  input.stackBytes = info.spuStackSize;
  CompileOutInfo outInfo;
  kxGetCompileOutInfo(&outInfo, kxGetBinaryCompileOut(linkOut.linkOut));
  FuncOutInfo func;
  kxGetFuncOutInfo(&func, outInfo.funcs, 0);
  for (uint32_t i = 0; i < func.argCount; ++i)
    report.signature.push_back(describeCode(func.argTypes[i]));
  // Refused with its signature known, so that the report says what it holds.
  if (facts.relocatable) return finish(KXC_RUN_REFUSED, relocatable);
  if (input.instructions.empty()) return finish(KXC_RUN_REFUSED, "the kernel has no instructions");

  std::string words;
  for (size_t i = 0; i < report.signature.size(); ++i)
    words += (i ? "," : "") + report.signature[i].word;
  if (argCount != report.signature.size())
    return finish(KXC_RUN_USAGE, "the signature has " + std::to_string(report.signature.size()) +
                                     " word" + (report.signature.size() == 1 ? "" : "s") +
                                     (words.empty() ? "" : " (" + words + ")") + ", and " +
                                     std::to_string(argCount) + " argument" +
                                     (argCount == 1 ? " was" : "s were") + " given");
  for (uint32_t i = 0; i < argCount; ++i) {
    // A fresh Argument each time, since parseArgument appends list elements to its bytes.
    Argument a;
    if (!parseArgument(i, report.signature[i], argTexts[i], a, error))
      return finish(KXC_RUN_USAGE, error);
    input.arguments.push_back(std::move(a));
  }
  // Computed even with force, so that a forced run still reports its misfits.
  report.misfits = placementMisfits(*file, facts, input.map);
  // What the SPU starts in when it is no kernel_entry (the misfits above say
  // when e_entry is not where it starts).
  const SectionPlace* textSection = facts.section(kx_compiler::kTextSection);
  if (textSection != nullptr && facts.entry == textSection->address)
    if (const EntryChoice entry = chooseEntry(*file, std::nullopt); !entry.problem.empty())
      report.entryWarnings.push_back("section .text: " + entry.problem);
  const bool force = options != nullptr && options->force != 0;
  if (!report.misfits.empty() && !force)
    return finish(KXC_RUN_REFUSED, std::to_string(report.misfits.size()) + " misfit" +
                                       (report.misfits.size() == 1 ? "" : "s") +
                                       " with the memory map in force; nothing ran (--force "
                                       "runs it anyway)");
  if (!placeBuffers(input, placement, error)) return finish(KXC_RUN_REFUSED, error);
  const InstructionText text = disassemblyOf(*file, input.arch);
  input.instructionText = &text;
  const bool ran = runKernel(input, placement, outcome, error);
  // text is a local, while input stays in the result: the pointer is cleared before either return
  // so that none is left dangling.
  input.instructionText = nullptr;
  if (!ran) return finish(KXC_RUN_REFUSED, error);
  // These three pointers are set only once a run has taken place; a refusal above leaves the
  // report without them.
  report.input = &input;
  report.placement = &placement;
  report.outcome = &outcome;
  result->instructions = outcome.instructions;
  for (int r = 0; r < 64; ++r) result->registers[r] = outcome.registers[r];
  result->stackUsed = outcome.stackUsed;
  for (const PlacedBuffer& b : placement.buffers) {
    // Only buffers in the arguments region are handed to the caller. The data pointer borrows from
    // outcome.argumentBytes, so it is valid until kxcRunFree.
    if (b.region != kxc_map::Region::kArguments) continue;
    result->buffers.push_back({static_cast<uint32_t>(b.argument), static_cast<uint32_t>(b.size),
                               b.start,
                               outcome.argumentBytes[static_cast<size_t>(b.argument)].data()});
  }
  const int32_t status = outcome.end == RunEnd::kReturned ? KXC_RUN_RETURNED
                         : outcome.end == RunEnd::kLimit  ? KXC_RUN_LIMIT
                                                          : KXC_RUN_STOPPED;
  return finish(status, outcome.message);
}

}  // namespace

extern "C" KxcRunResult* kxcRunKernel(const void* image, uint64_t size, uint32_t argCount,
                                      const char* const* argTexts, const KxcRunOptions* options) {
  // Null inputs give a null result, with no message; a usage error or refusal found later comes
  // back as a result that explains itself.
  if (image == nullptr || (argCount > 0 && argTexts == nullptr)) return nullptr;
  for (uint32_t i = 0; i < argCount; ++i)
    if (argTexts[i] == nullptr) return nullptr;
  KxcRunResult* result = nullptr;
  // No C++ exception may cross the C interface, so everything thrown below ends here.
  try {
    result = runChecked(static_cast<const uint8_t*>(image), size, argCount, argTexts, options);
  } catch (...) {
    // Out of memory (or a container's length error): no result; what was
    // made is released by its owners on the way out.
    return nullptr;
  }
  return result;
}

extern "C" void kxcRunFree(KxcRunResult** location) {
  if (location == nullptr) return;
  // Clearing the caller's pointer makes a second call do nothing, as deleting null has no effect.
  // The report texts, message and buffer data handed out earlier die with the result.
  delete *location;
  *location = nullptr;
}

extern "C" int32_t kxcRunStatus(const KxcRunResult* r) { return r->status; }
extern "C" const char* kxcRunMessage(const KxcRunResult* r) { return r->message.c_str(); }
// Writes a report once; when memory runs out, a fixed one says so.
static const char* reportOnce(std::once_flag& once, std::string& out, bool& failed,
                              std::string (*write)(const kxc_run::ReportInput&),
                              const kxc_run::ReportInput& report, const char* fallback) {
  // The flag lets one thread write while others wait. The exception is caught inside the callback,
  // since call_once would otherwise treat the attempt as not made and run it again on the next
  // call; as it is, a failure lasts.
  std::call_once(once, [&] {
    try {
      out = write(report);
    } catch (...) {
      failed = true;
    }
  });
  // After the first call out is not written again, so the pointer stays good until the result is
  // freed.
  return failed ? fallback : out.c_str();
}

extern "C" const char* kxcRunReportText(const KxcRunResult* r) {
  return reportOnce(r->textOnce, r->text, r->textFailed, kxc_run::reportText, r->report,
                    "out of memory: the report could not be written\n");
}
extern "C" const char* kxcRunReportJson(const KxcRunResult* r) {
  return reportOnce(r->jsonOnce, r->json, r->jsonFailed, kxc_run::reportJson, r->report,
                    "{\"tool\": \"kxc-run\", \"format\": 1, \"status\": \"refused\", "
                    "\"message\": \"out of memory: the report could not be written\", "
                    "\"signature\": [], \"warnings\": [], \"run\": null}\n");
}
extern "C" uint64_t kxcRunInstructions(const KxcRunResult* r) { return r->instructions; }
extern "C" uint64_t kxcRunRegister(const KxcRunResult* r, uint32_t number) {
  return number < 64 ? r->registers[number] : 0;
}
extern "C" uint64_t kxcRunStackUsed(const KxcRunResult* r) { return r->stackUsed; }
extern "C" uint32_t kxcRunBufferCount(const KxcRunResult* r) {
  return static_cast<uint32_t>(r->buffers.size());
}
extern "C" int32_t kxcRunGetBuffer(KxcRunBuffer* buffer, const KxcRunResult* r, uint64_t index) {
  // Past the end the buffer is zeroed as well as 0 returned, so the caller sees no leftover
  // contents.
  if (index >= r->buffers.size()) {
    *buffer = KxcRunBuffer{0, 0, 0, nullptr};
    return 0;
  }
  *buffer = r->buffers[index];
  return 1;
}
