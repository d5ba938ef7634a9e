#!/usr/bin/env bash
# The material shipped for relinking VorpaSetup.exe with another Qt links it again: the archive,
# unpacked into an empty folder, and its relink.sh against a Qt kit give a program of the release
# build's very size that imports only Windows' own DLLs.
#   relink_test.sh ARCHIVE KIT PROGRAM OBJDUMP CHECK_IMPORTS_SCRIPT
set -euo pipefail
archive=$1 kit=$2 program=$3 objdump=$4 check=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/vorpa-relink.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xJf "$archive" -C "$work"
folder=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
QT_KIT=$kit bash "$folder/relink.sh" "$work/relinked.exe"
expected=$(stat -c %s "$program")
actual=$(stat -c %s "$work/relinked.exe")
# The release build carries a debug link section; the relinked program has none.
link_hex=$("$objdump" -h "$program" | awk '$2 == ".gnu_debuglink" {print $3}')
[ -n "$link_hex" ] || { echo "no .gnu_debuglink in $program" >&2; exit 1; }
link_section=$((16#$link_hex))
echo "release build: $expected bytes (debug link section $link_section bytes); relinked: $actual bytes"
if [ $((actual + 1024)) -lt "$expected" ] || [ "$actual" -gt "$expected" ]; then
  echo "the relinked program's size is not the release build's" >&2
  exit 1
fi
cmake -DPROGRAM="$work/relinked.exe" -DOBJDUMP="$objdump" -P "$check"
echo "relinked from the shipped objects"
