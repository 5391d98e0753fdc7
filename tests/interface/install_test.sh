#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the plain C consumer
# against the installed headers with pkg-config and a CMake project against
# the installed package, and runs both.
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name quendral-reg-storage.pc | head -n 1)")
export PKG_CONFIG_PATH=$pcdir
flags=(-std=c11 -Wall -Wextra -pedantic -Werror)
for h in sha256.h reg_storage.h export.h; do
  printf '#include <quendral/%s>\nint quendral_header_test;\n' "$h" | cc "${flags[@]}" $(pkg-config --cflags quendral-reg-storage) -x c -fsyntax-only -
  printf '#include <quendral/%s>\nint quendral_header_test;\n' "$h" | c++ -std=c++11 -Wall -Wextra -pedantic -Werror \
    $(pkg-config --cflags quendral-reg-storage) -x c++ -fsyntax-only -
done
cc "${flags[@]}" "$src/consumer.c" -o "$work/consumer" $(pkg-config --cflags --libs quendral-reg-storage)
LD_LIBRARY_PATH=$pcdir/.. "$work/consumer" "$work/store"

mkdir "$work/cmake-user"
cat > "$work/cmake-user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(user C)
find_package(quendral REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE quendral::reg_storage)
CMAKE
cp "$src/consumer.c" "$work/cmake-user/"
cmake -S "$work/cmake-user" -B "$work/cmake-user/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-user/build" >/dev/null
LD_LIBRARY_PATH=$pcdir/.. "$work/cmake-user/build/consumer" "$work/store2"
