#!/usr/bin/env bash
# The cross-mount suite: every case runs its two sides at once, side a on
# one mount of a replicated GlusterFS volume and side b on the other, each
# round on a fresh store; then the store is audited from both mounts and
# from a third that only audits.
#   cross_mount.sh DRIVER [QUENDRAL]
# With the quendral command given, it also checks that `quendral gc` warns
# about a mount without what the store needs, and only about such a one.
# Settings, from the environment:
#   QUENDRAL_XM_ROUNDS   rounds per case (default 3)
#   QUENDRAL_XM_SECONDS  how long both sides run in a round (default 2)
#   QUENDRAL_XM_CASES    the cases to run (default: all)
#   QUENDRAL_XM_MEASURE  1: run every round and report how many lost
#                        something, instead of stopping at the first
# Each case reports its rounds that were not whole and the blobs that
# stored manifests name but no mount finds (counted once per round: the
# most that one of the audits found missing).
# and those of gluster_env.sh for the mount and volume options.
# Exit code: 0 when every round is whole, 1 when one is not, 77 when this
# machine cannot run GlusterFS (the reason is printed).
set -uo pipefail
driver=$(realpath "$1")
quendral=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/gluster_env.sh"

rounds=${QUENDRAL_XM_ROUNDS:-3}
seconds=${QUENDRAL_XM_SECONDS:-2}
cases=${QUENDRAL_XM_CASES:-tag-moves delete-tag delete-digest collect-push collect-push-other-uid follow-cancel repo-nested}
measure=${QUENDRAL_XM_MEASURE:-0}
limit=120  # seconds for any one driver call

trap gluster_down EXIT
trap 'exit 1' INT TERM
gluster_up
rc=$?
[ $rc -eq 0 ] || exit $rc
# A third mount that does nothing but audit: its cache holds nothing of a
# round's store before the audit, so what it sees is what the servers hold.
gluster_mount ma "${GL_MOUNT_OPTIONS:-}" || { echo "cannot mount the volume a third time"; exit 1; }

log=$GL_SCRATCH/log
failed=0
started=$(date +%s)

drive() { timeout --kill-after=5 "$limit" "$driver" "$@"; }

# One round of a case; 0 when both sides and both audits are clean.
round() {
  local name=$1 seed=$2 root1=$GL_MOUNT1/store root2=$GL_MOUNT2/store pa pb ra rb whole=0
  missing=0
  rm -rf "$root1" "$root1.follow-ready"
  drive "$root1" setup "$name" "$seed" >"$log" 2>&1 || { echo "  setup failed"; cat "$log"; return 2; }
  drive "$root1" run "$name" a "$seconds" "$seed" >"$log.a" 2>&1 &
  pa=$!
  drive "$root2" run "$name" b "$seconds" "$seed" >"$log.b" 2>&1 &
  pb=$!
  wait $pa; ra=$?
  wait $pb; rb=$?
  sed 's/^/  /' "$log.a" "$log.b"
  [ $ra -eq 0 ] && [ $rb -eq 0 ] || whole=1
  local root n
  for root in "$root1" "$root2" "$GL_SCRATCH/ma/store"; do
    drive "$root" audit >"$log" 2>&1 || whole=1
    sed "s|^|  ${root%/store}: |; s|$GL_SCRATCH/||" "$log"
    n=$(sed -n 's/.*missing_blobs=\([0-9]*\).*/\1/p' "$log")
    [ "${n:-0}" -gt "$missing" ] && missing=$n
  done
  return $whole
}

for name in $cases; do
  lost=0
  lost_blobs=0
  case_start=$(date +%s)
  for r in $(seq 1 "$rounds"); do
    echo "$name round $r"
    round "$name" "$r"
    result=$?
    lost_blobs=$((lost_blobs + missing))
    [ $result -eq 2 ] && { failed=1; break; }
    [ $result -eq 0 ] && continue
    lost=$((lost + 1))
    [ "$measure" = 1 ] || break
  done
  echo "== $name: $lost of $rounds rounds not whole, $lost_blobs blobs lost" \
    "($(($(date +%s) - case_start)) s)"
  [ $lost -eq 0 ] || failed=1
  [ $failed -eq 0 ] || [ "$measure" = 1 ] || break
done
# The warning at the start of a collection: none on the mounts the suite
# used, one on a mount without readdirplus.
if [ -n "$quendral" ] && [ $failed -eq 0 ]; then
  gluster_mount m3 use-readdirp=no || { echo "cannot mount without readdirplus"; failed=1; }
  for m in "$GL_MOUNT1" "$GL_SCRATCH/m3"; do
    "$quendral" --root "$m/store" gc --dry-run >/dev/null 2>"$log"
    warned=$(grep -c "warning: .*use-readdirp=no" "$log")
    echo "quendral gc on ${m#$GL_SCRATCH/}: $warned warning(s)"
    [ "$m" = "$GL_MOUNT1" ] && [ "$warned" -ne 0 ] && failed=1
    [ "$m" != "$GL_MOUNT1" ] && [ "$warned" -ne 1 ] && { cat "$log"; failed=1; }
  done
fi
echo "cross-mount: $(($(date +%s) - started)) s, mounts '${GL_MOUNT_OPTIONS:-default}'," \
  "volume options '${GL_VOLUME_OPTIONS:-default}'"
exit $failed
