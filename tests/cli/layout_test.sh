#!/usr/bin/env bash
# Bad layouts and failed exports: a clear message, and the store as it was
# before the manifest that failed.
source "$(dirname "$0")/lib.sh"
need jq sha256sum

snapshot() { q stats | jq -c '[.repositories, .tags, .blobs, .blob_bytes]'; }

make_layout good 1.0 "good layer"
q import good app:1.0 >/dev/null
before=$(snapshot)

mkdir empty
expect_failure "no oci-layout file" 1 "quendral import: empty is not an OCI image layout: no oci-layout file" \
  q import empty app
cp -r good noindex && rm noindex/index.json
expect_failure "no index.json" 1 "quendral import: noindex has no index.json" q import noindex app
cp -r good version && printf '{"imageLayoutVersion":"2.0.0"}' >version/oci-layout
expect_failure "an unknown layout version" 1 \
  'quendral import: version has an unsupported image layout version "2.0.0"' q import version app
cp -r good badentry && printf '{"schemaVersion":2,"manifests":[{"digest":"sha512:00"}]}' >badentry/index.json
expect_failure "an index.json entry without a sha256 digest" 1 \
  "quendral import: index.json entry 0 of badentry is not a descriptor with a sha256 digest" \
  q import badentry app
expect_failure "a tag that index.json does not name" 1 \
  "quendral import: index.json of many holds 2 manifests and none is named \"3.0\"" \
  bash -c "mkdir many && cp -r good/blobs good/oci-layout many/ && \
    jq '.manifests += [.manifests[0] | .annotations[\"org.opencontainers.image.ref.name\"] = \"2.0\"]' \
      good/index.json >many/index.json && \"$Q\" --root \"$store\" import many app:3.0"
expect_eq "the store is unchanged" "$(snapshot)" "$before"

# A layer whose bytes do not match its name: the config uploaded before it
# is removed again.
hex=$(make_image corrupt "corrupt layer")
write_index corrupt "$(descriptor corrupt "$hex" 1.0)"
layer=$(jq -r '.layers[0].digest' "corrupt/blobs/sha256/$hex" | cut -d: -f2)
printf 'corrupt layeR' >"corrupt/blobs/sha256/$layer"
expect_failure "a blob that does not match its digest" 1 \
  "quendral import: corrupt/blobs/sha256/$layer does not match its digest sha256:$layer (its content is sha256:$(printf 'corrupt layeR' | sha256_hex))" \
  q import corrupt app
expect_eq "the store is unchanged after a corrupt blob" "$(snapshot)" "$before"

printf 'corrupt layer!' >"corrupt/blobs/sha256/$layer"
expect_failure "a blob whose size is not its descriptor's" 1 \
  "quendral import: corrupt/blobs/sha256/$layer holds 14 bytes, its descriptor says 13" q import corrupt app
rm "corrupt/blobs/sha256/$layer"
expect_failure "a missing blob" 1 "quendral import: blob sha256:$layer is missing from the layout" \
  q import corrupt app
printf 'x' >>"corrupt/blobs/sha256/$hex"
expect_failure "a manifest that does not match its digest" 1 \
  "quendral import: corrupt/blobs/sha256/$hex holds $(stat -c %s corrupt/blobs/sha256/$hex) bytes, its descriptor says $(( $(stat -c %s corrupt/blobs/sha256/$hex) - 1 ))" \
  q import corrupt app
expect_eq "the store is unchanged after missing blobs" "$(snapshot)" "$before"

# A manifest the store refuses, after one it took: the first stays, the
# blobs uploaded for the second go again.
mkdir refused
first=$(make_image refused "first layer")
cfg=$(layout_blob refused '{"config":"of the refused manifest"}')
bad=$(layout_blob refused "{\"schemaVersion\":2,\"config\":{\"digest\":\"sha256:$cfg\",\"size\":36},\"layers\":[{\"digest\":\"SHA256:00\"}]}")
write_index refused "$(descriptor refused "$first" one)" "$(descriptor refused "$bad" two)"
blobs=$(q stats | jq .blobs)
expect_failure "a manifest the store refuses" 1 \
  "quendral import: manifest sha256:$bad: manifest layer 0 missing valid digest" q import refused app
expect_eq "the manifest before the failing one is stored" "$(q tags app)" '{"name":"app","tags":["1.0","one"]}'
expect_failure "the failing manifest's config is gone" 1 "quendral blob get: blob not found: sha256:$cfg" \
  q blob get "sha256:$cfg"
expect_eq "the first manifest added its layer" "$(q stats | jq .blobs)" "$((blobs + 1))"

# Exports that cannot be made write no layout.
expect_failure "export of an unknown tag" 1 "quendral export: tag not found: app:9.9" q export app:9.9 exported
expect_eq "no layout is made" "$(ls exported 2>/dev/null || echo none)" "none"
expect_failure "export without a tag" 1 "quendral export: name the image as REPO:TAG or REPO@DIGEST, not app" \
  q export app exported
mkdir full && touch full/file
expect_failure "export into a directory that is not a layout" 1 \
  "quendral export: full exists and is not an OCI image layout" q export app:1.0 full
q blob rm "sha256:$(printf 'good layer' | sha256_hex)"
expect_failure "export of an image whose layer is gone" 1 \
  "quendral export: blob not found: sha256:$(printf 'good layer' | sha256_hex)" q export app:1.0 exported

finish
