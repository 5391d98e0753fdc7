#!/usr/bin/env bash
# Fails unless the shared library exports exactly the public functions: no
# yyjson, C++ runtime or internal name may leak into a server that loads us.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if ! diff <(sort -u "$expected") <(echo "$actual"); then
  echo "exported symbols of $lib differ from $expected (< missing, > unexpected)" >&2
  exit 1
fi
