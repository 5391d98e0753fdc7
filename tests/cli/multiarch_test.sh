#!/usr/bin/env bash
# A multi-architecture image: an index made by hand over two umoci images,
# imported and exported whole.
source "$(dirname "$0")/lib.sh"
need umoci skopeo jq sha256sum

umoci init --layout img
for arch in amd64 arm64; do
  umoci new --image "img:$arch"
  umoci config --image "img:$arch" --architecture "$arch" --os linux
  echo "built for $arch" >"$arch.txt"
  umoci insert --image "img:$arch" "$arch.txt" /arch.txt
done
child() {  # digest size arch
  jq -c --arg a "$1" '.manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $a)
    | {mediaType, digest, size, platform: {architecture: $a, os: "linux"}}' img/index.json
}
index=$(printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s,%s]}' \
  "$(child amd64)" "$(child arm64)")
hex=$(layout_blob img "$index")
printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.index.v1+json","digest":"sha256:%s","size":%d,"annotations":{"org.opencontainers.image.ref.name":"multi"}}]}' \
  "$hex" "${#index}" >img/index.json
amd=$(echo "$index" | jq -r '.manifests[0].digest')
arm=$(echo "$index" | jq -r '.manifests[1].digest')

q import img app/multi >report
expect_eq "import names the index" "$(jq -c '[.manifests[] | [.reference, .digest]]' report)" "[[\"multi\",\"sha256:$hex\"]]"
expect_eq "only the index is tagged" "$(q tags app/multi)" '{"name":"app/multi","tags":["multi"]}'
expect_eq "the children are stored by digest" "$(q get app/multi "$arm" | sha256_hex)" "${arm#sha256:}"
expect_eq "get multi gives the index as pushed" "$(q get app/multi multi)" "$index"
expect_eq "the index refers to each child" \
  "$(q used-by "$amd" | jq -c '[.manifests[] | [.digest, .mediaType]]')" \
  "[[\"sha256:$hex\",\"application/vnd.oci.image.index.v1+json\"]]"

q export app/multi:multi out >/dev/null
expect_eq "skopeo reads the index raw" "$(skopeo inspect --raw oci:out:multi)" "$index"
for arch in amd64 arm64; do
  expect_eq "skopeo picks the $arch image" \
    "$(skopeo inspect --override-arch "$arch" --override-os linux oci:out:multi | jq -r '.Architecture')" "$arch"
done
expect_eq "the index is named in index.json" "$(jq -r '.manifests[0].mediaType' out/index.json)" \
  "application/vnd.oci.image.index.v1+json"
copied=0
for f in out/blobs/sha256/*; do
  cmp -s "$f" "img/blobs/sha256/$(basename "$f")" && copied=$((copied + 1))
done
expect_eq "every exported blob is the original's" "$copied" "$(ls out/blobs/sha256 | wc -l)"
expect_eq "index, two manifests, two configs, two layers" "$copied" "7"
# A child stored only in another repository is found there.
q import img other >/dev/null
q rm app/multi "$arm"
expect_failure "the child is gone from app/multi" 1 "quendral get: manifest not found: app/multi@$arm" \
  q get app/multi "$arm"
q export app/multi:multi out2 >/dev/null
expect_ok "export finds the child in another repository" test -f "out2/blobs/sha256/${arm#sha256:}"

finish
