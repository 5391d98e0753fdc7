#!/usr/bin/env bash
# Builds the Debian package from the tree, installs it with apt, and starts
# its unit as far as a root without a running systemd allows; run by
# tests/fresh_root/inside.sh, never on a machine that is in use (it installs
# a package, makes a system user and writes /var/lib/quendral).
#
# What it shows: the package installs with apt (its dependencies resolved),
# holds the library, the command, both man pages, the completion and the
# unit; its postinst makes the system user and the settings file and
# enables the unit; the unit's ExecStart, run as the unit's user (setpriv,
# with no new privileges) in the unit's state directory, serves a push and
# a pull and passes /readyz, and stops on SIGTERM with status 0; a
# reinstall (an upgrade) keeps the settings an operator changed; a purge
# keeps the store. Not shown without systemd: the sandbox options of the
# unit (ProtectSystem and the rest) in force, the restart on failure, and
# journald; tests/package/unit_check.sh has systemd-analyze verify the unit.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "package test: needs root"; exit 1; }
passed=0
failed=0
check() {
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "package test FAILED: $what"; fi
}

if ! ./scripts/package build-package >build-package.out; then
  cat build-package.out
  tail -n 20 logs/build-package/package.log
  echo "package test: the package could not be built"
  exit 1
fi
deb=$(tail -n 1 build-package.out)
echo "package test: built $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "$deb" >build-package/apt.log 2>&1 ||
  { tail -n 20 build-package/apt.log; echo "package test: apt-get install failed"; exit 1; }
check "installed" sh -c "dpkg-query -W -f='\${Status}' quendral | grep -q 'install ok installed'"
for f in /usr/bin/quendral /usr/lib/x86_64-linux-gnu/libreg_storage.so.1 /usr/share/man/man1/quendral.1 \
         /usr/share/man/man1/quendral-serve.1 /usr/share/bash-completion/completions/quendral \
         /usr/lib/systemd/system/quendral.service /usr/include/quendral/reg_storage.h; do
  check "the package holds $f" test -e "$f"
done
check "the installed command runs" /usr/bin/quendral --version
check "man finds quendral-serve(1)" man -w quendral-serve
check "a system user quendral" sh -c '[ "$(id -u quendral)" -lt 1000 ] && [ "$(id -gn quendral)" = quendral ]'
check "the settings file" test -f /etc/quendral/serve.toml
check "the unit is enabled" test -L /etc/systemd/system/multi-user.target.wants/quendral.service
check "the settings check out" setpriv --reuid quendral --regid quendral --init-groups \
  /usr/bin/quendral --config /etc/quendral/serve.toml serve --check-config

# The unit's service, started as systemd would start it, but on a port the
# kernel picks (the command line wins over the settings file).
unit=/usr/lib/systemd/system/quendral.service
value() { sed -n "s/^$1=//p" "$unit"; }
user=$(value User)
state=/var/lib/$(value StateDirectory)
install -d -o "$user" -g "$(value Group)" -m "$(value StateDirectoryMode)" "$state"
read -r -a exec_start <<<"$(value ExecStart)"
work=$(mktemp -d)
setpriv --reuid "$user" --regid "$(value Group)" --init-groups --no-new-privs \
  "${exec_start[@]}" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
server=$!
address=""
for _ in $(seq 1 100); do
  address=$(sed -n 's/^quendral serve: listening on \([^,]*\),.*/\1/p' "$work/out")
  [ -n "$address" ] && break
  sleep 0.1
done
check "the unit's service starts" test -n "$address"
check "it is ready" sh -c "curl -sf http://$address/readyz | grep -qx '{\"status\":\"ready\"}'"
umoci init --layout "$work/image" && umoci new --image "$work/image:1.0" >/dev/null 2>&1
check "skopeo pushes to it" skopeo copy --dest-tls-verify=false "oci:$work/image:1.0" "docker://$address/pkg/test:1.0"
check "skopeo pulls from it" skopeo copy --src-tls-verify=false "docker://$address/pkg/test:1.0" "oci:$work/back:1.0"
check "the store belongs to the service's user" sh -c "[ \"\$(stat -c %U $state/repositories/pkg)\" = $user ]"
kill -TERM "$server"
rc=0
wait "$server" || rc=$?
check "SIGTERM stops it with status 0" test "$rc" -eq 0
check "its log says it stopped" grep -q 'info quendral serve\[[0-9]*\]: stopped$' "$work/err"

# An upgrade (the same package again) keeps the operator's settings.
echo "# changed by the operator" >>/etc/quendral/serve.toml
dpkg -i "$deb" >>build-package/apt.log 2>&1
check "an upgrade keeps the settings" grep -q 'changed by the operator' /etc/quendral/serve.toml
apt-get purge -y -q quendral >>build-package/apt.log 2>&1
check "a purge removes the package" sh -c "! test -e /usr/bin/quendral"
check "a purge keeps the store" test -d "$state/repositories/pkg"
rm -rf "$work"
echo "package test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
