#!/usr/bin/env bash
# Collection and retention by `quendral gc` / `quendral retention` from
# another process while the server runs and clients keep pulling: what they
# remove is gone from the server's answers at once, and what they keep still
# pulls whole.
source "$(dirname "$0")/serve_lib.sh"
need skopeo

for i in 1 2 3; do umoci_layout "app$i" "$i" "layer of app $i"; done
umoci_layout keep 1.0 "layer of the image that stays"
start_server --workers 2
hostport=${base#http://}
to=(--dest-tls-verify=false)
for i in 1 2 3; do
  expect_ok "push app:$i" skopeo copy -q "${to[@]}" "oci:app$i:$i" "docker://$hostport/app:$i"
done
expect_ok "push keep:1.0" skopeo copy -q "${to[@]}" oci:keep:1.0 "docker://$hostport/keep:1.0"

orphan=sha256:$(printf "an orphan" | sha256sum | cut -c1-64)
location=$(curl -fsS -o /dev/null -D - -X POST "$base/v2/app/blobs/uploads/" | tr -d '\r' | sed -n 's/^[Ll]ocation: //Ip')
case $location in *\?*) sep='&' ;; *) sep='?' ;; esac
expect_eq "an orphan blob is uploaded" \
  "$(printf 'an orphan' | curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @- \
     -H 'Content-Type: application/octet-stream' "$base$location${sep}digest=$orphan")" 201
# skopeo compresses the layers as it pushes: their digests are the server's.
accept=(-H 'Accept: application/vnd.oci.image.manifest.v1+json')
layer_of() { curl -fsS "${accept[@]}" "$base/v2/$1/manifests/$2" | jq -r '.layers[0].digest'; }
declare -A layers
for i in 1 2 3; do layers[$i]=$(layer_of app "$i"); done
keep_layer=$(layer_of keep 1.0)

# A collection spares blobs written in the quarter of an hour before it
# starts, which a push may be about to name: age them all.
find "$store/blobs" -type f -exec touch -d '1 hour ago' {} +

# Pulls of the image that stays, in a loop for as long as the maintenance runs.
(
  misses=0 rounds=0
  while [ ! -e stop-pulling ]; do
    rounds=$((rounds + 1))
    curl -fs -o /dev/null "${accept[@]}" "$base/v2/keep/manifests/1.0" || misses=$((misses + 1))
    curl -fs -o /dev/null "$base/v2/keep/blobs/$keep_layer" || misses=$((misses + 1))
  done
  echo "$rounds $misses" >pull-result
) &
puller=$!

q retention --keep 1 >retention.json
expect_eq "retention keeps one tag of app" "$(jq '.tags_deleted' retention.json)" 2
q gc >gc.json
expect_eq "the collection removes the orphan, and the layer and config of each untagged image" \
  "$(jq -c '[.blobs_deleted, .cancelled]' gc.json)" "[5,false]"
touch stop-pulling
wait "$puller"
read -r rounds misses <pull-result
expect_eq "every pull during the maintenance succeeded ($rounds rounds)" "$misses" 0

remaining=$(curl -fsS "$base/v2/app/tags/list" | jq -r '.tags[]')
expect_eq "the server lists one tag of app" "$(wc -l <<<"$remaining")" 1
for i in 1 2 3; do
  if [ "$i" = "$remaining" ]; then want=200; else want=404; fi
  expect_eq "manifest app:$i" "$(req GET "/v2/app/manifests/$i" "${accept[@]}"; echo "$status")" "$want"
  expect_eq "layer of app:$i" "$(req HEAD "/v2/app/blobs/${layers[$i]}"; echo "$status")" "$want"
done
expect_eq "the orphan is gone" "$(req HEAD "/v2/app/blobs/$orphan"; echo "$status")" 404
expect_ok "the kept app tag pulls whole" skopeo copy -q --src-tls-verify=false \
  "docker://$hostport/app:$remaining" "oci:back:$remaining"
expect_ok "keep:1.0 pulls whole" skopeo copy -q --src-tls-verify=false \
  "docker://$hostport/keep:1.0" oci:back:1.0
served_digest() {
  req HEAD "/v2/$1/manifests/$2" "${accept[@]}" >/dev/null
  header Docker-Content-Digest
}
expect_eq "the pulls got the manifests the server holds" \
  "$(jq -r '.manifests[].digest' back/index.json | sort | tr '\n' ' ')" \
  "$(printf '%s\n' "$(served_digest app "$remaining")" "$(served_digest keep 1.0)" | sort | tr '\n' ' ')"
stop_cleanly

finish
