// kxc-run: runs a kernel's SPU code with arguments and reports what it did;
// a thin command line over libqova_kxc_run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "kxc_run.h"

namespace {

const char kUsage[] =
    "usage: kxc-run KERNEL.kx.elf [ARG...] [--json] [--max-instructions N]\n"
    "               [--memory-map FILE] [--force] [--dump DIR]\n"
    "  one ARG per signature word: a number (decimal, 0x hex, a decimal fraction for f32),\n"
    "  or for a pointer @FILE, TYPE:V,V,... (u32:1,2,3) or zero:BYTES\n";

bool readFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

// Writes a buffer whole beside its final name, then renames it there.
bool writeDump(const std::string& dir, const KxcRunBuffer& b, std::string& error) {
  const std::string name = dir + "/arg" + std::to_string(b.argIndex) + ".bin";
  std::string temp = dir + "/.arg" + std::to_string(b.argIndex) + ".bin.XXXXXX";
  std::vector<char> path(temp.begin(), temp.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < b.size) {
    const ssize_t n = write(fd, b.data + done, b.size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == b.size && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0 || !ok || rename(path.data(), name.c_str()) != 0) {
    error = name + ": " + std::strerror(ok ? errno : saved);
    unlink(path.data());
    return false;
  }
  return true;
}

int usage(const std::string& message) {
  std::cerr << "kxc-run: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernelPath, mapPath, dumpDir;
  std::vector<std::string> args;
  bool json = false, options = true;
  KxcRunOptions opts{};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--json") {
      json = true;
    } else if (options && a == "--force") {
      opts.force = 1;
    } else if (options && a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (options && (a == "--max-instructions" || a == "--memory-map" || a == "--dump")) {
      const char* v = value(a.c_str());
      if (v == nullptr) return usage(a + " needs a value");
      if (a == "--memory-map") mapPath = v;
      if (a == "--dump") dumpDir = v;
      if (a == "--max-instructions") {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(v, &end, 10);
        if (*v < '0' || *v > '9' || *end != '\0' || errno != 0 || n == 0)
          return usage(std::string("--max-instructions ") + v + ": not a count above 0");
        opts.maxInstructions = n;
      }
    } else if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return usage("unknown option " + a);
    } else if (kernelPath.empty()) {
      kernelPath = a;
    } else {
      args.push_back(a);
    }
  }
  if (kernelPath.empty()) return usage("no kernel given");
  std::string image, mapText, error;
  if (!readFile(kernelPath, image, error)) {
    std::cerr << "kxc-run: " << error << "\n";
    return 1;
  }
  if (!mapPath.empty()) {
    if (!readFile(mapPath, mapText, error)) return usage(error);
    opts.memoryMapText = mapText.c_str();
    opts.memoryMapName = mapPath.c_str();
  }
  std::vector<const char*> texts;
  for (const std::string& a : args) texts.push_back(a.c_str());
  KxcRunResult* result = kxcRunKernel(image.data(), image.size(),
                                      static_cast<uint32_t>(texts.size()), texts.data(), &opts);
  if (result == nullptr) {
    std::cerr << "kxc-run: out of memory\n";
    return 1;
  }
  const int32_t status = kxcRunStatus(result);
  if (json) {
    std::cout << kxcRunReportJson(result);
  } else if (status == KXC_RUN_USAGE || status == KXC_RUN_REFUSED) {
    std::cerr << kxcRunReportText(result);
    if (status == KXC_RUN_USAGE) std::cerr << kUsage;
  } else {
    std::cout << kxcRunReportText(result);
  }
  int code = status == KXC_RUN_RETURNED ? 0 : status == KXC_RUN_USAGE ? 2 : 1;
  if (!dumpDir.empty() &&
      (status == KXC_RUN_RETURNED || status == KXC_RUN_STOPPED || status == KXC_RUN_LIMIT)) {
    for (uint32_t i = 0; i < kxcRunBufferCount(result); ++i) {
      KxcRunBuffer b;
      kxcRunGetBuffer(&b, result, i);
      if (!writeDump(dumpDir, b, error)) {
        std::cerr << "kxc-run: --dump " << error << "\n";
        code = 1;
      }
    }
  }
  kxcRunFree(&result);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "kxc-run: cannot write the report\n";
    return 1;
  }
  return code;
}
