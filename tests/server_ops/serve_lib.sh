# Shared by the tests of `quendral serve`'s operations: the server tests'
# helpers, with jq and umoci for small real images on the same store.
#   source serve_lib.sh QUENDRAL_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/../server/lib.sh"
need jq umoci

# stop_cleanly: SIGTERM, and the server exits 0.
stop_cleanly() {
  stop_server TERM
  expect_eq "the server stops cleanly on SIGTERM" "$server_status" 0
}
