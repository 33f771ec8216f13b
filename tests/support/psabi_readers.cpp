#include "psabi_readers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "elf_image.h"

namespace kxc_test {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs command on path; the output, or a problem in *problem.
std::string run(const std::string& command, const std::string& path, std::string* problem) {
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
  const std::string err = slurp(errors);
  std::remove(errors.c_str());
  if (!err.empty() && problem->empty()) *problem = command + " says:\n" + err;
  return out;
}

void checkPrinted(const std::string& reader, const std::string& out, std::string* problem) {
  static const std::regex bad(
      "<corrupt|\\[\\.\\.\\.\\]|Tag_unknown_([0-9]|[12][0-9]|3[01]):|invalid|[Ww]arning");
  std::smatch m;
  if (problem->empty() && std::regex_search(out, m, bad))
    *problem = reader + " prints \"" + m.str() + "\":\n" + out;
}

std::vector<PrintedAttribute> llvmAttributes(const std::string& out) {
  std::vector<PrintedAttribute> list;
  std::istringstream lines(out);
  std::string line;
  static const std::regex tag("^ *Tag: ([0-9]+)$");
  static const std::regex value("^ *Value: ?(.*)$");
  bool inFile = false;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.find("FileAttributes {") != std::string::npos) inFile = true;
    if (!inFile) continue;
    if (std::regex_match(line, m, tag))
      list.emplace_back(std::stoull(m[1]), "");
    else if (!list.empty() && std::regex_match(line, m, value))
      list.back().second = m[1];
  }
  return list;
}

}  // namespace

PsabiReadout readFileWithPsabiReaders(const std::string& path) {
  PsabiReadout r;
  r.binutils = run(KXC_READELF " -A", path, &r.problem);
  checkPrinted("readelf -A", r.binutils, &r.problem);
  const std::string cross = run(KXC_RISCV_READELF " -A", path, &r.problem);
  checkPrinted("riscv64-unknown-elf-readelf -A", cross, &r.problem);
  r.llvm = run(KXC_LLVM_READELF " --arch-specific", path, &r.problem);
  checkPrinted("llvm-readelf --arch-specific", r.llvm, &r.problem);
  r.attributes = llvmAttributes(r.llvm);
  return r;
}

PsabiReadout readWithPsabiReaders(const std::vector<uint8_t>& section) {
  char path[] = "/tmp/kxc-psabi-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return PsabiReadout{"cannot make a temporary file", {}, {}, {}};
  const Bytes image = ElfImage().section(".riscv.attributes", section, 0x70000003).build();
  const bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  close(fd);
  PsabiReadout r = written ? readFileWithPsabiReaders(path)
                           : PsabiReadout{"cannot write a temporary file", {}, {}, {}};
  std::remove(path);
  return r;
}

}  // namespace kxc_test
