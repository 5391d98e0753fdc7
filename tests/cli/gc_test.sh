#!/usr/bin/env bash
# gc: dry run and real run, its progress and its cancellation from a second
# process, Ctrl-C on a terminal, and the failure paths.
source "$(dirname "$0")/lib.sh"
need jq tmux mkfifo timeout

make_layout img 1.0 "kept layer"
q import img app >/dev/null
orphan=$(echo "orphan blob" | q blob put -)
# A collection spares blobs written shortly before it starts, which a push
# may be about to name: the blobs are aged before each collection counted here.
age_blobs() { find "$store/blobs" -type f -exec touch -d '1 hour ago' {} +; }
age_blobs

q gc --dry-run >doc 2>err
expect_eq "a dry run counts the orphan" \
  "$(jq -c '[.dry_run, .blobs_total, .blobs_deleted, .bytes_freed, .blobs_kept, .cancelled]' doc)" \
  "[true,3,1,12,2,false]"
expect_eq "no progress bar without a terminal" "$(cat err)" ""
expect_ok "a dry run removes nothing" q blob get "$orphan" orphan.copy
q --pretty gc >doc
expect_eq "--pretty indents the result" "$(head -n 2 doc)" $'{\n  "dry_run": false,'
expect_eq "a real run removes the orphan" "$(jq -c '[.blobs_deleted, .blobs_kept]' doc)" "[1,2]"
expect_failure "the orphan is gone" 1 "quendral blob get: blob not found: $orphan" q blob get "$orphan" x
expect_ok "the image's layer stays" q blob get "sha256:$(printf 'kept layer' | sha256_hex)" layer.copy
expect_eq "gc status after the run" "$(q gc status | jq -c '[.running, .phase, .blobs_deleted]')" '[false,"done",1]'
expect_eq "no word of spared blobs when there are none" "$(q gc 2>&1 >/dev/null)" ""

# A blob that no manifest names yet, written a moment ago: a push may be
# about to name it.
fresh=$(echo "fresh blob" | q blob put -)
q gc >doc 2>err
expect_eq "a blob written just now is spared" "$(jq -c '[.blobs_deleted, .blobs_kept, .blobs_reachable]' doc)" "[0,3,2]"
expect_eq "gc says how many it spared" "$(cat err)" \
  "quendral gc: spared 1 blob that no manifest names, written in the last 15 minutes (a push may be about to name them)"
expect_ok "the spared blob stays" q blob get "$fresh" fresh.copy

q gc --spare 120 >doc 2>err
expect_eq "the spare window is told as given" "$(cat err)" \
  "quendral gc: spared 1 blob that no manifest names, written in the last 2 minutes (a push may be about to name them)"
q blob rm "$fresh"

# An upload in progress does not hold the collection off, and is left alone.
touch "$store/uploads/00000000-0000-4000-8000-000000000000.part"
expect_ok "gc runs while an upload is in progress" q gc
expect_ok "the upload in progress stays" test -f "$store/uploads/00000000-0000-4000-8000-000000000000.part"
expect_failure "a short spare window stops at an upload in progress" 1 "quendral gc: uploads in progress" \
  q gc --spare 300
# One left ten minutes ago is abandoned by a five-minute upload age.
touch -d '-10 minutes' "$store/uploads/00000000-0000-4000-8000-000000000000.part"
expect_eq "kept for the default age" "$(q gc | jq -c '[.stale_uploads]')" "[0]"
expect_eq "abandoned for --upload-age 300" "$(q gc --upload-age 300 | jq -c '[.stale_uploads]')" "[1]"
expect_eq "and removed" "$(ls "$store/uploads")" ""
# The floors, and what is not a number of seconds.
for bad in "--upload-age 119" "--spare 119" "--upload-age -1" "--spare 1e9" "--upload-age 1000000001"; do
  rc=0
  # shellcheck disable=SC2086
  q gc $bad >out 2>err || rc=$?
  expect_eq "gc $bad is refused" "$rc:$(cat out)" "2:"
done
expect_eq "the floor's message" "$(q gc --upload-age 119 2>&1 | head -n 1)" "--upload-age: Value 119 not in range 120 to 1000000000"

# A manifest body that is a named pipe holds the collection in its mark
# until the test writes to the pipe: long enough to follow and cancel it.
mkdir -p "$store/repositories/slow/_manifests"
fifo="$store/repositories/slow/_manifests/$(printf slow | sha256_hex)"
mkfifo "$fifo"
release() { timeout 10 sh -c "printf x >'$fifo'" 2>/dev/null || true; }
cleanup() {
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  [ -p "$fifo" ] && release
  rm -rf "$work"
}
trap cleanup EXIT
orphan=$(echo "second orphan" | q blob put -)
age_blobs
# The run writes a first snapshot before it has counted the blobs and a
# second one once it has: wait for the second.
running() { q gc status | jq -e '.running and .phase == "walking" and .blobs_total > 0' >/dev/null; }

q gc >doc 2>err &
gc_pid=$!
wait_for 20 running || fail "the collection is seen running"
expect_eq "another process follows the run" "$(q gc status | jq -c '[.running, .phase, .blobs_total]')" \
  '[true,"walking",3]'
mkdir "$store/_gc/cancel"
expect_failure "gc cancel where its marker cannot be written" 1 \
  "quendral gc cancel: cannot write gc cancel marker" q gc cancel
rmdir "$store/_gc/cancel"
expect_eq "gc cancel from another process" "$(q gc cancel)" "asked the running collection to stop"
release
rc=0 && wait "$gc_pid" || rc=$?
expect_eq "the cancelled run succeeds" "$rc" "0"
expect_eq "the cancelled run says so" "$(jq -c '[.cancelled, .blobs_deleted]' doc)" "[true,0]"
expect_ok "the cancelled run removed nothing" q blob get "$orphan" orphan.copy

# On a terminal: a progress bar, and Ctrl-C cancels but still prints the result.
tmux -S "$work/tmux" new-session -d -x 150 -y 8 \
  "'$Q' --root '$store' gc >'$work/tty.json'; echo \$? >'$work/tty.rc'; sleep 60"
screen() { tmux -S "$work/tmux" capture-pane -p; }
shows() { screen | grep -qF -- "$1"; }
wait_for 20 shows "0/3 blobs" || fail "the bar is drawn: $(screen)"
walking=$(screen | grep -F 'gc walking')
expect_eq "the bar while walking" "$(sed 's/\[[-#]\{24\}\]/[bar]/' <<<"$walking")" \
  "gc walking [bar] 0/3 blobs, 0 deleted, 0 B freed"
# The manifests being read are not counted, so the bar moves on its own.
moved() { [ "$(screen | grep -F 'gc walking')" != "$walking" ]; }
wait_for 20 moved || fail "the bar moves while walking: $(screen)"
tmux -S "$work/tmux" send-keys C-c
wait_for 20 shows "(cancelling)" || fail "Ctrl-C is seen: $(screen)"
release
wait_for 20 test -s tty.rc || fail "the run ends after Ctrl-C"
expect_eq "the run ends well after Ctrl-C" "$(cat tty.rc)" "0"
expect_eq "the result document is printed" "$(jq -c '[.cancelled, .blobs_deleted]' tty.json)" "[true,0]"
expect_eq "the bar's last line shows how far the run got" "$(screen | grep -F 'gc done')" \
  "gc done [------------------------] 0/3 blobs, 0 deleted, 0 B freed (cancelled)"
rm "$fifo"

finish
