# The health endpoints, the server's own log and the JSON access log:
# /livez and /readyz answer without credentials, /readyz and the metrics'
# readiness gauge follow the store, every line the server writes on stderr
# carries a level, and the JSON access log holds one object per request.
source "$(dirname "$0")/serve_lib.sh"
need htpasswd

htpasswd -cbB users alice 'open sesame' 2>/dev/null
start_server --htpasswd users --access-log access.json --access-log-format json
for path in /livez /readyz; do
  for method in GET HEAD; do
    req "$method" "$path"
    expect_answer "$method $path without credentials" 200
  done
done
req GET /livez
expect_eq "live: body" "$(body)" '{"status":"live"}'
req GET /readyz
expect_eq "ready: body" "$(body)" '{"status":"ready"}'
expect_eq "ready: not cached" "$(header Cache-Control)" "no-store"
req POST /readyz
expect_answer "ready takes no POST" 405 UNSUPPORTED
req GET /metrics
expect_answer "the metrics still need a user" 401 UNAUTHORIZED
req GET /metrics -u 'alice:open sesame'
expect_eq "the metrics say the store is ready" "$(body | grep '^quendral_store_ready')" "quendral_store_ready 1"

# A store that takes no write: a file where its state directory belongs.
rm -rf "$store/_gc"
echo "not a directory" >"$store/_gc"
req GET /readyz
expect_answer "a store that takes no write is not ready" 503
expect_eq "not ready: body" "$(body)" '{"status":"not ready"}'
expect_eq "the reason is not told to the client" "$(body | grep -c "$store" || true)" "0"
req GET /livez
expect_answer "the worker still lives" 200
req GET /metrics -u 'alice:open sesame'
expect_eq "the metrics say the store is not ready" "$(body | grep '^quendral_store_ready')" "quendral_store_ready 0"
stop_server
expect_ok "the reason is in the server's log" \
  grep -q "warning quendral serve\[[0-9]*\]: not ready: store not writable: $store/_gc" "$work/server.err"
expect_eq "stopped cleanly" "$server_status" 0

# Every line of the server's own log: time, level, program and message.
expect_eq "one line each with a level" \
  "$(grep -cvE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z (error|warning|info) quendral serve\[[0-9]+\]: .' "$work/server.err" || true)" "0"
expect_ok "the start is logged with the settings" \
  grep -qE "info quendral serve\[[0-9]+\]: listening on 127\.0\.0\.1:[0-9]+, [0-9] workers?, root $store, users from users" "$work/server.err"
expect_ok "the stop is logged" grep -q "info quendral serve\[[0-9]*\]: stopping: no new connections; requests in flight get 10 s to finish" "$work/server.err"
expect_ok "and its end" grep -q "info quendral serve\[[0-9]*\]: stopped$" "$work/server.err"

# The JSON access log: one object a line, every request.
expect_eq "every line is one JSON object" "$(jq -c 'type' access.json | sort -u)" '"object"'
expect_eq "one line per request" "$(wc -l <access.json)" "12"
expect_eq "an anonymous health check" "$(jq -c 'select(.path == "/livez") | [.method, .status, .user]' access.json | head -n 1)" \
  '["GET",200,null]'
expect_eq "a user's request" "$(jq -c 'select(.user == "alice") | [.method, .path, .status]' access.json | head -n 1)" \
  '["GET","/metrics",200]'

# A server that only reads needs the store reachable, not writable.
start_server --read-only
req GET /readyz
expect_answer "read-only: ready without a write" 200
rm -rf "$store/repositories"
req GET /readyz
expect_answer "read-only: a store that is not there is not ready" 503
stop_server

finish
