#!/usr/bin/env python3
"""Prints where a test run's time went, from the JUnit files that ctest --output-junit writes.

    test-times.py LABEL=FILE.xml [LABEL=FILE.xml ...]

For each file: the total of its test times and each test suite's total (the part of a
GoogleTest name before its last dot; a plain ctest test is a suite of its own), slowest first;
then the ten slowest tests of all the files together. A missing or unreadable file is named and
passed over, so that the report never hides the tests' own verdict.
"""
import sys
import xml.etree.ElementTree as ElementTree


def suite_of(name):
    return name.rsplit(".", 1)[0] if "." in name else name


def main(arguments):
    everything = []
    for argument in arguments:
        label, _, path = argument.partition("=")
        try:
            cases = ElementTree.parse(path).getroot().iter("testcase")
            # ctest names a parameterised test with its parameter after "  # ": the name alone.
            times = [(case.get("name", "?").split("  # ")[0], float(case.get("time", "0") or 0), case.get("status", ""))
                     for case in cases]
        except (OSError, ElementTree.ParseError, ValueError) as error:
            print(f"{label}: no test times ({error})")
            continue
        suites = {}
        for name, seconds, _ in times:
            total, count = suites.get(suite_of(name), (0.0, 0))
            suites[suite_of(name)] = (total + seconds, count + 1)
        print(f"{label}: {len(times)} tests, {sum(t for _, t, _ in times):.1f} s of test time in {len(suites)} suites")
        for suite, (total, count) in sorted(suites.items(), key=lambda item: -item[1][0]):
            print(f"  {total:8.1f} s  {count:4d}  {suite}")
        everything += [(label, name, seconds, status) for name, seconds, status in times]
    print("The ten slowest tests:")
    for label, name, seconds, status in sorted(everything, key=lambda item: -item[2])[:10]:
        print(f"  {seconds:8.1f} s  {label}: {name}" + ("" if status in ("run", "") else f" ({status})"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
