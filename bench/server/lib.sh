# Shared by the server benchmarks (bench/server/compare, bench/server/durability):
#   source "$here/lib.sh"   (with $work set to the benchmark's scratch directory)

log() { printf '%s\n' "$*" >&2; }

# A port nothing listens on.
free_port() {
  local p
  while :; do
    p=$(( 20000 + RANDOM % 40000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

wait_up() {  # URL
  local url=$1 i
  for i in $(seq 1 100); do
    curl -fs -o /dev/null "$url" && return 0
    sleep 0.1
  done
  log "no answer from $url"; return 1
}

# The peer's configuration: a plain directory store, no access log.
peer_config() {  # FILE ROOT PORT
  cat >"$1" <<YAML
version: 0.1
log:
  level: error
  accesslog:
    disabled: true
storage:
  cache:
    blobdescriptor: inmemory
  filesystem:
    rootdirectory: $2
  delete:
    enabled: true
http:
  addr: 127.0.0.1:$3
YAML
}

# An OCI layout DIR holding the image DIR:1.0, whose one layer holds a file of
# BYTES random bytes (default 4096) and a line naming SEED.
make_image() {  # DIR SEED [BYTES]
  umoci init --layout "$1" >/dev/null
  umoci new --image "$1:1.0" >/dev/null
  head -c "${3:-4096}" /dev/urandom >"$work/payload.$2"
  echo "image $2" >>"$work/payload.$2"
  umoci insert --image "$1:1.0" "$work/payload.$2" /payload >/dev/null
  rm -f "$work/payload.$2"
}

# Samples of each figure, and their median.
declare -A samples
add() { samples[$1]="${samples[$1]:-} $2"; }
median() { tr ' ' '\n' <<<"${samples[$1]}" | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
