// The report of a run, as text lines and as one JSON document.
#ifndef KXC_RUN_RUN_REPORT_H
#define KXC_RUN_RUN_REPORT_H

#include <string>
#include <vector>

#include "run/kernel_elf_facts.h"
#include "run/run_engine.h"

namespace kxc_run {

struct ReportInput {
  int status = 0;
  std::string statusWord;  // "returned", "stopped", "limit", "refused", "usage"
  std::string message;
  std::vector<std::string> misfits;        // placement warnings (under --force)
  std::vector<std::string> entryWarnings;  // the entry's name and place, as kxc-inspect warns
  const KernelElfFacts* facts = nullptr;   // null when the file did not read
  const RunInput* input = nullptr;         // null when nothing ran
  const Placement* placement = nullptr;
  const RunOutcome* outcome = nullptr;
  std::vector<ArgumentWord> signature;
};

std::string reportText(const ReportInput& r);
std::string reportJson(const ReportInput& r);

}  // namespace kxc_run

#endif
