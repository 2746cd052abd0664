#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles and runs the examples of README.md and docs/*.md against the build
# tree, so that the documents cannot drift from the code.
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
#   ```sh help       Examples of a subcommand's --help: each line must be
#                    one of those 'ruvedaz SUBCOMMAND --help' lists, which
#                    the tool's tests run (Cli.HelpExamplesRunAndShowOnlyText)
#                    in a folder holding the files they name.
#   ```console       A transcript: each line that starts with "$ " is a
#                    command, run with bash -o pipefail; the lines up to the
#                    next command are what it prints, standard output and
#                    standard error together, and must be exactly that. "..."
#                    in a printed line stands for any text (a seed from the
#                    clock). Every command must exit 0: a transcript shows a
#                    failure with '; echo "exit $?"'.
#   ```text demo     What the demo's sender and receiver print, compared in
#                    the same way with a run of the two built programs.
#   ```cmake FILE    Saved under that name for the shell blocks (a consumer's
#                    CMakeLists.txt); ```cmake alone is not run.
#   anything else    Not run here (```text, ```bat, ...). Other suites run
#                    the blocks of their languages: ```python by
#                    python/tests/test_api.py, the first ```py of dask.md by
#                    python/tests/test_dask.py, the ```js of javascript.md by
#                    js/test/package.test.mjs, and the ```sh test-user and
#                    ```shell-session of wireshark.md by
#                    wireshark/tests/test_plugin.py (as an unprivileged user).
# The blocks of each document run in document order in one fresh directory
# of its own, so a block sees the files saved before it. There, the build
# tree's ruvedaz tool comes first on PATH, cc and c++ are the build's
# compilers with its flags, and pkg-config and CMake's find_package find
# the build tree installed into a prefix inside the work directory. The
# directory starts with one file, traffic.pcap, the capture the documents
# scan (what it holds: tests/example_capture.cpp, which writes it).
#
# Usage: readme_examples.sh BUILD_DIR WORK_DIR LIBDIR TOOL_DIR DOCUMENT...
# Environment: CMAKE, CC, CXX, C_FLAGS, CXX_FLAGS, LINKER_FLAGS, and
# EXAMPLE_CAPTURE, the program that writes traffic.pcap.
set -euo pipefail

build=$1 work=$2 libdir=$3 tooldir=$(cd "$4" && pwd)
shift 4
source_dir=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$work"
mkdir -p "$work/bin"
"$CMAKE" --install "$build" --prefix "$work/prefix" >/dev/null

# Compilers with the build's flags, under the names the documents use.
for pair in "cc:$CC:$C_FLAGS" "c++:$CXX:$CXX_FLAGS"; do
  IFS=: read -r name compiler flags <<<"$pair"
  printf '#!/bin/sh\nexec %s %s "$@" %s\n' "$compiler" "$flags" "$LINKER_FLAGS" >"$work/bin/$name"
  chmod +x "$work/bin/$name"
done
export PATH="$work/bin:$tooldir:$PATH"
# CMake in a consumer's block takes its compilers from these.
export CC="$work/bin/cc" CXX="$work/bin/c++"
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
export CMAKE_PREFIX_PATH="$work/prefix"

ran=0 failed=0
fail() {
  echo "$doc_name:$1: $2" >&2
  failed=$((failed + 1))
}

# Whether printed line $2 is what the document shows in $1, where "..." in
# $1 stands for any text.
line_matches() {
  local shown=$1 printed=$2 pattern="" part
  if [[ $shown != *...* ]]; then
    [[ $shown == "$printed" ]]
    return
  fi
  while [[ $shown == *...* ]]; do
    part=${shown%%...*}
    shown=${shown#*...}
    pattern+=$(printf '%s' "$part" | sed 's/[][*?\\]/\\&/g')'*'
  done
  pattern+=$(printf '%s' "$shown" | sed 's/[][*?\\]/\\&/g')
  # shellcheck disable=SC2053 # the right side is a pattern on purpose
  [[ $printed == $pattern ]]
}

# Compares what was printed (file $2) with what the document shows (file $1);
# reports a difference at document line $3 for $4.
compare_output() {
  local shown=$1 printed=$2 line=$3 what=$4 n=0 a b
  local -a want got
  mapfile -t want <"$shown"
  mapfile -t got <"$printed"
  while [ "$n" -lt "${#want[@]}" ] || [ "$n" -lt "${#got[@]}" ]; do
    a=${want[n]-<nothing>} b=${got[n]-<nothing>}
    if [ "$n" -ge "${#want[@]}" ] || [ "$n" -ge "${#got[@]}" ] || ! line_matches "$a" "$b"; then
      fail "$((line + n))" "$what prints"$'\n'"  $b"$'\n'"where the document shows"$'\n'"  $a"
      return 1
    fi
    n=$((n + 1))
  done
}

# Runs the transcript $1, which starts at document line $2, in the current
# directory.
run_transcript() {
  local body=$1 line=$2 cmd="" cmd_line=0 n=$2 text
  local expected=$work/expected printed=$work/printed
  run_one() {
    [ -n "$cmd" ] || return 0
    ran=$((ran + 1))
    local status=0
    bash -o pipefail -c "$cmd" >"$printed" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      fail "$cmd_line" "'$cmd' exits with status $status"
    else
      compare_output "$expected" "$printed" "$((cmd_line + 1))" "'$cmd'" || true
    fi
  }
  while IFS= read -r text || [ -n "$text" ]; do
    if [[ $text == '$ '* ]]; then
      run_one
      cmd=${text#\$ } cmd_line=$n
      : >"$expected"
    else
      printf '%s\n' "$text" >>"$expected"
    fi
    n=$((n + 1))
  done <"$body"
  run_one
}

for doc in "$@"; do
  doc_name=${doc#"$source_dir"/}
  dir="$work/$(printf '%s' "$doc_name" | tr '/.' '__')"
  mkdir -p "$dir/blocks" "$dir/run"
  "$EXAMPLE_CAPTURE" "$dir/run/traffic.pcap"
  # Each fenced block into blocks/NNN.body, its info string into NNN.info and
  # its first line number into NNN.line.
  awk -v dir="$dir/blocks" '
    !inside && /^```/ {
      inside = 1; n++; body = sprintf("%s/%03d.body", dir, n)
      info = substr($0, 4); print info > sprintf("%s/%03d.info", dir, n)
      print NR + 1 > sprintf("%s/%03d.line", dir, n)
      printf "" > body; next
    }
    inside && /^```[ \t]*$/ { inside = 0; close(body); next }
    inside { print > body }
  ' "$doc"
  for body in "$dir"/blocks/*.body; do
    [ -e "$body" ] || continue
    base=${body%.body}
    line=$(cat "$base.line")
    lang="" name=""
    read -r lang name _ <"$base.info" || true
    case "$lang" in
      c | cpp)
        [ -n "$name" ] && cp "$body" "$dir/run/$name"
        grep -Eq '(^|[^[:alnum:]_])main[[:space:]]*\(' "$body" || continue
        ran=$((ran + 1))
        exe="$dir/run/example_$line"
        if [ "$lang" = c ]; then
          src="$exe.c" std=-std=c99 compiler=cc
        else
          src="$exe.cpp" std=-std=c++20 compiler=c++
        fi
        cp "$body" "$src"
        if ! "$compiler" $std -Wall -Wextra -Werror -I"$source_dir/include" "$src" \
          -L"$build" -lruvedaz -Wl,-rpath,"$build" -o "$exe"; then
          fail "$line" "the $lang example does not compile"
        elif (cd "$dir/run" && "$exe"); then
          :
        else
          fail "$line" "the $lang example exits with status $?"
        fi
        ;;
      cmake)
        [ -n "$name" ] && cp "$body" "$dir/run/$name"
        ;;
      sh)
        if [ "$name" = help ]; then
          n=$line
          while IFS= read -r example || [ -n "$example" ]; do
            ran=$((ran + 1))
            read -r _ subcommand _ <<<"$example"
            ruvedaz "$subcommand" --help | grep -Fqx -- "  $example" ||
              fail "$n" "'$example' is not an example of 'ruvedaz $subcommand --help'"
            n=$((n + 1))
          done <"$body"
          continue
        fi
        [ "$name" = test ] || continue
        ran=$((ran + 1))
        if (cd "$dir/run" && bash -euo pipefail "$body"); then
          :
        else
          fail "$line" "the shell example exits with status $?"
        fi
        ;;
      console)
        pushd "$dir/run" >/dev/null
        run_transcript "$body" "$line"
        popd >/dev/null
        ;;
      text)
        [ "$name" = demo ] || continue
        if [ ! -x "$build/examples/sender" ]; then
          echo "$doc_name:$line: the demo is not built here (RUVEDAZ_BUILD_EXAMPLES), not run"
          continue
        fi
        ran=$((ran + 1))
        if ! (cd "$dir/run" && "$build/examples/sender" wire.bin &&
          "$build/examples/receiver" wire.bin) >"$work/printed" 2>&1; then
          fail "$line" "the demo fails"
        else
          compare_output "$body" "$work/printed" "$line" "the demo" || true
        fi
        ;;
    esac
  done
done

echo "$ran examples run, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
