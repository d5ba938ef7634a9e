#!/usr/bin/env python3
"""Writes the full Unicode case-mapping table (upper and lower) as a C++ include file.

Simple mappings come from UnicodeData.txt, the unconditional multi-character ones from
SpecialCasing.txt (entries with a condition list are language or context rules and are skipped,
as a path comparison must not depend on the user's language)."""
import sys

def parse_unicode_data(path):
    upper, lower = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            if fields[12]:
                upper[cp] = [int(fields[12], 16)]
            if fields[13]:
                lower[cp] = [int(fields[13], 16)]
    return upper, lower

def parse_special_casing(path, upper, lower):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            # code; lower; title; upper; (condition_list;)?
            if len(fields) >= 5 and fields[4]:
                continue
            cp = int(fields[0], 16)
            lo = [int(x, 16) for x in fields[1].split()]
            up = [int(x, 16) for x in fields[3].split()]
            if lo != [cp]:
                lower[cp] = lo
            else:
                lower.pop(cp, None) if lower.get(cp) == [cp] else None
            if up != [cp]:
                upper[cp] = up

def emit(name, table, out):
    out.write(f"static constexpr CaseEntry {name}[] = {{\n")
    for cp in sorted(table):
        m = table[cp] + [0] * (3 - len(table[cp]))
        out.write(f"    {{0x{cp:X}, {len(table[cp])}, {{0x{m[0]:X}, 0x{m[1]:X}, 0x{m[2]:X}}}}},\n")
    out.write("};\n")

def main():
    data_dir, out_path = sys.argv[1], sys.argv[2]
    upper, lower = parse_unicode_data(f"{data_dir}/UnicodeData.txt")
    parse_special_casing(f"{data_dir}/SpecialCasing.txt", upper, lower)
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("// Generated from the Unicode character database; do not edit.\n")
        emit("kUpperTable", upper, out)
        emit("kLowerTable", lower, out)

if __name__ == "__main__":
    main()
