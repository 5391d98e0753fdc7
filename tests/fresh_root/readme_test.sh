#!/usr/bin/env bash
# Proves the README on a fresh machine: makes a Debian 12 (bookworm) root
# file system of the minimal variant plus git, clones the project into it
# and runs the README's two commands there, ./scripts/demo and
# ./scripts/test, as root (tests/fresh_root/inside.sh), checking that the
# demo installs no test-only package and that neither leaves a service of
# another package enabled.
#   tests/fresh_root/readme_test.sh [time-limit-seconds [step...]]
# The steps are demo, test and package (all three unless some are named).
# Needs root, mmdebstrap, mount namespaces and the Debian mirror that the
# apt sources name; exits 77 with the reason when one is missing. Nothing is
# kept between runs: every run makes a new root file system and removes it,
# with every mount, however the run ends.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/stages.sh
logs=fresh-root

skip() { echo "fresh-root test skipped: $*"; exit 77; }

if [ "${1:-}" = --inside ]; then
  # In a mount and process namespace of its own: every mount made here goes
  # when the namespace ends, and none reaches the rest of the machine.
  root=$2
  shift 2
  # The root file system is a mount of its own, as on a machine: programs
  # that change the propagation of "/" or remount it (the fault tests,
  # podman) fail on a plain directory.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/dev/shm"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /root/quendral/tests/fresh_root/inside.sh "$@"
fi

limit=${1:-2700}
shift || true
steps=("$@")
[ "$(id -u)" -eq 0 ] || skip "it must run as root to make a root file system"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/install-deps installs it)"
unshare --mount --propagation private true 2>/dev/null ||
  skip "this machine does not allow mount namespaces (a container without the capability to mount?)"
mirror=$(scripts/debian-mirror)
[ -n "$mirror" ] || skip "the apt sources name no Debian mirror"

root=$(mktemp -d "${TMPDIR:-/var/tmp}/quendral-fresh-root.XXXXXX")
cleanup() {
  # The logs of the scripts that ran inside are kept with this test's own.
  rm -rf "$log_dir/$logs/inside"
  if [ -d "$root/root/quendral/logs" ]; then
    cp -r "$root/root/quendral/logs" "$log_dir/$logs/inside" || true
  fi
  # The mounts live in the namespace, which has ended by now; never follow
  # one that is somehow left into another file system.
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
/usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/InRelease" "$root/InRelease" >/dev/null 2>&1 ||
  skip "the mirror $mirror cannot be reached"
rm "$root/InRelease"
start=$SECONDS

make_root() {
  mmdebstrap --mode=root --variant=minbase --include=git bookworm "$root" "$mirror" &&
    git clone --quiet "$PWD" "$root/root/quendral"
}
stage "making a bookworm root file system from $mirror" "$logs/mmdebstrap.log" make_root || exit 1

rc=0
stage_tail=0 stage "running ./scripts/demo and ./scripts/test in it (at most ${limit}s)" "$logs/readme.log" \
  timeout --kill-after=30 "$limit" \
  unshare --mount --propagation private --pid --fork --kill-child "$0" --inside "$root" "${steps[@]}" || rc=$?
# What the scripts said of their stages and tests, without the demo's session.
grep -E '^(installing|building|testing|disabling|fresh-root:|package test)|tests passed|FAILED|^[[:space:]]+[0-9]+ - |^skipped: ' \
  "$log_dir/$logs/readme.log" | sed 's/^/  /' || true
echo "  the logs of the scripts that ran in it: $log_dir/$logs/inside/"
[ "$rc" -ne 124 ] && [ "$rc" -ne 137 ] || echo "fresh-root test: over its limit of ${limit}s"
echo "fresh-root test: $((SECONDS - start))s"
exit "$rc"
