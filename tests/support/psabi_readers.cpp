/*
 * Runs three readelf programs on a RISC-V ELF file and gathers what they print, together with the
 * first problem met. A bare section is first wrapped in a temporary ELF image, which then takes
 * the same path as a file. Each output goes through run, for exit status and standard error, and
 * then through checkPrinted, for marks of a bad reading. The problem string is shared by all these
 * steps and written only while empty, so later readers still run but cannot replace an earlier
 * report.
 */
#include "psabi_readers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "elf_image.h"

namespace kxc_test {

namespace {

std::string slurp(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs command on path; the output, or a problem in *problem.
std::string run(const std::string& command, const std::string& path, std::string* problem) {
  // Standard error goes to a file beside the input, because popen carries standard output alone
  // and the two must be judged apart.
  const std::string errors = path + ".stderr";
  const std::string line = command + " '" + path + "' 2>'" + errors + "'";
  std::string out;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0 && problem->empty())
      *problem = command + " exited with status " + std::to_string(status) + ":\n" + out;
  } else if (problem->empty()) {
    *problem = "cannot run " + command;
  }
  // Read even after exit status 0: a reader that succeeds but complains still counts as a problem.
  const std::string err = slurp(errors);
  std::remove(errors.c_str());
  if (!err.empty() && problem->empty()) *problem = command + " says:\n" + err;
  return out;
}

void checkPrinted(const std::string& reader, const std::string& out, std::string* problem) {
  if (!problem->empty()) return;
  for (const char* bad : {"<corrupt", "[...]", "invalid", "warning", "Warning"})
    if (out.find(bad) != std::string::npos) {
      *problem = reader + " prints \"" + bad + "\":\n" + out;
      return;
    }
  const std::string unknown = "Tag_unknown_";
  // The number after the prefix decides: Tag_unknown_5 is a problem, Tag_unknown_40 is passed over
  // and the search goes on.
  for (size_t at = out.find(unknown); at != std::string::npos; at = out.find(unknown, at + 1)) {
    if (std::strtoull(out.c_str() + at + unknown.size(), nullptr, 10) < 32) {
      *problem = reader + " prints an unknown tag below 32:\n" + out;
      return;
    }
  }
}

// The text after "KEY: " when line is (blanks and) that key, else false.
bool field(const std::string& line, const std::string& key, std::string* value) {
  // For "  Tag: 5" and the key Tag, start is 2, the four characters "Tag:" match, and the value
  // begins after the blank, giving "5". The colon in the comparison keeps a longer key such as
  // TagName from matching.
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line.compare(start, key.size() + 1, key + ":") != 0)
    return false;
  const size_t text = start + key.size() + 1;
  *value = line.size() > text && line[text] == ' ' ? line.substr(text + 1) : line.substr(text);
  return true;
}

std::vector<PrintedAttribute> llvmAttributes(const std::string& out) {
  std::vector<PrintedAttribute> list;
  std::istringstream lines(out);
  std::string line;
  bool inFile = false;
  while (std::getline(lines, line)) {
    std::string value;
    if (line.find("FileAttributes {") != std::string::npos) inFile = true;
    if (!inFile) continue;
    // Only a Tag of digits opens an attribute; the next Value line fills it in. A Value before the
    // first such tag is dropped.
    if (field(line, "Tag", &value) && !value.empty() &&
        value.find_first_not_of("0123456789") == std::string::npos)
      list.emplace_back(std::stoull(value), "");
    else if (!list.empty() && field(line, "Value", &value))
      list.back().second = value;
  }
  return list;
}

}  // namespace

PsabiReadout readFileWithPsabiReaders(const std::string& path) {
  PsabiReadout r;
  r.binutils = run(KXC_READELF " -A", path, &r.problem);
  checkPrinted("readelf -A", r.binutils, &r.problem);
  // This output is only checked; the readout does not carry it.
  const std::string cross = run(KXC_RISCV_READELF " -A", path, &r.problem);
  checkPrinted("riscv64-unknown-elf-readelf -A", cross, &r.problem);
  r.llvm = run(KXC_LLVM_READELF " --arch-specific", path, &r.problem);
  checkPrinted("llvm-readelf --arch-specific", r.llvm, &r.problem);
  r.attributes = llvmAttributes(r.llvm);
  return r;
}

PsabiReadout readWithPsabiReaders(const std::vector<uint8_t>& section) {
  // A writable array, since mkstemp puts the chosen name in place of the X's.
  char path[] = "/tmp/kxc-psabi-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return PsabiReadout{"cannot make a temporary file", {}, {}, {}};
  const Bytes image = ElfImage().section(".riscv.attributes", section, 0x70000003).build();
  // A short write counts as a failure too, so the readers never run on a truncated image.
  const bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  close(fd);
  PsabiReadout r = written ? readFileWithPsabiReaders(path)
                           : PsabiReadout{"cannot write a temporary file", {}, {}, {}};
  std::remove(path);
  return r;
}

}  // namespace kxc_test
