# Shared by the tests of `quendral serve`: the shell test kit, a server on
# a free loopback port over the kit's store, and a curl wrapper that records
# each answer.
#   source lib.sh QUENDRAL_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/../support/kit.sh"
need curl

# start_server [SERVE OPTIONS...]: starts the server on a free port of the
# loopback address (the kernel picks it) and sets $base to its URL.
start_server() {
  : >"$work/server.out"
  : >"$work/server.err"
  "$Q" serve --root "$store" --listen 127.0.0.1:0 "$@" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  local i line
  for i in $(seq 1 100); do
    line=$(sed -n 's/^quendral serve: listening on \([^,]*\),.*/\1/p' "$work/server.out" || true)
    if [ -n "$line" ]; then
      base="http://$line"
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server did not start: $(cat "$work/server.err")" >&2
  exit 1
}

# stop_server [SIGNAL]: stops the server and sets $server_status to its
# exit status; a server that does not stop within 30 s is killed (failing).
stop_server() {
  local sig=${1:-TERM} i
  kill -"$sig" "$server_pid"
  for i in $(seq 1 300); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    fail "the server did not stop on SIG$sig"
    kill -KILL "$server_pid"
  fi
  server_status=0
  wait "$server_pid" || server_status=$?
  server_pid=
}

# req METHOD PATH [CURL ARGS...]: sends one request; sets $status, and
# leaves the headers in $work/h and the body in $work/b.
req() {
  local method=$1 path=$2
  shift 2
  local head=()
  [ "$method" == HEAD ] && head=(--head)
  status=$(curl -s -g --path-as-is --max-time 60 -o "$work/b" -D "$work/h" -w '%{http_code}' \
    -X "$method" "${head[@]}" "$@" "$base$path") || true
}

# header NAME: the value of a header of the last answer.
header() {
  sed -n "s/^$1: *//Ip" "$work/h" | tr -d '\r' | head -1
}

body() { cat "$work/b"; }

# The protocol error code of the last answer.
error_code() {
  sed -n 's/.*"code":"\([A-Z_]*\)".*/\1/p' "$work/b" | head -1
}

# expect_answer WHAT STATUS [CODE]: the last answer had this status (and
# this protocol error code).
expect_answer() {
  expect_eq "$1: status" "$status" "$2"
  if [ $# -ge 3 ]; then expect_eq "$1: code" "$(error_code)" "$3"; fi
}

