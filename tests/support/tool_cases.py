"""One case, one result: the tool cases of a case file, each run on its own.

A case file registers its cases, then hands its command line to main():

    import tool_cases
    from tool_cases import case, fail, expect

    @case
    def refused_kernel_says_why():            # ctest entry PREFIX.refused_kernel_says_why
        p = run(INSPECT, ...)
        expect(p.returncode == 1, "exit status", p.stderr)

    for name, args in TABLE:                 # one case per row of a table
        tool_cases.add(name, check_row, args)

    if __name__ == "__main__":
        tool_cases.main(globals(), "INSPECT DATA")

    case_file.py --list                      names, one a line (read at configure time)
    case_file.py --case NAME --work DIR INSPECT_PATH DATA_DIR
                                             runs one case; each positional argument
                                             becomes the module global of its name, WORK
                                             a fresh folder of the case's own

CMake registers every listed name as a ctest entry (kxc_tool_cases() in
cmake/KxcTestPrograms.cmake), so a case fails, is timed and re-runs alone.
A failure prints what was expected and the outputs given; exit status 1.
Skip() ends a case as skipped (exit status 77).
"""
import os
import re
import shutil
import sys
import traceback
import unittest

SKIPPED = 77
_NAME = re.compile(r"^[a-z0-9_.-]+$")
_cases = {}


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def fail(why, *outputs):
    """Ends the case as failed, with the outputs that show why."""
    raise Failure("\n".join([why] + [o if isinstance(o, str) else repr(o) for o in outputs if o]))


def expect(condition, why, *outputs):
    if not condition:
        fail(why, *outputs)
    return condition


def add(name, function, *args, **kwargs):
    """Registers function(*args, **kwargs) as the case NAME (a row of a table)."""
    if not _NAME.match(name):
        raise ValueError(f"case name {name!r}: use a-z, 0-9, '_', '.', '-'")
    if name in _cases:
        raise ValueError(f"case {name!r} is registered twice")
    _cases[name] = lambda: function(*args, **kwargs)


def case(function):
    """Decorator: the function is a case named after it (a leading case_ dropped)."""
    name = function.__name__
    add(name[5:] if name.startswith("case_") else name, function)
    return function


def add_unittest(prefix, test_class):
    """Each test_ method of a unittest.TestCase class as the case PREFIX.METHOD (its
    subtests all run, and all their failures are shown)."""
    for method in sorted(m for m in dir(test_class) if m.startswith("test_")):
        add(f"{prefix}.{method[5:]}", _run_unittest, test_class, method)


def _run_unittest(test_class, method):
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2)
    result = runner.run(test_class(method))
    if result.skipped and result.wasSuccessful() and not result.testsRun - len(result.skipped):
        raise Skip(result.skipped[0][1])
    if not result.wasSuccessful():
        raise Failure(f"{len(result.failures) + len(result.errors)} failed (above)")


def names():
    return list(_cases)


def main(module_globals, parameters=""):
    """Lists the cases, or runs the one named by --case with the file's parameters:
    a space-separated list of the module globals the positional arguments set."""
    args = sys.argv[1:]
    if args == ["--list"]:
        print("\n".join(_cases))
        return
    wanted, work = None, None
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--case" and args:
            wanted = args.pop(0)
        elif option == "--work" and args:
            work = args.pop(0)
        else:
            sys.exit(f"usage: {sys.argv[0]} --list | --case NAME [--work DIR] {parameters}")
    params = parameters.split()
    if wanted not in _cases or len(args) < len(params):
        sys.exit(f"usage: {sys.argv[0]} --list | --case NAME [--work DIR] {parameters}"
                 + ("" if wanted in _cases else f"\nno case {wanted!r}"))
    for name, value in zip(params, args):
        module_globals[name] = value
    module_globals["EXTRA_ARGS"] = args[len(params):]
    if work is not None:
        folder = os.path.join(work, wanted)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        module_globals["WORK"] = folder
    try:
        _cases[wanted]()
    except Skip as skip:
        print(f"skipped: {skip}")
        sys.exit(SKIPPED)
    except Failure as failure:
        print(f"FAILED {wanted}: {failure}")
        sys.exit(1)
    except Exception:  # a case that breaks fails with its traceback
        traceback.print_exc(file=sys.stdout)
        print(f"FAILED {wanted}: raised")
        sys.exit(1)
    print(f"ok {wanted}")
