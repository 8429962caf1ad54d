#!/usr/bin/env bash
# The Windows build path, checked here: every source of src/, tools/ and tests/support through Debian's
# mingw-w64 compiler with -fsyntax-only against the Qt 6 headers. System headers only POSIX has are shadowed by
# headers that stop the compiler, so a POSIX call outside platform/Platform_posix.cpp fails this check even where
# mingw-w64 carries a header of that name (it has its own unistd.h).
#   scripts/windows-check.sh [source ...]    (default: all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" > /dev/null || { echo "windows-check: $cxx missing (scripts/install-deps.sh installs it)"; exit 1; }

qt=/usr/include/x86_64-linux-gnu/qt6
shim="$(mktemp -d)"
trap 'rm -rf "$shim"' EXIT
# POSIX-only headers: each one is an error here.
for h in unistd.h poll.h pwd.h grp.h dlfcn.h termios.h netdb.h sys/socket.h sys/un.h sys/mman.h sys/resource.h sys/wait.h \
         sys/ioctl.h sys/select.h sys/statvfs.h sys/utsname.h netinet/in.h netinet/tcp.h arpa/inet.h; do
  mkdir -p "$shim/posix/$(dirname "$h")"
  echo "#error \"<$h> is POSIX only: the system's side belongs in platform/\"" > "$shim/posix/$h"
done
# Headers of libraries the cross setup lacks, taken from the Linux packages (plain C declarations).
mkdir -p "$shim/libs/openssl"
cp /usr/include/sqlite3.h /usr/include/zlib.h "$shim/libs/"
# Debian's zconf.h says the system has unistd.h; zlib's Windows build says it has not
grep -v 'define Z_HAVE_UNISTD_H' /usr/include/zconf.h > "$shim/libs/zconf.h"
ln -s /usr/include/openssl/*.h "$shim/libs/openssl/"
ln -sf /usr/include/x86_64-linux-gnu/openssl/*.h "$shim/libs/openssl/"

flags=(-std=c++20 -fsyntax-only -w -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DQT_NO_VERSION_TAGGING
       -DNERIO_VERSION='"0"' -DNERIO_BIN_DIR='"."' -DNERIO_SOURCE_DIR='"."' -DNERIO_FIXTURES='"."' -DNERIO_SPAPI_ORACLE='"."' -DNERIO_LISTINGS_ORACLE='"."'
       -I"$shim/posix" -Isrc/core -Isrc/app -Itools/suite-sim -Itools/mws-sandbox -Itools/common -Itests/support
       -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" -I"$qt/QtSql" -I"$qt/QtNetwork" -I"$qt/QtXml" -I"$qt/QtTest"
       -I"$qt/QtHttpServer" -I"$qt/QtWebSockets" -idirafter "$shim/libs")

# The check must be able to fail: a planted POSIX include is refused.
echo '#include <unistd.h>' > "$shim/planted.cpp"
if "$cxx" "${flags[@]}" "$shim/planted.cpp" 2> /dev/null; then
  echo "windows-check: a planted #include <unistd.h> passed: the check is broken"; exit 1
fi

# Sources that are POSIX by design, each with its reason.
declare -A skipped=(
  [src/core/platform/Platform_posix.cpp]="the POSIX side of the platform seam"
  [tests/support/TdsStandIn.cpp]="the TDS stand-in speaks BSD sockets; its tests run on Linux only"
  [tests/support/TdsWire.cpp]="the TDS stand-in's wire, BSD sockets"
)
if [ $# -gt 0 ]; then
  sources=("$@")
else
  mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 'tests/support/*.cpp')
fi
todo=()
for s in "${sources[@]}"; do
  if [ -n "${skipped[$s]:-}" ]; then echo "skipped: $s (${skipped[$s]})"; else todo+=("$s"); fi
done
export cxx
printf '%s\n' "${todo[@]}" > "$shim/todo"
failed=0
# two at a time: the machine has two cores
if ! xargs -a "$shim/todo" -P "$(nproc)" -I{} bash -c '"$cxx" "$@" {} 2> "'"$shim"'/$(echo {} | tr / _).err" || { echo "FAILED: {}"; cat "'"$shim"'/$(echo {} | tr / _).err" | head -20; exit 1; }' _ "${flags[@]}"; then
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "windows-check: sources that would not compile for Windows (above)"; exit 1
fi
echo "windows-check: ${#todo[@]} sources compile for Windows (${#skipped[@]} skipped with their reason)"
