#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles and runs the examples of README.md against the build tree, so that
# the README cannot drift from the code.
#
# Which fenced blocks run is decided by their info string (the words after
# the opening ```):
#   ```c, ```cpp     A block that defines main() is a complete program: it is
#                    compiled (C99 or C++20, -Wall -Wextra -Werror) against the
#                    build tree's headers and shared library and run; it must
#                    exit 0. Blocks without main() (declarations, fragments)
#                    are skipped. A file name as second word (```c first.c)
#                    also saves the block under that name for the shell blocks.
#   ```sh test       Run with bash -euo pipefail. Other ```sh blocks
#                    (package installs, workflows that build this tree) are
#                    not run.
#   anything else    Not run here (```text, ```cmake, ...; Python examples are
#                    tested by the Python package's own suite).
# All blocks run in document order in one fresh directory, so a shell block
# sees the files saved before it. There, the build tree's ruvedaz tool comes
# first on PATH, pkg-config finds the build tree installed into a prefix
# inside that directory, and cc and c++ are the build's compilers with its
# flags.
#
# Usage: readme_examples.sh README BUILD_DIR WORK_DIR LIBDIR TOOL_DIR
# Environment: CMAKE, CC, CXX, C_FLAGS, CXX_FLAGS, LINKER_FLAGS.
set -euo pipefail

readme=$1 build=$2 work=$3 libdir=$4 tooldir=$5
source_dir=$(cd "$(dirname "$readme")" && pwd)

rm -rf "$work"
mkdir -p "$work/blocks" "$work/run" "$work/bin"
"$CMAKE" --install "$build" --prefix "$work/prefix" >/dev/null

# Compilers with the build's flags, under the names the README uses.
for pair in "cc:$CC:$C_FLAGS" "c++:$CXX:$CXX_FLAGS"; do
  IFS=: read -r name compiler flags <<<"$pair"
  printf '#!/bin/sh\nexec %s %s "$@" %s\n' "$compiler" "$flags" "$LINKER_FLAGS" >"$work/bin/$name"
  chmod +x "$work/bin/$name"
done
export PATH="$work/bin:$tooldir:$PATH"
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"

# Each fenced block into blocks/NNN.body, its info string into NNN.info and
# its first line number into NNN.line.
awk -v dir="$work/blocks" '
  !inside && /^```/ {
    inside = 1; n++; body = sprintf("%s/%03d.body", dir, n)
    info = substr($0, 4); print info > sprintf("%s/%03d.info", dir, n)
    print NR + 1 > sprintf("%s/%03d.line", dir, n)
    printf "" > body; next
  }
  inside && /^```[ \t]*$/ { inside = 0; close(body); next }
  inside { print > body }
' "$readme"

ran=0 failed=0
fail() {
  echo "README.md:$1: $2" >&2
  failed=$((failed + 1))
}
for body in "$work"/blocks/*.body; do
  base=${body%.body}
  line=$(cat "$base.line")
  read -r lang name _ <"$base.info" || true
  case "$lang" in
    c | cpp)
      [ -n "${name:-}" ] && cp "$body" "$work/run/$name"
      grep -Eq '(^|[^[:alnum:]_])main[[:space:]]*\(' "$body" || continue
      ran=$((ran + 1))
      exe="$work/run/example_$line"
      if [ "$lang" = c ]; then
        src="$exe.c" std=-std=c99 compiler=cc
      else
        src="$exe.cpp" std=-std=c++20 compiler=c++
      fi
      cp "$body" "$src"
      if ! "$compiler" $std -Wall -Wextra -Werror -I"$source_dir/include" "$src" \
        -L"$build" -lruvedaz -Wl,-rpath,"$build" -o "$exe"; then
        fail "$line" "the $lang example does not compile"
      elif (cd "$work/run" && "$exe"); then
        :
      else
        fail "$line" "the $lang example exits with status $?"
      fi
      ;;
    sh)
      [ "${name:-}" = test ] || continue
      ran=$((ran + 1))
      if (cd "$work/run" && bash -euo pipefail "$body"); then
        :
      else
        fail "$line" "the shell example exits with status $?"
      fi
      ;;
  esac
done

echo "$ran README examples run, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
