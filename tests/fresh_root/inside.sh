#!/usr/bin/env bash
# Runs in the fresh root, from the top of the clone: the README's two
# commands, and after each what a user of the machine would check. The demo
# installs no test-only package, and neither command leaves a service of
# another package enabled or running. Then the Debian package is built,
# installed and started (tests/package/install_on_fresh_root.sh).
#   inside.sh [STEP...]   the steps: demo test package (default: all three)
set -euo pipefail
cd "$(dirname "$0")/../.."
steps=" ${*:-demo test package} "

# Links that enable a systemd unit or an init script, one a line.
enabled() {
  { find /etc/systemd/system -type l 2>/dev/null || true; ls -1 /etc/rc[2-5].d/S* 2>/dev/null || true; } | sort
}
# Fails, naming them, when links have appeared since the list in $1.
no_new_services() {
  local added
  added=$(enabled | comm -13 "$1" - | grep -v '/quendral\.service$' || true)
  if [ -n "$added" ]; then
    echo "fresh-root: $2 left services enabled:"; echo "$added"; return 1
  fi
  echo "fresh-root: $2 left no service of another package enabled"
}

installed() { dpkg-query -W -f='${Status} ${Package}\n' | awk '$3 == "installed" {print $4}' | sort; }
before=$(mktemp)
enabled >"$before"
packages_before=$(mktemp)
installed >"$packages_before"
if [[ $steps == *" demo "* ]]; then
  ./scripts/demo
  # What the demo installed that only the tests need (a test tool that the
  # fresh root had already, as part of its base system, does not count).
  added=$(installed | comm -13 "$packages_before" - | comm -12 - <(scripts/install-deps --list tests | sort) | tr '\n' ' ')
  if [ -n "$added" ]; then
    echo "fresh-root: the demo installed test-only packages: $added"; exit 1
  fi
  echo "fresh-root: the demo installed no test-only package"
  no_new_services "$before" "the demo"
fi
if [[ $steps == *" test "* ]]; then
  ./scripts/test
  no_new_services "$before" "the test command"
fi
# The Debian package of the tree, installed and its service started.
if [[ $steps == *" package "* ]]; then
  tests/package/install_on_fresh_root.sh
fi
