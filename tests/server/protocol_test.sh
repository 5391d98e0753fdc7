# The registry protocol end to end with curl: each endpoint's main paths and
# its errors.
source "$(dirname "$0")/lib.sh"

start_server --workers 1

req GET /v2/
expect_answer "base" 200
expect_eq "base: api version" "$(header Docker-Distribution-API-Version)" "registry/2.0"
expect_eq "base: body" "$(body)" "{}"

req GET /v3/
expect_answer "unknown endpoint" 404 UNSUPPORTED
req POST /v2/
expect_answer "method not allowed" 405 UNSUPPORTED

stop_server
expect_eq "exit status after SIGTERM" "$server_status" 0
finish
