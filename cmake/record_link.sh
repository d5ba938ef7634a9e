#!/usr/bin/env bash
# Links a program that carries a static Qt, then lays beside it what its users need to link it
# again with another Qt (the LGPLv3 asks that of a program linked with Qt statically): the
# program's own object files and libraries, and the exact link command with the Qt kit's folder
# as a placeholder. Used as the program's link launcher (RULE_LAUNCH_LINK), so the command is the
# one the build ran.
#   record_link.sh RELINK_DIR KIT_DIR LINK-COMMAND...
# RELINK_DIR receives objects/, link.rsp.in, relink.sh and README.txt, and RELINK_DIR.tar.xz the
# same as one archive.
set -euo pipefail
relink=$1
kit=$2
shift 2
"$@"

compiler=$(basename "$1")
shift
rm -rf "$relink" "$relink.tar.xz"
mkdir -p "$relink/objects"
build=$(pwd)
kit=$(cd "$kit" && pwd)
args=()
# The response files the command names, read as the compiler reads them.
for arg in "$@"; do
  if [[ $arg == @* ]]; then
    while IFS= read -r word; do args+=("$word"); done < <(xargs printf '%s\n' < "${arg#@}")
  else
    args+=("$arg")
  fi
done

out=()
skip_next=0
for arg in "${args[@]}"; do
  if [ $skip_next = 1 ]; then skip_next=0; out+=("$arg"); continue; fi
  case $arg in
    -o) skip_next=1; out+=("$arg"); continue ;;
    -Wl,--out-implib,*) continue ;;   # no import library for a program
  esac
  file=$arg
  [[ $file == /* ]] || file=$build/$file
  if [[ $arg != -* ]] && [ -f "$file" ]; then
    case $file in
      "$kit"/*) out+=("@QT_KIT@/${file#"$kit"/}") ;;
      *)
        # The program's own part: copied without its debug information.
        name=${file#"$build"/}
        name=${name//\//_}
        x86_64-w64-mingw32-objcopy --strip-debug "$file" "$relink/objects/$name"
        out+=("objects/$name")
        ;;
    esac
  else
    out+=("${arg//"$kit"/@QT_KIT@}")
  fi
done
printf '%s\n' "${out[@]}" > "$relink/link.rsp.in"

cat > "$relink/relink.sh" <<SCRIPT
#!/usr/bin/env bash
# Links the program again from the object files beside this script and the Qt kit in QT_KIT (a
# static Qt 6.8 for x86_64-w64-mingw32 laid out as the one it was built with: lib/, plugins/,
# qml/), then strips it as the release build is stripped.
#   QT_KIT=/path/to/kit bash relink.sh [OUTPUT.exe]
set -euo pipefail
: "\${QT_KIT:?set QT_KIT to the Qt kit to link with}"
QT_KIT=\$(cd "\$QT_KIT" && pwd)
output=\$(realpath -m "\${1:-VorpaSetup.exe}")
cd "\$(dirname "\$0")"
sed -e "s|@QT_KIT@|\$QT_KIT|g" -e "/^-o\$/{n;s|.*|\$output|}" link.rsp.in > link.rsp
$compiler @link.rsp
x86_64-w64-mingw32-strip --strip-all "\$output"
echo "linked \$output"
SCRIPT
chmod +x "$relink/relink.sh"

cat > "$relink/README.txt" <<TEXT
VorpaSetup.exe is linked statically with Qt 6.8.2, which is under the GNU LGPL version 3. This
folder lets you link it again with another Qt (a modified one, say): objects/ holds the program's
own object files and libraries, link.rsp.in the exact link command the build ran, with @QT_KIT@
where the Qt kit's folder stood. With Debian's mingw-w64 g++ (posix threads) installed:

  QT_KIT=/path/to/your/static/qt/for/mingw bash relink.sh VorpaSetup.exe

The Qt it was linked with was built from Debian's source packages qt6-base 6.8.2+dfsg-9+deb13u2,
qt6-declarative 6.8.2+dfsg-7 and qt6-shadertools 6.4.2-1, as static libraries for
x86_64-w64-mingw32.
TEXT

tar -cJf "$relink.tar.xz" -C "$(dirname "$relink")" "$(basename "$relink")"
