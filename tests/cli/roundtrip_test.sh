#!/usr/bin/env bash
# An image built with umoci goes into the store and out again, and umoci and
# skopeo find the same image in the exported layout.
source "$(dirname "$0")/lib.sh"
need umoci skopeo jq sha256sum

# init, new, insert a few files, and a repack of an unpacked bundle.
umoci init --layout img
umoci new --image img:1.0
mkdir files && echo "hello" >files/hello.txt && echo "second" >files/second.txt
umoci insert --image img:1.0 files/hello.txt /hello.txt
umoci insert --image img:1.0 files/second.txt /etc/second.txt
umoci unpack --rootless --image img:1.0 bundle >/dev/null
head -c 200000 /dev/urandom >bundle/rootfs/random.bin
umoci repack --image img:1.0 bundle
rm -rf bundle
original=$(jq -r '.manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == "1.0") | .digest' img/index.json)
layers=$(skopeo inspect oci:img:1.0 | jq -c .Layers)

# import, list, fetch
q import img demo/hello >report
expect_eq "import reports the image" "$(jq -c '.manifests' report)" \
  "[{\"reference\":\"1.0\",\"digest\":\"$original\",\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\"}]"
expect_eq "import uploads config and layers" "$(jq -c '[.blobs_uploaded, .blobs_present]' report)" \
  "[$(($(jq '.layers | length' "img/blobs/sha256/${original#sha256:}") + 1)),0]"
expect_eq "catalog" "$(q catalog)" '{"repositories":["demo/hello"]}'
expect_eq "tags" "$(q tags demo/hello)" '{"name":"demo/hello","tags":["1.0"]}'
q get demo/hello 1.0 >body
expect_ok "get returns the manifest byte for byte" cmp body "img/blobs/sha256/${original#sha256:}"
q import img demo/hello:again >report
expect_eq "a second import skips the stored blobs" "$(jq -c '[.blobs_uploaded, .bytes_uploaded]' report)" "[0,0]"

# export, then the tools read the layout
q export demo/hello:1.0 out >report
expect_eq "export reports the digest" "$(jq -r .digest report)" "$original"
expect_eq "skopeo sees the same manifest" "$(skopeo inspect oci:out:1.0 | jq -r .Digest)" "$original"
expect_eq "skopeo sees the same layers" "$(skopeo inspect oci:out:1.0 | jq -c .Layers)" "$layers"
expect_eq "index.json names the image" \
  "$(jq -c '[.manifests[] | [.digest, .annotations["org.opencontainers.image.ref.name"]]]' out/index.json)" \
  "[[\"$original\",\"1.0\"]]"
umoci unpack --rootless --image img:1.0 a >/dev/null
umoci unpack --rootless --image out:1.0 b >/dev/null
expect_ok "umoci unpacks the same files" diff -r a/rootfs b/rootfs

# more images into the same layout, by tag and by digest
q export demo/hello:again out >/dev/null
q export "demo/hello@$original" out >/dev/null
expect_eq "the layout gathers the exports" \
  "$(jq -c '[.manifests[] | .annotations["org.opencontainers.image.ref.name"]]' out/index.json)" \
  '["1.0","again",null]'
expect_eq "skopeo reads the second tag" "$(skopeo inspect oci:out:again | jq -r .Digest)" "$original"

finish
