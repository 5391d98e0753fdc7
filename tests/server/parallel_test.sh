# Several clients push different and identical images at once into several
# workers while collections run from another process; afterwards every
# image pulls whole. Then SIGTERM during uploads: every upload the server
# acknowledged is stored, whole, when it starts again; and workers stop when
# their parent is killed.
source "$(dirname "$0")/lib.sh"
need skopeo umoci jq sha256sum

start_server --workers 3
host=${base#http://}
sk() { timeout 180 skopeo --insecure-policy "$@"; }

umoci init --layout img >/dev/null
images=(one two three four)
for name in "${images[@]}"; do
  umoci new --image "img:$name" >/dev/null
  head -c 400000 /dev/urandom >"$name.bin"
  umoci insert --image "img:$name" "$name.bin" /payload.bin >/dev/null
done

# Each push: layout tag, repository. "one" goes to three places at once.
pushes=("one app/one" "one app/one-again" "one other/one" "two app/two" "three app/three" "four app/four")
pids=()
for p in "${pushes[@]}"; do
  set -- $p
  sk copy --dest-tls-verify=false "oci:img:$1" "docker://$host/$2:latest" >"push-${2//\//_}.log" 2>&1 &
  pids+=($!)
done
# Collections from another process while the pushes run.
collections=0
while :; do
  running=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
  [ $running -eq 1 ] || break
  "$Q" --root "$store" gc >/dev/null 2>>gc.err || true
  collections=$((collections + 1))
done
"$Q" --root "$store" gc >/dev/null
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then pass; else fail "push ${pushes[$i]}: $(tail -2 "push-$(set -- ${pushes[$i]}; echo "${2//\//_}").log")"; fi
done
echo "$collections collections ran during the pushes"

ref_digest() { jq -r --arg t "$1" '.manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $t) | .digest' img/index.json; }
for p in "${pushes[@]}"; do
  set -- $p
  out=pull-${2//\//_}
  if sk copy --src-tls-verify=false "docker://$host/$2:latest" "oci:$out:latest" >/dev/null 2>"$out.err"; then
    pass
  else
    fail "pull $2 after the collections: $(tail -2 "$out.err")"
    continue
  fi
  expect_eq "$2 keeps its digest" "$(jq -r '.manifests[0].digest' "$out/index.json")" "$(ref_digest "$1")"
  same=0
  for f in "$out"/blobs/sha256/*; do cmp -s "$f" "img/blobs/sha256/$(basename "$f")" && same=$((same + 1)); done
  expect_eq "$2 pulls whole" "$same" 3
done

# ---- SIGTERM during uploads --------------------------------------------------
# Slow monolithic uploads are in flight when the server is told to stop;
# those it acknowledges must be stored whole.
for i in 1 2 3 4; do head -c 1500000 /dev/urandom >"up$i.bin"; done
upload_pids=()
for i in 1 2 3 4; do
  d=$(digest_of "up$i.bin")
  curl -s --max-time 60 --limit-rate 1M -o /dev/null -w '%{http_code}' -X POST \
    --data-binary @"up$i.bin" "$base/v2/up/blobs/uploads/?digest=$d" >"up$i.status" &
  upload_pids+=($!)
done
# Stop once every upload has begun to arrive (an upload file per client).
for _ in $(seq 1 200); do
  [ "$(ls "$store/uploads" | wc -l)" -ge 4 ] && break
  sleep 0.05
done
stop_server TERM
expect_eq "exit status after SIGTERM during uploads" "$server_status" 0
for pid in "${upload_pids[@]}"; do wait "$pid" || true; done
start_server --workers 1
acknowledged=0
for i in 1 2 3 4; do
  [ "$(cat "up$i.status")" == 201 ] || continue
  acknowledged=$((acknowledged + 1))
  req GET "/v2/up/blobs/$(digest_of "up$i.bin")"
  expect_eq "acknowledged upload $i is stored" "$status" 200
  if cmp -s "$work/b" "up$i.bin"; then pass; else fail "acknowledged upload $i is whole"; fi
done
echo "$acknowledged of 4 uploads were acknowledged before the server stopped"
stop_server

# Workers whose parent is killed outright stop too.
start_server --workers 2
workers=$(cat "/proc/$server_pid/task/$server_pid/children")
expect_eq "two workers" "$(echo $workers | wc -w)" 2
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
for _ in $(seq 1 300); do
  alive=0
  for w in $workers; do kill -0 "$w" 2>/dev/null && alive=1; done
  [ $alive -eq 0 ] && break
  sleep 0.1
done
expect_eq "workers of a killed parent stop" "$alive" 0
finish
