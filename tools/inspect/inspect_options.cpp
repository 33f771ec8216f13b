/*
 * Turns the command line into an InspectOptions, or into one error message and false. A single
 * pass over the arguments fills the options and stops at the first bad one. Rules about which
 * options go together are checked only after the pass, so the order in which they are typed does
 * not matter. Failing returns use a comma expression that sets *error and yields false, so error
 * must not be null.
 */
#include "inspect/inspect_options.h"

#include "common/quoted.h"
#include "riscv_arch.h"
#include "support/options_once.h"

namespace kxc_tools {

// The exit statuses promised at the end are the ones inspectKernel and readLists return, so a
// change to either side has to be made in both.
const char kInspectUsage[] =
    "usage: kxc-inspect [--json] [--memory-map FILE] [--save-list FILE] [KERNEL_FILE]\n"
    "       kxc-inspect --check [--json] [--memory-map FILE] [--entry NAME] [--isa PROFILE]\n"
    "                   KERNEL_FILE\n"
    "       kxc-inspect [--json] --read-list FILE\n"
    "       kxc-inspect --disassemble [--mattr=+m,+c,...] [--json] [KERNEL_FILE]\n"
    "\n"
    "Imports KERNEL_FILE (a kernel ELF image) with the kernel compiler library\n"
    "and prints the LinkOut it makes: buffer sizes, stack sizes with margins,\n"
    "local footprint, async-copy reserve and the argument signature, then the\n"
    "kernel's exe-info flags, binary version and RISC-V attributes. Without\n"
    "KERNEL_FILE it inspects the sample kernel built into the tool.\n"
    "\n"
    "  --check           print the verdict (\"ok\" or the check that refused the\n"
    "                    kernel), then any warnings, one per line\n"
    "  --json            print the report as one JSON object (see the README)\n"
    "  --save-list FILE  also write the kernel's compile-out list to FILE as a\n"
    "                    serialized stream\n"
    "  --read-list FILE  read the serialized stream in FILE and print every\n"
    "                    compile-out list in it\n"
    "  --entry NAME      the kernel's entry function, whose parameters in the\n"
    "                    debug information (-g) --check and --json compare with\n"
    "                    the signature, warned about when not at offset 0 of\n"
    "                    .text (default: e_entry's function in a linked file, else\n"
    "                    the global function at offset 0 of .text)\n"
    "  --memory-map FILE check where the kernel is linked for the buffers against\n"
    "                    the device's memory map in FILE (default: the reference\n"
    "                    map; the README gives the format)\n"
    "  --isa PROFILE     with --check or --json: the SPU's ISA, an arch string\n"
    "                    such as rv32imac; each extension, width or float ABI of\n"
    "                    the kernel that it lacks is a warning\n"
    "  --disassemble     print the import's verdict, then the instruction buffer\n"
    "                    (.text) decoded for the SPU, as objdump -dr does\n"
    "  --mattr=LIST      with --disassemble: decode with these extensions (+m,+c)\n"
    "                    instead of the kernel's Tag_RISCV_arch\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read or is refused,\n"
    "2 for a usage error or when --disassemble finds no disassembler.\n";

bool parseInspectOptions(int argc, char** argv, InspectOptions& o, std::string* error) {
  OptionsOnce once;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Returns at once: arguments after --help are not looked at and the combination checks below
    // are skipped, so help works even beside options that conflict.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    }
    // Cuts at the first '=', so "--isa rv32imac" and "--isa=rv32imac" both give "--isa" and count
    // as the same option when repeated. Without an '=' the whole argument is the name.
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--entry" || name == "--memory-map" || name == "--isa" || name == "--save-list" ||
        name == "--read-list" || name == "--mattr")
      if (std::string twice = once.repeated(name); !twice.empty()) return (*error = twice, false);
    if (arg == "--entry") {
      // The first test guards the second: argv[i + 1] is read only when another argument exists.
      // The value is taken as it stands, even if it begins with a dash.
      if (i + 1 == argc || argv[i + 1][0] == '\0') return (*error = "--entry needs a name", false);
      o.entry = argv[++i];
    } else if (arg == "--memory-map") {
      if (i + 1 == argc || argv[i + 1][0] == '\0')
        return (*error = "--memory-map needs a file name", false);
      o.memoryMap = argv[++i];
    } else if (arg == "--isa" || arg.compare(0, 6, "--isa=") == 0) {
      if (arg == "--isa" && i + 1 == argc) return (*error = "--isa needs a profile", false);
      // Taking the value from the next argument also advances i, so the loop does not see it again
      // as a kernel file name. The 6 is the length of "--isa=".
      const std::string value = arg == "--isa" ? argv[++i] : arg.substr(6);
      std::string why;
      // An empty result means the profile was refused, and why then completes the message.
      o.isa = parseIsaProfile(value, &why);
      if (!o.isa)
        return (*error = "--isa " + kx_compiler::quoted(value.data(), value.size()) +
                         " is no arch string: " + why,
                false);
    } else if (arg == "--save-list" || arg == "--read-list") {
      // These two accept only the separate form; "--save-list=FILE" matches no branch here and
      // ends as an unknown option.
      if (i + 1 == argc) return (*error = arg + " needs a file name", false);
      const std::string value = argv[++i];
      if (value.empty()) return (*error = arg + " needs a file name, not an empty one", false);
      (arg == "--save-list" ? o.saveList : o.readList) = value;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--disassemble") {
      o.disassemble = true;
    } else if (arg == "--mattr" || arg.compare(0, 8, "--mattr=") == 0) {
      if (arg == "--mattr" && i + 1 == argc)
        return (*error = "--mattr needs a feature list", false);
      // The 8 is the length of "--mattr=", so "--mattr=+m,+c" leaves "+m,+c". The list is checked
      // here, before LLVM is given it.
      o.mattr = arg == "--mattr" ? argv[++i] : arg.substr(8);
      if (!isFeatureList(*o.mattr))
        return (*error = "--mattr takes features as +m,+c,-a, not \"" +
                         kx_compiler::escaped(*o.mattr) + "\"",
                false);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short for this branch and is taken as a kernel file name.
      return (*error = "unknown option " + kx_compiler::escaped(arg), false);
    } else if (arg.empty()) {
      return (*error = "the kernel file name is empty", false);
    } else if (!o.kernelFile) {
      o.kernelFile = arg;
    } else {
      return (*error = "more than one kernel file given", false);
    }
  }
  // --json is the one output option that goes with --read-list; the checks here turn the others
  // away.
  if (o.readList && (o.kernelFile || o.saveList || o.check))
    return (*error = "--read-list takes no kernel file, --save-list or --check", false);
  if (o.readList && o.memoryMap) return (*error = "--read-list takes no --memory-map", false);
  if (o.readList && o.disassemble) return (*error = "--read-list takes no --disassemble", false);
  if (o.mattr && !o.disassemble) return (*error = "--mattr needs --disassemble", false);
  // --json alone would satisfy the first half even with --read-list, which has no kernel to
  // compare, so that case is tested separately.
  if (o.isa && ((!o.check && !o.json) || o.readList))
    return (*error = "--isa needs --check or --json, and a kernel", false);
  // Without this, --check would fall back to the embedded sample, as the plain report does when no
  // file is named.
  if (o.check && !o.kernelFile && !o.readList)
    return (*error = "--check needs a kernel file", false);
  return true;
}

}  // namespace kxc_tools
