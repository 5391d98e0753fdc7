# A real registry client against the server: skopeo copies images from an
# OCI layout into the server and back (digests and bytes unchanged),
# inspects, lists tags, deletes, and carries a two-architecture index whole.
source "$(dirname "$0")/lib.sh"
need skopeo umoci jq sha256sum

start_server --workers 2
host=${base#http://}
sk() { timeout 120 skopeo --insecure-policy "$@"; }

# One image per architecture in a layout, and an index over the two.
umoci init --layout img >/dev/null
for arch in amd64 arm64; do
  umoci new --image "img:$arch" >/dev/null
  umoci config --image "img:$arch" --architecture "$arch" --os linux >/dev/null
  head -c 300000 /dev/urandom >"$arch.bin"
  umoci insert --image "img:$arch" "$arch.bin" /payload.bin >/dev/null
done
ref_digest() { jq -r --arg t "$1" '.manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $t) | .digest' img/index.json; }
amd=$(ref_digest amd64)

# ---- one image in and out ----------------------------------------------------
# (skopeo delete removes the manifest a tag names, so v2 is another image.)
expect_ok "push" sk copy --dest-tls-verify=false oci:img:amd64 "docker://$host/app/image:v1"
req GET /v2/app/image/manifests/v1 -H 'Accept: application/vnd.oci.image.manifest.v1+json'
expect_eq "the pushed manifest keeps its digest" "$(header Docker-Content-Digest)" "$amd"
expect_ok "pull" sk copy --src-tls-verify=false "docker://$host/app/image:v1" oci:back:v1
expect_eq "the pulled manifest keeps its digest" \
  "$(jq -r '.manifests[0].digest' back/index.json)" "$amd"
same=0
for f in back/blobs/sha256/*; do cmp -s "$f" "img/blobs/sha256/$(basename "$f")" && same=$((same + 1)); done
expect_eq "every pulled blob is the original" "$same" "$(ls back/blobs/sha256 | wc -l)"
expect_eq "manifest, config and layer came back" "$same" 3

expect_ok "inspect" sk inspect --tls-verify=false "docker://$host/app/image:v1"
expect_eq "inspect: digest" "$(jq -r .Digest "$work/.stdout")" "$amd"
expect_eq "inspect: architecture" "$(jq -r .Architecture "$work/.stdout")" amd64

expect_ok "second tag" sk copy --dest-tls-verify=false oci:img:arm64 "docker://$host/app/image:v2"
expect_ok "list-tags" sk list-tags --tls-verify=false "docker://$host/app/image"
expect_eq "list-tags: tags" "$(jq -c .Tags "$work/.stdout")" '["v1","v2"]'
expect_ok "delete" sk delete --tls-verify=false "docker://$host/app/image:v2"
expect_ok "list-tags after delete" sk list-tags --tls-verify=false "docker://$host/app/image"
expect_eq "list-tags after delete: tags" "$(jq -c .Tags "$work/.stdout")" '["v1"]'

# ---- a two-architecture index --------------------------------------------------
child() {
  jq -c --arg a "$1" '.manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $a)
    | {mediaType, digest, size, platform: {architecture: $a, os: "linux"}}' img/index.json
}
index=$(printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s,%s]}' \
  "$(child amd64)" "$(child arm64)")
printf '%s' "$index" >index.bin
index_hex=$(sha256sum index.bin | cut -c1-64)
cp index.bin "img/blobs/sha256/$index_hex"
jq -c --arg d "sha256:$index_hex" --argjson s "${#index}" \
  '.manifests += [{mediaType: "application/vnd.oci.image.index.v1+json", digest: $d, size: $s,
     annotations: {"org.opencontainers.image.ref.name": "multi"}}]' img/index.json >img/index.new
mv img/index.new img/index.json

expect_ok "push the index" sk copy --all --dest-tls-verify=false oci:img:multi "docker://$host/app/multi:latest"
req GET /v2/app/multi/manifests/latest
expect_eq "the index keeps its digest" "$(header Docker-Content-Digest)" "sha256:$index_hex"
expect_eq "the index keeps its bytes" "$(body)" "$index"
expect_ok "pull the index" sk copy --all --src-tls-verify=false "docker://$host/app/multi:latest" oci:multi:latest
expect_eq "the pulled index keeps its digest" "$(jq -r '.manifests[0].digest' multi/index.json)" "sha256:$index_hex"
same=0
for f in multi/blobs/sha256/*; do cmp -s "$f" "img/blobs/sha256/$(basename "$f")" && same=$((same + 1)); done
expect_eq "index, two manifests, two configs, two layers came back whole" "$same/$(ls multi/blobs/sha256 | wc -l)" "7/7"
for arch in amd64 arm64; do
  expect_ok "inspect $arch" sk inspect --tls-verify=false --override-arch "$arch" --override-os linux \
    "docker://$host/app/multi:latest"
  expect_eq "inspect $arch: architecture" "$(jq -r .Architecture "$work/.stdout")" "$arch"
done

stop_server
expect_eq "exit status" "$server_status" 0
finish
