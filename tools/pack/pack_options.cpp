/*
 * Turns the command line into a PackOptions. One pass over the arguments takes each option's
 * value, attached or following, and stops at the first bad one; what is required or excludes
 * something else is checked after the loop, when all arguments have been seen. The checks here
 * concern form only: stack sizes stay text and no file is opened.
 */
#include "pack/pack_options.h"

#include "common/quoted.h"
#include "support/exe_flag_names.h"
#include "support/options_once.h"

namespace kxc_tools {

const char kPackUsage[] =
    "usage: kxc-pack IN.o -o OUT.kx.elf --stacks SPU,VCU,VPU\n"
    "                (--signature TEXT | --signature-from-debug-info) [--strict]\n"
    "                [--entry NAME]\n"
    "                [--flags NAME,NAME|0xHEX] [--version-code 0xHEX] [--heap BYTES]\n"
    "                [--map-data FILE] [--map-rodata FILE] [--memory-map FILE]\n"
    "                [--isa PROFILE]\n"
    "\n"
    "Turns a compiler's RISC-V ELF (ELF32 or ELF64, relocatable or linked) into a\n"
    "kernel that the kernel compiler library imports, then imports the result to\n"
    "check it. Sections of these names that IN.o already has are replaced.\n"
    "\n"
    "  -o FILE              the kernel to write (nothing is written on failure);\n"
    "                       a device or FIFO is written in place (-o /dev/null\n"
    "                       checks only), anything else is replaced at once\n"
    "  --stacks S,V,P       SPU, VCU and VPU stack sizes in bytes (decimal), written\n"
    "                       to .qova.stack.rv, .qova.stack.vcu and .qova.stack.vpu\n"
    "  --signature TEXT     the argument signature, e.g. f32p,f32p,u32,f32, written\n"
    "                       to .qova.kernel.info\n"
    "  --signature-from-debug-info\n"
    "                       derive the signature from the entry function's\n"
    "                       parameters in the debug information (-g)\n"
    "  --entry NAME         the entry function, warned about when not at offset 0\n"
    "                       of .text (default: e_entry's function in a linked\n"
    "                       file, else the global function at offset 0 of .text)\n"
    "  --strict             make every warning a refusal (a --signature that the\n"
    "                       debug information contradicts among them); notes stay\n"
    "                       notes\n"
    "  --flags LIST|0xHEX   exe-info flags: names without KX_EXFB_ (HAS_ASYNC_COPY,\n"
    "                       HAS_EDMA, ...) or a hex word; written as tags 122 and 123\n"
    "                       of .riscv.attributes\n"
    "  --version-code 0xHEX the version code, tag 121 (0x2000000 is binary version\n"
    "                       1; 0x2001000, 0x2002000, 0x2002010, 0x2500000 are 2)\n"
    "  --heap BYTES         a .heap section (NOBITS) of that size\n"
    "  --map-data FILE      the bytes of .qova.map.data\n"
    "  --map-rodata FILE    the bytes of .qova.map.rodata\n"
    "  --memory-map FILE    the device's memory map that a linked kernel's addresses\n"
    "                       must fit (default: the reference map; see the README)\n"
    "  --isa PROFILE        the SPU's ISA, an arch string such as rv32imac: each\n"
    "                       extension, width or float ABI of the kernel that it\n"
    "                       lacks is a warning\n"
    "  --help               show this text\n"
    "  --NAME=VALUE         the same as --NAME VALUE (--signature= is no arguments)\n"
    "\n"
    "IN.o and the map files are read once (a pipe or /dev/stdin will do), up to\n"
    "4 GiB - 1 bytes each.\n"
    "\n"
    "Exit status: 0 when the kernel was written and imports as asked, 1 when an\n"
    "input cannot be read or a value is refused by the library's own checks, or\n"
    "standard output cannot be written, 2 for a usage error.\n";

namespace {

// Takes digits alone, without sign, space or prefix. The largest 64-bit value has 20 digits, so
// longer text is refused even when it is only leading zeros.
std::optional<uint64_t> decimal(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Asked before the multiplication, because unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits, as the limit is then that same number; a digit 6
    // lowers the limit by one and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// On false, o may be partly filled and must not be used. Fields whose options are absent are not
// touched, so o has to come in with its defaults; an input name already set would count as a first
// file.
bool parsePackOptions(int argc, char** argv, PackOptions& o, std::string* error) {
  bool haveStacks = false;
  OptionsOnce once;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // --NAME=VALUE is --NAME VALUE, and the one way a build tool that drops
    // empty arguments can give an empty signature.
    std::optional<std::string> attached;
    const size_t equals = arg.find('=');
    // Splits at the first equals sign, so the value may hold others. Arguments without two dashes
    // stay whole: -o=x ends as an unknown option, and k=1.o is an input file.
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      attached = arg.substr(equals + 1);
      arg.resize(equals);
    }
    // Refuses a value attached to an option that takes none, such as --strict=1. The message uses
    // argv[i] because arg has been cut. A new long option with a value belongs both in this list
    // and in takesValue.
    if (attached &&
        !(arg == "--entry" || arg == "--stacks" || arg == "--signature" || arg == "--flags" ||
          arg == "--version-code" || arg == "--heap" || arg == "--map-data" ||
          arg == "--map-rodata" || arg == "--memory-map" || arg == "--isa")) {
      *error = "unknown option " + kx_compiler::escaped(argv[i]);
      return false;
    }
    // Returns before the checks for required options, so --help works alone. A bad argument ahead
    // of it is still reported; those after it are not looked at.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    }
    // These do not go through once: repeating one just sets the same flag again.
    if (arg == "--signature-from-debug-info" || arg == "--strict") {
      (arg == "--strict" ? o.strict : o.signatureFromDebugInfo) = true;
      continue;
    }
    const bool takesValue = arg == "--entry" || arg == "-o" || arg == "--stacks" ||
                            arg == "--signature" || arg == "--flags" || arg == "--version-code" ||
                            arg == "--heap" || arg == "--map-data" || arg == "--map-rodata" ||
                            arg == "--memory-map" || arg == "--isa";
    if (takesValue) {
      // The next argument is the value whatever it looks like, so --entry --strict asks for a
      // function named --strict. An attached value counts as given even when empty.
      if (!attached && i + 1 == argc) {
        *error = arg + " needs a value";
        return false;
      }
      const std::string value = attached ? *attached : argv[++i];
      // Here arg is the bare name, so --heap=1 and --heap 1 are the same option to once.
      if (std::string twice = once.repeated(arg); !twice.empty()) return (*error = twice, false);
      if (arg == "--entry") {
        if (value.empty()) return (*error = "--entry needs a name", false);
        o.entry = value;
      } else if (arg == "-o") {
        if (value.empty()) return (*error = "-o needs a file name", false);
        // Not standard output, as some tools take it: a file named "-".
        if (value == "-")
          return (*error =
                      "-o -: a file named \"-\" is not meant; give -o /dev/stdout for "
                      "standard output or -o ./- for that file",
                  false);
        o.output = value;
      } else if (arg == "--stacks") {
        // The second search runs only if the first found a comma, because npos + 1 wraps to 0 and
        // would search from the start. For 1024,2048,512 a is 4 and b is 9.
        size_t a = value.find(','), b = a == std::string::npos ? a : value.find(',', a + 1);
        // With no comma or just one, b is npos; the second search refuses a third comma.
        if (b == std::string::npos || value.find(',', b + 1) != std::string::npos)
          return (*error = "--stacks takes three sizes, SPU,VCU,VPU", false);
        o.stacks[0] = value.substr(0, a);
        o.stacks[1] = value.substr(a + 1, b - a - 1);
        o.stacks[2] = value.substr(b + 1);
        // A flag of its own, since the value ",," leaves three empty texts that look like an
        // option not given.
        haveStacks = true;
      } else if (arg == "--signature") {
        // May be empty, for a kernel without arguments; that the optional is set tells the checks
        // after the loop that the option was given.
        o.signature = value;
      } else if (arg == "--flags") {
        std::string why;
        o.flags = parseExeFlags(value, &why);
        if (!o.flags) return (*error = "--flags: " + why, false);
      } else if (arg == "--version-code") {
        o.versionCode = parseHexWord(value);
        if (!o.versionCode) return (*error = "--version-code takes a hex number 0x...", false);
      } else if (arg == "--isa") {
        std::string why;
        o.isa = parseIsaProfile(value, &why);
        if (!o.isa)
          return (*error = "--isa " + kx_compiler::quoted(value.data(), value.size()) +
                           " is no arch string: " + why,
                  false);
      } else if (arg == "--heap") {
        o.heap = decimal(value);
        // Tests the optional, not the number, so --heap 0 is accepted.
        if (!o.heap) return (*error = "--heap takes a decimal number of bytes", false);
      } else if (value.empty()) {
        // Only the three file options get this far. The last branch takes whatever is not
        // --map-data as --map-rodata, so a new option needs its own branch above this one.
        return (*error = arg + " needs a file name", false);
      } else if (arg == "--memory-map") {
        o.memoryMap = value;
      } else {
        (arg == "--map-data" ? o.mapData : o.mapRodata) = value;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + kx_compiler::escaped(arg);
      return false;
    } else if (arg.empty()) {
      *error = "the input file name is empty";
      return false;
    } else if (o.input.empty()) {
      // An empty o.input means no file yet, which is why an empty name is refused above. A lone
      // "-" also lands here, as the option test wants more than one character.
      o.input = arg;
    } else {
      *error = "more than one input file given";
      return false;
    }
  }
  if (o.input.empty()) return (*error = "no input file given", false);
  if (o.output.empty()) return (*error = "no output file given (-o FILE)", false);
  if (!haveStacks) return (*error = "--stacks SPU,VCU,VPU is required", false);
  // Together with the next check this leaves exactly one source for the signature.
  if (o.signature && o.signatureFromDebugInfo)
    return (*error = "--signature and --signature-from-debug-info exclude each other", false);
  if (!o.signature && !o.signatureFromDebugInfo)
    return (*error = "--signature TEXT or --signature-from-debug-info is required", false);
  return true;
}

}  // namespace kxc_tools
