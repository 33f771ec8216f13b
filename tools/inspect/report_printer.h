// kxc-inspect's one dumper over two printers: what a LinkOut and a
// CompileOut hold is walked once (dumpLinkOut, dumpCompileOut) and each
// printer spells it its way, the text report as aligned rows and the JSON
// report as keys, so a field added to the dumper appears in both.
#ifndef KXC_TOOLS_INSPECT_REPORT_PRINTER_H
#define KXC_TOOLS_INSPECT_REPORT_PRINTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "entry_symbols.h"
#include "kx_compiler.h"
#include "placement/kernel_placement.h"
#include "support/json_writer.h"

namespace kxc_tools {

class ReportPrinter {
 public:
  virtual ~ReportPrinter() = default;
  // A group of fields: "LinkOut" in the text, "linkout": {...} in JSON.
  virtual void beginGroup(const char* title, const char* key) = 0;
  virtual void endGroup() = 0;
  // A size in bytes: its row's label in the text, its key in JSON.
  virtual void byteField(const char* label, const char* key, uint64_t bytes) = 0;
  // A text, or none (null): "none" in the text.
  virtual void textField(const char* label, const char* key, const std::string* text) = 0;
  // A message the tools composed, its names already escaped: as it is.
  virtual void messageField(const char* label, const char* key, const std::string* text) = 0;
  // An offset, or none: hex in the text, a number in JSON.
  virtual void offsetField(const char* label, const char* key, std::optional<uint64_t> offset) = 0;
  // Names, and how many more there are (KEY_omitted in JSON).
  virtual void namesField(const char* label, const char* key, const std::vector<std::string>& names,
                          size_t omitted) = 0;
  // The functions of a CompileOut, each with its arguments.
  virtual void beginFunctions() = 0;
  virtual void beginFunction(uint32_t index, const char* name, uint32_t argumentCount) = 0;
  virtual void argument(uint32_t index, ArgTypeCode code) = 0;
  virtual void endFunction() = 0;
  virtual void endFunctions(uint32_t functionCount) = 0;
  // Where the kernel is linked for each buffer ("linked for: ..."), or, for
  // a relocatable object, "not linked"; then each misfit in brief (the
  // warnings give the whole message).
  virtual void linkedFor(const KernelPlacement& placement) = 0;
  virtual void beginMisfits() = 0;
  virtual void misfit(const PlacementMisfit& misfit) = 0;
  virtual void endMisfits() = 0;
};

// Rows as the text report lays them out, each line after indent.
class TextReportPrinter : public ReportPrinter {
 public:
  TextReportPrinter(std::ostream& out, std::string indent)
      : out_(out), indent_(std::move(indent)) {}
  void beginGroup(const char* title, const char* key) override;
  void endGroup() override {}
  void byteField(const char* label, const char* key, uint64_t bytes) override;
  void textField(const char* label, const char* key, const std::string* text) override;
  void messageField(const char* label, const char* key, const std::string* text) override;
  void offsetField(const char* label, const char* key, std::optional<uint64_t> offset) override;
  void namesField(const char* label, const char* key, const std::vector<std::string>& names,
                  size_t omitted) override;
  void beginFunctions() override {}
  void beginFunction(uint32_t index, const char* name, uint32_t argumentCount) override;
  void argument(uint32_t index, ArgTypeCode code) override;
  void endFunction() override {}
  void endFunctions(uint32_t functionCount) override;
  void linkedFor(const KernelPlacement& placement) override;
  void beginMisfits() override {}
  void misfit(const PlacementMisfit& misfit) override;
  void endMisfits() override {}

 private:
  std::ostream& out_;
  std::string indent_;
};

// Keys and values of the JSON report (format 1).
class JsonReportPrinter : public ReportPrinter {
 public:
  explicit JsonReportPrinter(JsonWriter& j) : j_(j) {}
  void beginGroup(const char* title, const char* key) override;
  void endGroup() override;
  void byteField(const char* label, const char* key, uint64_t bytes) override;
  void textField(const char* label, const char* key, const std::string* text) override;
  void messageField(const char* label, const char* key, const std::string* text) override;
  void offsetField(const char* label, const char* key, std::optional<uint64_t> offset) override;
  void namesField(const char* label, const char* key, const std::vector<std::string>& names,
                  size_t omitted) override;
  void beginFunctions() override;
  void beginFunction(uint32_t index, const char* name, uint32_t argumentCount) override;
  void argument(uint32_t index, ArgTypeCode code) override;
  void endFunction() override;
  void endFunctions(uint32_t functionCount) override;
  void linkedFor(const KernelPlacement& placement) override;
  void beginMisfits() override;
  void misfit(const PlacementMisfit& misfit) override;
  void endMisfits() override;
  // The arguments alone, as "signature" holds them: [{"index", ...}, ...].
  void beginArguments();
  void endArguments();

 private:
  JsonWriter& j_;
};

// The LinkOut's buffer sizes, stacks with margins, footprint and reserve.
void dumpLinkOut(ReportPrinter& p, const LinkOut* linkOut);

// The entry function: its name, how it was chosen, where it is, its other
// names.
void dumpEntry(ReportPrinter& p, const EntryChoice& entry);

// Every function of a CompileOut with its arguments.
void dumpCompileOut(ReportPrinter& p, const CompileOut* out);

// Where the kernel is linked for the buffers, and its misfits.
void dumpPlacement(ReportPrinter& p, const KernelPlacement& placement);

// The arguments of a function.
void dumpArguments(ReportPrinter& p, const ArgTypeCode* codes, uint32_t count);

}  // namespace kxc_tools

#endif
