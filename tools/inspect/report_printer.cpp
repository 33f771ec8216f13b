/*
 * Walks the library's link and compile results, the entry choice and the placement, and hands each
 * value to a ReportPrinter, which writes it as an indented text row or as JSON. The dump functions
 * fix the order of the fields and pair the begin and end calls; the JSON printer needs that
 * pairing to close what it opened. A group writes its own JSON key, but the function and argument
 * arrays do not, so the caller must have put the writer where an array may start.
 */
#include "inspect/report_printer.h"

#include <iomanip>
#include <sstream>

#include "bounded_names.h"
#include "common/kernel_sections.h"
#include "common/quoted.h"
#include "support/text_forms.h"
#include "support/type_words.h"

namespace kxc_tools {

// Stacks, footprint and reserve come from one LinkOutInfo, the other sizes from a getter each.
// Only sizes are passed on, so no buffer contents reach the report.
void dumpLinkOut(ReportPrinter& p, const LinkOut* linkOut) {
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, linkOut);
  p.beginGroup("LinkOut", "linkout");
  p.byteField("instruction buffer", "instruction_bytes", kxGetLinkOutInstrBuf(linkOut).size);
  p.byteField("constant pool", "constant_pool_bytes", kxGetLinkOutConstPool(linkOut).size);
  p.byteField("local image", "local_image_bytes", kxGetLinkOutLocal(linkOut).size);
  p.byteField("ELF image", "elf_bytes", kxGetLinkOutELFSize(linkOut));
  p.byteField("SPU stack (margin)", "spu_stack_bytes", info.spuStackSize);
  p.byteField("VCU stack (margin)", "vcu_stack_bytes", info.vcuStackSize);
  p.byteField("VPU stack (margin)", "vpu_stack_bytes", info.vpuStackSize);
  p.byteField("local footprint", "local_footprint_bytes", info.localFootprint);
  p.byteField("async-copy reserve", "async_copy_reserve_bytes", info.asyncCopyReserve);
  p.endGroup();
}

void dumpArguments(ReportPrinter& p, const ArgTypeCode* codes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) p.argument(k, codes[k]);
}

// The count goes to endFunctions so that the text printer can say there were none. The arguments
// are dumped between beginFunction and endFunction because JSON nests them in that function's
// array.
void dumpCompileOut(ReportPrinter& p, const CompileOut* out) {
  CompileOutInfo info;
  kxGetCompileOutInfo(&info, out);
  p.beginFunctions();
  for (uint32_t f = 0; f < info.funcCount; ++f) {
    FuncOutInfo func;
    kxGetFuncOutInfo(&func, info.funcs, f);
    p.beginFunction(f, func.name, func.argCount);
    dumpArguments(p, func.argTypes, func.argCount);
    p.endFunction();
  }
  p.endFunctions(info.funcCount);
}

void dumpPlacement(ReportPrinter& p, const KernelPlacement& placement) {
  p.beginGroup("Placement", "placement");
  p.linkedFor(placement);
  p.beginMisfits();
  for (const PlacementMisfit& m : placement.misfits) p.misfit(m);
  p.endMisfits();
  p.endGroup();
}

void dumpEntry(ReportPrinter& p, const EntryChoice& entry) {
  p.beginGroup("Entry", "entry");
  // When no entry was found, the reason takes the place of how it was chosen, and the function's
  // name is none.
  const std::string chosenBy = entry.found ? describeEntryChoice(entry) : entry.whyNone;
  p.textField("function", "function", entry.found ? &entry.name : nullptr);
  p.messageField("chosen by", "chosen_by", &chosenBy);
  p.offsetField("offset in .text", "text_offset", entry.textOffset);
  static const std::string kText = kx_compiler::kTextSection;
  // A present textOffset means .text, even when the offset is 0, since the optional is tested and
  // not its value. Without an offset the recorded section name is used, and an empty name becomes
  // none.
  const std::string* section = entry.textOffset        ? &kText
                               : entry.section.empty() ? nullptr
                                                       : &entry.section;
  p.textField("in section", "section", section);
  p.namesField("also named", "aliases", entry.aliases, entry.aliasesOmitted);
  p.endGroup();
}

void TextReportPrinter::beginGroup(const char* title, const char*) { out_ << title << '\n'; }

void TextReportPrinter::byteField(const char* label, const char*, uint64_t bytes) {
  // The width lasts for one output only, so it pads the label alone: the 18 characters of
  // "instruction buffer" get 4 spaces. std::left does last, so std::right puts the alignment back
  // for later output.
  out_ << indent_ << std::left << std::setw(22) << label << std::right << byteCount(bytes) << '\n';
}

void TextReportPrinter::textField(const char* label, const char*, const std::string* text) {
  out_ << indent_ << std::left << std::setw(22) << label << std::right
       << (text ? kx_compiler::escaped(*text) : "none") << '\n';
}

void TextReportPrinter::messageField(const char* label, const char*, const std::string* text) {
  out_ << indent_ << std::left << std::setw(22) << label << std::right << (text ? *text : "none")
       << '\n';
}

void TextReportPrinter::offsetField(const char* label, const char*,
                                    std::optional<uint64_t> offset) {
  // std::hex would stay set on out_ and turn later numbers hexadecimal, so the value is formatted
  // in a stream of its own: 4096 becomes 0x1000.
  std::ostringstream value;
  if (offset)
    value << "0x" << std::hex << *offset;
  else
    value << "none";
  out_ << indent_ << std::left << std::setw(22) << label << std::right << value.str() << '\n';
}

void TextReportPrinter::namesField(const char* label, const char*,
                                   const std::vector<std::string>& names, size_t omitted) {
  out_ << indent_ << std::left << std::setw(22) << label << std::right
       << (names.empty() ? "none" : joinedNames(names, omitted)) << '\n';
}

void TextReportPrinter::beginFunction(uint32_t index, const char* name, uint32_t argumentCount) {
  out_ << indent_ << "function " << index << " (" << kx_compiler::escaped(name)
       << "): " << argumentCount << (argumentCount == 1 ? " argument\n" : " arguments\n");
}

void TextReportPrinter::argument(uint32_t index, ArgTypeCode code) {
  ArgOutInfo arg;
  // The code is passed as an array of one, hence the 0; index is only the number shown in the row.
  kxGetArgOutInfo(&arg, &code, 0);
  out_ << indent_ << "  arg " << index << "  " << hexWord(arg.typeCode) << "  "
       << typeWordOf(arg.typeCode) << "  " << byteCount(kxGetTySize(arg.typeCode)) << '\n';
}

void TextReportPrinter::endFunctions(uint32_t functionCount) {
  if (functionCount == 0) out_ << indent_ << "no functions\n";
}

void TextReportPrinter::linkedFor(const KernelPlacement& placement) {
  out_ << indent_ << (placement.linked ? "linked for: " : "") << placement.linkedFor() << '\n';
}

void TextReportPrinter::misfit(const PlacementMisfit& m) {
  out_ << indent_ << "misfit: " << m.section << " at " << hexText(m.address) << ", needs "
       << hexText(m.needed) << '\n';
}

void JsonReportPrinter::beginGroup(const char*, const char* key) { j_.key(key).beginObject(); }

void JsonReportPrinter::endGroup() { j_.endObject(); }

void JsonReportPrinter::byteField(const char*, const char* key, uint64_t bytes) {
  j_.key(key).value(bytes);
}

void JsonReportPrinter::textField(const char*, const char* key, const std::string* text) {
  j_.key(key);
  if (text)
    j_.value(*text);
  else
    j_.null();
}

// Escaping is what sets a message apart from a text in the text report. Here both go to the writer
// unchanged, so one path serves them.
void JsonReportPrinter::messageField(const char* label, const char* key, const std::string* text) {
  textField(label, key, text);
}

void JsonReportPrinter::offsetField(const char*, const char* key, std::optional<uint64_t> offset) {
  j_.key(key);
  if (offset)
    j_.value(*offset);
  else
    j_.null();
}

void JsonReportPrinter::namesField(const char*, const char* key,
                                   const std::vector<std::string>& names, size_t omitted) {
  // No names give an empty array, not null, and the count left out follows even when it is 0: the
  // key aliases is joined by aliases_omitted.
  j_.key(key).beginArray();
  for (const std::string& n : names) j_.value(n);
  j_.endArray().key(std::string(key) + "_omitted").value(uint64_t{omitted});
}

void JsonReportPrinter::beginFunctions() { j_.beginArray(); }

// Leaves the function object and its arguments array open for the argument calls; endFunction
// closes the array first, then the object.
void JsonReportPrinter::beginFunction(uint32_t, const char* name, uint32_t) {
  j_.beginObject().key("name").value(name).key("arguments").beginArray();
}

void JsonReportPrinter::argument(uint32_t index, ArgTypeCode code) {
  j_.beginObject()
      .key("index")
      .value(uint64_t{index})
      .key("code")
      .hex(code)
      .key("type")
      .value(typeWordOf(code))
      .key("size")
      .value(uint64_t{kxGetTySize(code)})
      .endObject();
}

void JsonReportPrinter::endFunction() { j_.endArray().endObject(); }

void JsonReportPrinter::endFunctions(uint32_t) { j_.endArray(); }

// Opens the array alone, so that dumpArguments can fill it without a function object around it.
void JsonReportPrinter::beginArguments() { j_.beginArray(); }

void JsonReportPrinter::endArguments() { j_.endArray(); }

// Both keys are written in either case, so linked_for is null for a kernel that is not linked.
// Inside the object each of the three addresses can be null by itself. Addresses are hex strings
// here, where offsetField writes numbers.
void JsonReportPrinter::linkedFor(const KernelPlacement& placement) {
  j_.key("linked").value(placement.linked);
  auto base = [&](const char* key, const std::optional<uint64_t>& address) {
    j_.key(key);
    if (address)
      j_.value(hexText(*address));
    else
      j_.null();
  };
  j_.key("linked_for");
  if (!placement.linked) {
    j_.null();
  } else {
    j_.beginObject();
    base("instructions", placement.instructions);
    base("constants", placement.constants);
    base("local", placement.local);
    j_.endObject();
  }
}

void JsonReportPrinter::beginMisfits() { j_.key("misfits").beginArray(); }

void JsonReportPrinter::endMisfits() { j_.endArray(); }

void JsonReportPrinter::misfit(const PlacementMisfit& m) {
  j_.beginObject()
      .key("section")
      .value(m.section)
      .key("address")
      .value(hexText(m.address))
      .key("needed")
      .value(hexText(m.needed))
      .key("message")
      .value(m.message)
      .endObject();
}

}  // namespace kxc_tools
