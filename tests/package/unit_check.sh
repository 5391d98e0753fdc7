#!/usr/bin/env bash
# The unit that the package installs: systemd-analyze finds nothing to say
# about it, and it runs as its own system user in its state directory with
# the file system read-only and no privileges.
#   unit_check.sh UNIT_FILE QUENDRAL_BINARY
set -euo pipefail
unit=$1
quendral=$2
command -v systemd-analyze >/dev/null || { echo "skipped: systemd-analyze is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# The command as built stands in for the installed one.
sed "s|^ExecStart=[^ ]*/quendral |ExecStart=$quendral |" "$unit" >"$work/quendral.service"
said=$(systemd-analyze verify --man=no "$work/quendral.service" 2>&1) || { echo "systemd-analyze failed: $said"; failed=1; }
[ -z "$said" ] || { echo "systemd-analyze says: $said"; failed=1; }
for line in User=quendral StateDirectory=quendral ProtectSystem=strict NoNewPrivileges=yes \
            ProtectHome=yes PrivateTmp=yes CapabilityBoundingSet= KillSignal=SIGTERM \
            "ExecStart=/.*/bin/quendral --config /.*/quendral/serve.toml serve"; do
  grep -qx -- "$line" "$unit" || { echo "the unit lacks $line"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "the unit passes systemd-analyze verify and has its hardening"
exit "$failed"
