# The shell test kit of the command's and the server's suites: a scratch
# directory, a store in it, the quendral command on that store, checks that
# count what passed, and small OCI layouts. Each suite's lib.sh sources it
# and adds its own.
#   source kit.sh QUENDRAL_BINARY
set -euo pipefail
export LC_ALL=C

Q=$(realpath "${1:?usage: $0 QUENDRAL_BINARY}")
work=$(mktemp -d)
store=$work/store
server_pid=
passed=0
failed=0

# Stops a server a test left running, and removes the scratch directory.
cleanup() {
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

q() { "$Q" --root "$store" "$@"; }

# Exits with 77 (skipped) unless every tool is installed.
need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
  done
}

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED: $*" >&2; }

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  if [ "$2" == "$3" ]; then pass; else fail "$1"$'\n'"  got:      $2"$'\n'"  expected: $3"; fi
}

# expect_ok WHAT COMMAND...: the command succeeds; its output stays in
# $work/.stdout and $work/.stderr.
expect_ok() {
  local what=$1; shift
  local rc=0
  "$@" >"$work/.stdout" 2>"$work/.stderr" || rc=$?
  if [ "$rc" -eq 0 ]; then pass; else fail "$what: exit $rc: $(tail -3 "$work/.stderr")"; fi
}

# expect_refused WHAT COMMAND...: the command fails.
expect_refused() {
  local what=$1; shift
  if "$@" >"$work/.stdout" 2>"$work/.stderr"; then fail "$what succeeded"; else pass; fi
}

# expect_failure WHAT CODE MESSAGE COMMAND...: the command exits with CODE,
# prints exactly MESSAGE on stderr and nothing on stdout.
expect_failure() {
  local what=$1 code=$2 message=$3; shift 3
  local rc=0
  "$@" >"$work/.stdout" 2>"$work/.stderr" || rc=$?
  expect_eq "$what: exit code" "$rc" "$code"
  expect_eq "$what: message" "$(cat "$work/.stderr")" "$message"
  expect_eq "$what: stdout" "$(cat "$work/.stdout")" ""
}

# Waits up to SECONDS for COMMAND to succeed.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

sha256_hex() { sha256sum | cut -d' ' -f1; }

# digest_of FILE
digest_of() { echo "sha256:$(sha256sum "$1" | cut -c1-64)"; }

# ---- OCI layouts ----

# Writes content into the layout's blob store; prints its hex digest.
layout_blob() {
  local dir=$1 content=$2 hex
  hex=$(printf '%s' "$content" | sha256_hex)
  mkdir -p "$dir/blobs/sha256"
  printf '%s' "$content" >"$dir/blobs/sha256/$hex"
  echo "$hex"
}

# make_image DIR LAYER_TEXT: an image manifest with one layer in the layout
# DIR; prints the manifest's hex digest.
make_image() {
  local dir=$1 layer=$2 config cfg lay
  config='{"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]}}'
  cfg=$(layout_blob "$dir" "$config")
  lay=$(layout_blob "$dir" "$layer")
  layout_blob "$dir" "$(printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:%s","size":%d},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"sha256:%s","size":%d}]}' \
    "$cfg" "${#config}" "$lay" "${#layer}")"
}

# descriptor DIR HEX [REF_NAME]: the index.json entry of a manifest.
descriptor() {
  local dir=$1 hex=$2 name=${3:-} size
  size=$(stat -c %s "$dir/blobs/sha256/$hex")
  printf '{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%d' "$hex" "$size"
  [ -z "$name" ] || printf ',"annotations":{"org.opencontainers.image.ref.name":"%s"}' "$name"
  printf '}'
}

# write_index DIR ENTRY...: the oci-layout file and an index.json of entries.
write_index() {
  local dir=$1; shift
  printf '{"imageLayoutVersion":"1.0.0"}' >"$dir/oci-layout"
  local IFS=,
  printf '{"schemaVersion":2,"manifests":[%s]}' "$*" >"$dir/index.json"
}

# make_layout DIR TAG LAYER_TEXT: a layout, made by hand, holding one image
# named TAG whose one layer is LAYER_TEXT itself.
make_layout() {
  local hex
  hex=$(make_image "$1" "$3")
  write_index "$1" "$(descriptor "$1" "$hex" "$2")"
}

# umoci_layout DIR TAG TEXT: a layout made by umoci holding one image named
# TAG whose one layer (a real tar) holds a file with TEXT.
umoci_layout() {
  umoci init --layout "$1" >/dev/null
  umoci new --image "$1:$2" >/dev/null
  printf '%s\n' "$3" >"$work/.payload"
  umoci insert --image "$1:$2" "$work/.payload" /payload >/dev/null
}
