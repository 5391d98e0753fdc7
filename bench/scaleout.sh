#!/usr/bin/env bash
# The cross-mount workload on a replicated GlusterFS volume (two mounts of
# it on this machine) against the same workload on local disk, in one run:
# the mixed workload's operations per second with one process per mount,
# a dry-run collection over many unreferenced blobs, the time a deletion by
# tag takes on one mount while the other pushes the tag again, and the time
# of a deletion by tag in a repository of many tags that the other mount
# wrote.
#   bench/scaleout.sh [BUILD_DIR]
# Settings: SCALEOUT_SECONDS (default 10), SCALEOUT_BLOBS (default 10000),
# SCALEOUT_TAGS (default 400), SCALEOUT_PARTS (default "mixed dry race
# many": the measurements to make), and those of tests/scaleout/gluster_env.sh
# for mount and volume options.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver=$build/tests/mount_driver
[ -x "$driver" ] || { echo "build $driver first" >&2; exit 1; }
seconds=${SCALEOUT_SECONDS:-10}
blobs=${SCALEOUT_BLOBS:-10000}
tags=${SCALEOUT_TAGS:-400}
parts=" ${SCALEOUT_PARTS:-mixed dry race many} "
part() { [[ $parts == *" $1 "* ]]; }
. tests/scaleout/gluster_env.sh
trap gluster_down EXIT
gluster_up || exit $?
local_root=$GL_SCRATCH/local

ops_of() { sed -n 's/.*ops_per_s=\([0-9.]*\).*/\1/p' "$1"; }

# mixed ROOT_A ROOT_B: operations per second of both processes together.
mixed() {
  rm -rf "$1" "$2"
  "$driver" "$1" setup mixed 1 >/dev/null || return 1
  "$driver" "$1" run mixed a "$seconds" 1 >"$GL_SCRATCH/a.out" &
  "$driver" "$2" run mixed b "$seconds" 1 >"$GL_SCRATCH/b.out" &
  wait
  echo "$(ops_of "$GL_SCRATCH/a.out") $(ops_of "$GL_SCRATCH/b.out")" | awk '{printf "%.0f", $1 + $2}'
}

# times FILE: "median / longest ms (N calls)" of the calls a side timed.
times() {
  sed -n 's/.*timed=\([0-9]*\) p50_ms=\([0-9.]*\) max_ms=\([0-9.]*\).*/\2 \/ \3 ms (\1 calls)/p' "$1"
}

# race ROOT_A ROOT_B: a deletes a tag that b keeps pushing again.
race() {
  rm -rf "$1" "$2"
  "$driver" "$1" setup delete-tag 1 >/dev/null || return 1
  "$driver" "$1" run delete-tag a "$seconds" 1 >"$GL_SCRATCH/a.out" &
  "$driver" "$2" run delete-tag b "$seconds" 1 >"$GL_SCRATCH/b.out" &
  wait
  echo "deletion $(times "$GL_SCRATCH/a.out"), push $(times "$GL_SCRATCH/b.out")"
}

# many ROOT_SETUP ROOT_RUN: deletions by tag among $tags tags that the
# setup wrote from the other root.
many() {
  rm -rf "$1" "$2"
  "$driver" "$1" setup delete-many "$tags" >/dev/null || return 1
  "$driver" "$2" run delete-many a "$seconds" 1 >"$GL_SCRATCH/a.out"
  times "$GL_SCRATCH/a.out"
}

# dry ROOT: milliseconds of a dry-run collection over $blobs blobs.
dry() {
  rm -rf "$1"
  "$driver" "$1" setup many-blobs "$blobs" >/dev/null || return 1
  "$driver" "$1" run collect-dry a 0 0 | sed -n 's/.*"elapsed_ms":\([0-9]*\).*/\1/p'
}

echo "local: $(stat -f -c %T "$GL_SCRATCH"), GlusterFS mounts: '${GL_MOUNT_OPTIONS:-default}'," \
  "volume options: '${GL_VOLUME_OPTIONS:-default}'"
if part mixed; then
  local_ops=$(mixed "$local_root/store" "$local_root/store")
  gl_ops=$(mixed "$GL_MOUNT1/store" "$GL_MOUNT2/store")
  echo "mixed workload, ops/s: local $local_ops, GlusterFS $gl_ops" \
    "(ratio $(awk -v a="$gl_ops" -v b="$local_ops" 'BEGIN {printf "%.3f", a / b}'))"
fi
if part dry; then
  local_ms=$(dry "$local_root/store")
  gl_ms=$(dry "$GL_MOUNT1/store")
  echo "dry-run collection of $blobs blobs, ms: local $local_ms, GlusterFS $gl_ms" \
    "(ratio $(awk -v a="$gl_ms" -v b="$local_ms" 'BEGIN {printf "%.1f", a / b}'))"
fi
if part race; then
  echo "deletion by tag racing a push of the tag, median / longest:" \
    "local $(race "$local_root/store" "$local_root/store");" \
    "GlusterFS $(race "$GL_MOUNT1/store" "$GL_MOUNT2/store")"
fi
if part many; then
  echo "deletion by tag among $tags tags, median / longest:" \
    "local $(many "$local_root/store" "$local_root/store");" \
    "GlusterFS $(many "$GL_MOUNT2/store" "$GL_MOUNT1/store")"
fi
