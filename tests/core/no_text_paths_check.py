#!/usr/bin/env python3
"""Compiles small sources with src/core/no_text_paths.h in front, as the build compiles the
installer's own code, and checks which forms of turning text into a path are refused.

    no_text_paths_check.py SOURCE_DIR HOST_CXX [WINDOWS_CXX]

HOST_CXX is the Linux build's g++; WINDOWS_CXX, when given, the mingw-w64 g++ of the Windows
build. Each case is compiled with -fsyntax-only; a refused form must fail to compile, an accepted
one must compile. Prints one line per case and compiler, then "N passed, N failed".
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

PRELUDE = """
#include <filesystem>
#include <string>
#include <string_view>
#include "core/path_text.h"
namespace fs = std::filesystem;
"""

# (name, source, refused by: "both" | "windows" | "none")
CASES = [
    ("constructed from a std::string", "fs::path f(const std::string& s) { return fs::path(s); }", "both"),
    ("initialised from a std::string", "fs::path f(const std::string& s) { fs::path p = s; return p; }", "both"),
    ("std::string appended with /", "fs::path f(const fs::path& d, const std::string& s) { return d / s; }", "both"),
    ("std::string appended with /=", "void f(fs::path& d, const std::string& s) { d /= s; }", "both"),
    ("std::string assigned", "void f(fs::path& d, const std::string& s) { d.assign(s); }", "both"),
    ("std::string handed to a path parameter",
     "void g(const fs::path&); void f(const std::string& s) { g(s); }", "both"),
    ("the window's folder text, trimmed (a returned std::string)",
     "std::string trim(const std::string&); fs::path f(const std::string& t) { return fs::path(trim(t)); }",
     "windows"),
    ("constructed from a std::string_view", "fs::path f(std::string_view s) { return fs::path(s); }", "windows"),
    ("std::string_view appended with /",
     "fs::path f(const fs::path& d, std::string_view s) { return d / s; }", "windows"),
    ("std::string concatenated with +=", "void f(fs::path& d, const std::string& s) { d += s; }", "windows"),
    ("a std::string's c_str() constructed", "fs::path f(const std::string& s) { return fs::path(s.c_str()); }",
     "windows"),
    ("a std::string's data() appended with /",
     "fs::path f(const fs::path& d, std::string& s) { return d / s.data(); }", "both"),
    ("the c_str() of a sum appended with /=",
     "void f(fs::path& p, const std::string& a, const std::string& b) { p /= (a + b).c_str(); }", "both"),
    ("a std::string's c_str() assigned", "void f(fs::path& p, const std::string& s) { p = s.c_str(); }", "windows"),
    ("a std::string's c_str() concatenated with +=",
     "void f(fs::path& p, const std::string& s) { p += s.c_str(); }", "windows"),
    ("a char pointer handed to a path parameter",
     "void g(const fs::path&); void f(const char* s) { g(s); }", "both"),
    ("a QString's UTF-8 bytes (QByteArray::constData) constructed",
     "struct QByteArray { const char* constData() const; };"
     " fs::path f(const QByteArray& b) { return fs::path(b.constData()); }", "windows"),
    ("a QString's UTF-8 bytes (QByteArray::constData) appended with /",
     "struct QByteArray { const char* constData() const; };"
     " fs::path f(const fs::path& d, const QByteArray& b) { return d / b.constData(); }", "both"),
    ("a range of std::string iterators", "fs::path f(const std::string& s) { return fs::path(s.begin(), s.end()); }",
     "both"),
    ("a range of char pointers", "fs::path f(const char* a, const char* b) { return fs::path(a, b); }", "both"),
    ("a range of std::string iterators appended",
     "void f(fs::path& p, std::string& s) { p.append(s.begin(), s.end()); }", "both"),
    ("a range of std::string iterators assigned",
     "void f(fs::path& p, const std::string& s) { p.assign(s.cbegin(), s.cend()); }", "both"),
    ("literals assigned, appended and concatenated",
     'fs::path f() { fs::path p; p = "a"; p /= "b"; p += ".txt"; return fs::path("c") / p; }', "none"),
    ("wide text, as a string, a pointer and a range",
     "fs::path f(const std::wstring& s) { return fs::path(s) / s.c_str() / fs::path(s.begin(), s.end()); }", "none"),
    ("path_from_utf8 of a std::string",
     "fs::path f(const std::string& s) { return vorpa::path_from_utf8(s); }", "none"),
    ("path_from_utf8 appended with /",
     "fs::path f(const fs::path& d, std::string_view s) { return d / vorpa::path_from_utf8(s); }", "none"),
    ("string literals", 'fs::path f(const fs::path& d) { return d / "Programs" / "Vorpa"; }', "none"),
    ("a path's own string type", "fs::path f(fs::path::string_type s) { return fs::path(std::move(s)); }", "none"),
]


def prelude_header(cxx, source_dir, folder):
    """The guard and the prelude as one header, precompiled once for this compiler: every case then
    reads <filesystem> from it instead of parsing it again. Without its precompiled form (a
    compiler that cannot make one) the compiler reads the header as text, with the same result."""
    header = os.path.join(folder, "prelude.h")
    with open(header, "w", encoding="utf-8") as out:
        out.write('#include "core/no_text_paths.h"\n' + PRELUDE)
    subprocess.run([cxx, "-std=c++20", "-I", source_dir + "/src", "-x", "c++-header", header, "-o", header + ".gch"],
                   capture_output=True, text=True)
    return header


def compiles(cxx, source_dir, prelude, source):
    command = [cxx, "-std=c++20", "-fsyntax-only", "-I", source_dir + "/src", "-include", prelude, "-x", "c++", "-"]
    done = subprocess.run(command, input=source + "\n", capture_output=True, text=True)
    return done.returncode == 0, done.stderr


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir = sys.argv[1]
    compilers = [("linux", sys.argv[2])]
    if len(sys.argv) > 3 and sys.argv[3]:
        compilers.append(("windows", sys.argv[3]))
    else:
        print("note: no mingw-w64 g++ given; the Windows build's forms are not checked")
    runs = [(build, cxx, name, source, refused_by) for build, cxx in compilers for name, source, refused_by in CASES
            if refused_by != "windows" or build == "windows"]  # accepted on Linux: std::string is native there
    with tempfile.TemporaryDirectory() as folder:
        preludes = {}
        for build, cxx in compilers:
            os.mkdir(os.path.join(folder, build))
            preludes[build] = prelude_header(cxx, source_dir, os.path.join(folder, build))
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
            results = list(pool.map(lambda run: compiles(run[1], source_dir, preludes[run[0]], run[3]), runs))
    passed = failed = 0
    for (build, _, name, _, refused_by), (ok, errors) in zip(runs, results):
        want_refused = refused_by in ("both", build)
        good = ok != want_refused
        verdict = "refused" if not ok else "accepted"
        print(f"{'ok  ' if good else 'FAIL'} [{build}] {name}: {verdict}")
        if not good and not ok:
            print("\n".join("    " + line for line in errors.splitlines()[:6]))
        passed += good
        failed += not good
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
