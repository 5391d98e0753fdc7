# Shared by the tests of `quendral serve`'s operations: the server tests'
# helpers, plus small images made with umoci and the quendral command on the
# same store.
#   source serve_lib.sh QUENDRAL_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/../server/lib.sh"
need jq umoci

q() { "$Q" --root "$store" "$@"; }

# expect_ok WHAT COMMAND...: the command succeeds.
expect_ok() {
  local what=$1; shift
  if "$@" >"$work/.stdout" 2>"$work/.stderr"; then pass; else fail "$what: exit $?: $(cat "$work/.stderr")"; fi
}
# expect_refused WHAT COMMAND...: the command fails.
expect_refused() {
  local what=$1; shift
  if "$@" >"$work/.stdout" 2>"$work/.stderr"; then fail "$what succeeded"; else pass; fi
}

# make_layout DIR TAG TEXT: an OCI layout holding one image named TAG whose
# one layer holds a file with TEXT.
make_layout() {
  umoci init --layout "$1" >/dev/null
  umoci new --image "$1:$2" >/dev/null
  printf '%s\n' "$3" >"$work/.payload"
  umoci insert --image "$1:$2" "$work/.payload" /payload >/dev/null
}

# stop_cleanly: SIGTERM, and the server exits 0.
stop_cleanly() {
  stop_server TERM
  expect_eq "the server stops cleanly on SIGTERM" "$server_status" 0
}
