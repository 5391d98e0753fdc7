# Hostile HTTP: malformed requests, oversized headers, bodies that stop
# half-way, clients that trickle or stay silent, too many connections. Each
# is answered or cut off, nothing partial is stored, and other clients keep
# being served.
source "$(dirname "$0")/lib.sh"
# The server may answer and close before a request is written whole.
trap '' PIPE

start_server --workers 1 --idle-timeout 2 --header-timeout 3 --body-grace 2 --body-min-rate 1000
host=${base#http://}
addr=${host%:*}
port=${host##*:}

served() {
  req GET /v2/
  expect_eq "served after $1" "$status" 200
}

# raw TEXT: sends TEXT on a new connection and prints the status line of the
# answer (empty when the connection was closed without one).
raw() {
  exec 3<>"/dev/tcp/$addr/$port"
  printf '%b' "$1" >&3 2>/dev/null || true
  timeout 20 head -1 <&3 | tr -d '\r' || true
  exec 3<&- 3>&-
}

while IFS='|' read -r what text; do
  line=$(raw "$text")
  # An HTTP error status, or for a request line that is not one at all, the
  # connection closed without an answer.
  case "$line" in
    "HTTP/1.1 4"* | "HTTP/1.1 505"*) pass ;;
    "") if [ "$what" == "garbage request line" ]; then pass; else fail "$what: no answer"; fi ;;
    *) fail "$what: answered '$line'" ;;
  esac
  served "$what"
done <<'CASES'
garbage request line|GARBAGE\r\n\r\n
no version|GET /v2/\r\n\r\n
bad header line|GET /v2/ HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n
unknown version|GET /v2/ HTTP/9.9\r\nHost: x\r\n\r\n
bad chunk size|POST /v2/a/blobs/uploads/?digest=sha256:0000000000000000000000000000000000000000000000000000000000000000 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n
CASES

# Request lines and headers beyond the connection's memory are refused (or
# the connection cut) without harm to the others.
big=$(head -c 100000 /dev/zero | tr '\0' a)
req GET /v2/ -H "X-Big: $big"
case "$status" in 4* | 000) pass ;; *) fail "oversized header: status $status" ;; esac
served "an oversized header"
req GET "/v2/$big/tags/list"
case "$status" in 4* | 000) pass ;; *) fail "oversized URL: status $status" ;; esac
served "an oversized URL"

# A body that stops half-way: the connection closes with 900 bytes missing.
uploads_before=$(ls "$store/uploads" | wc -l)
digest=sha256:$(head -c 1000 /dev/zero | sha256sum | cut -c1-64)
exec 3<>"/dev/tcp/$addr/$port"
printf 'POST /v2/app/blobs/uploads/?digest=%s HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n' "$digest" >&3
head -c 100 /dev/zero >&3 || true
exec 3<&- 3>&-
left=1
for _ in $(seq 1 100); do
  [ "$(ls "$store/uploads" | wc -l)" -eq "$uploads_before" ] && { left=0; break; }
  sleep 0.1
done
expect_eq "a body that stops half-way leaves no upload behind" "$left" 0
req HEAD "/v2/app/blobs/$digest"
expect_eq "a body that stops half-way stores no blob" "$status" 404
served "a body that stopped half-way"

# A client that sends one byte a second does not hold up the others.
(
  exec 3<>"/dev/tcp/$addr/$port"
  for c in G E T ' ' / v 2 /; do printf '%s' "$c" >&3 2>/dev/null || exit 0; sleep 1; done
  exec 3<&- 3>&-
) &
trickler=$!
for i in 1 2 3 4 5; do served "a trickling client ($i)"; sleep 0.5; done
wait "$trickler" || true

# trickle_cut_off WHAT [HEAD]: opens a connection, sends HEAD, then writes one
# byte a second for 40 s while another client is served; the server must
# cut the connection off well before that.
trickle_cut_off() {
  exec 3<>"/dev/tcp/$addr/$port"
  printf '%b' "${2:-}" >&3
  (
    for c in $(seq 1 40); do printf 'X' >&3 2>/dev/null || exit 0; sleep 1; done
  ) &
  local trickler=$! rc=0
  served "$1 trickling in"
  timeout 30 cat <&3 >/dev/null || rc=$?
  exec 3<&- 3>&-
  kill "$trickler" 2>/dev/null || true
  wait "$trickler" 2>/dev/null || true
  expect_eq "$1 is cut off" "$rc" 0
}

# Headers trickled for longer than the header timeout.
trickle_cut_off "a request's headers"

# A body a byte a second, far below the floor, once the grace is over; no
# blob is stored.
digest=sha256:$(head -c 100000 /dev/zero | sha256sum | cut -c1-64)
trickle_cut_off "a slow body" \
  "POST /v2/slow/blobs/uploads/?digest=$digest HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"
req HEAD "/v2/slow/blobs/$digest"
expect_eq "a body cut off stores no blob" "$status" 404

# A body sent for longer than the grace at a hundred times the floor is
# taken whole.
head -c 400000 /dev/urandom >"$work/paced"
digest=sha256:$(sha256sum "$work/paced" | cut -c1-64)
req POST "/v2/paced/blobs/uploads/?digest=$digest" --limit-rate 100k --data-binary "@$work/paced" \
  -H 'Content-Type: application/octet-stream'
expect_eq "a body at a normal rate is taken" "$status" 201

# A silent connection is closed by the server after the idle timeout.
exec 3<>"/dev/tcp/$addr/$port"
rc=0
timeout 30 cat <&3 >/dev/null || rc=$?
exec 3<&- 3>&-
expect_eq "a silent connection is closed by the server" "$rc" 0

stop_server
expect_eq "exit status" "$server_status" 0

# A worker holds at most --connection-limit connections. Near the limit,
# silent connections get 2 s to send a request instead of the header
# timeout, so they cannot lock everyone out: a client beyond the limit is
# served once they are cut, long before the 30 s header timeout. (The
# 20 s it is given cannot run out by chance: it is served in about 2 s, or
# after 30 s when the silent ones are not cut.)
start_server --workers 1 --connection-limit 4
host=${base#http://}
for fd in 4 5 6 7; do eval "exec $fd<>/dev/tcp/${host%:*}/${host##*:}"; done
rc=0
curl -s --max-time 20 -o /dev/null "$base/v2/" || rc=$?
expect_eq "a client beyond the limit is served once the silent ones are cut" "$rc" 0
rc=0
timeout 5 cat <&4 >/dev/null || rc=$?
expect_eq "a silent connection near the limit is closed by the server" "$rc" 0
for fd in 4 5 6 7; do eval "exec $fd<&- $fd>&-"; done
stop_server

# --connections-per-address: one address holds at most that many; another
# address is still served.
start_server --workers 1 --connections-per-address 2
host=${base#http://}
exec 4<>"/dev/tcp/${host%:*}/${host##*:}"
exec 5<>"/dev/tcp/${host%:*}/${host##*:}"
rc=0
curl -s --max-time 10 -o /dev/null "$base/v2/" || rc=$?
if [ "$rc" -ne 0 ] && [ "$rc" -ne 28 ]; then pass; else fail "a third connection of one address: curl exit $rc"; fi
expect_eq "another address is served" \
  "$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' --interface 127.0.0.2 "$base/v2/")" 200
exec 4<&- 4>&- 5<&- 5>&-
served "the connections of the address closed"
stop_server
finish
