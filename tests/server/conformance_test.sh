# What the distribution spec's conformance suite pushes beyond the common
# images: manifests of up to 4 MiB, through skopeo and at the limit with
# curl (a longer one answered 413 however its body is framed, and the
# connection closed after the answer), and an image index whose "manifests"
# array is empty.
source "$(dirname "$0")/lib.sh"
need skopeo umoci jq sha256sum

start_server --workers 1
host=${base#http://}
sk() { timeout 120 skopeo --insecure-policy "$@"; }
# add_to_layout FILE TAG MEDIATYPE: FILE becomes a blob of the layout img and
# the manifest that TAG names.
add_to_layout() {
  local hex size
  hex=$(sha256sum "$1" | cut -c1-64)
  size=$(stat -c %s "$1")
  cp "$1" "img/blobs/sha256/$hex"
  jq -c --arg d "sha256:$hex" --argjson s "$size" --arg t "$2" --arg m "$3" \
    '.manifests += [{mediaType: $m, digest: $d, size: $s,
       annotations: {"org.opencontainers.image.ref.name": $t}}]' img/index.json >img/index.new
  mv img/index.new img/index.json
}
oci_manifest=application/vnd.oci.image.manifest.v1+json
oci_index=application/vnd.oci.image.index.v1+json

umoci init --layout img >/dev/null
umoci new --image img:base >/dev/null
head -c 1000 /dev/urandom >payload.bin
umoci insert --image img:base payload.bin /payload.bin >/dev/null
base_hex=$(jq -r '.manifests[0].digest' img/index.json | cut -c8-)

# ---- a manifest of 3.9 MB, pushed and pulled by skopeo -------------------------
head -c 3900000 /dev/zero | tr '\0' 'a' >filler
jq -c --rawfile f filler '.annotations = {"org.example.filler": $f}' \
  "img/blobs/sha256/$base_hex" >large.json
add_to_layout large.json large "$oci_manifest"
expect_ok "push a 3.9 MB manifest" sk copy --dest-tls-verify=false oci:img:large "docker://$host/big/app:large"
req GET /v2/big/app/manifests/large -H "Accept: $oci_manifest"
expect_answer "fetch it" 200
expect_eq "it comes back whole" "$(cmp -s b large.json && echo same)" same
expect_eq "under its digest" "$(header Docker-Content-Digest)" "$(digest_of large.json)"
expect_ok "pull it" sk copy --src-tls-verify=false "docker://$host/big/app:large" oci:back:large
expect_eq "the pulled manifest is the pushed one" \
  "$(jq -r '.manifests[0].digest' back/index.json)" "$(digest_of large.json)"

# ---- the limit: 4,194,304 bytes stored, one more refused -----------------------
# (jq ends large.json with "}" and a line feed.)
{ head -c -2 large.json; head -c $((4194304 - $(stat -c %s large.json) + 1)) /dev/zero | tr '\0' ' '
  echo -n '}'; } >limit.json
expect_eq "a body of exactly the limit" "$(stat -c %s limit.json)" 4194304
req PUT /v2/big/app/manifests/limit --data-binary @limit.json -H "Content-Type: $oci_manifest"
expect_answer "stored at the limit" 201
req GET /v2/big/app/manifests/limit
expect_eq "and comes back whole" "$(cmp -s b limit.json && echo same)" same
{ head -c -1 limit.json; echo -n ' }'; } >over.json
# Each framing: the client waits for the go-ahead, sends its length and
# the body at once, or sends chunks of no announced length.
for framing in 'Expect: 100-continue' 'Expect:' 'Transfer-Encoding: chunked'; do
  req PUT /v2/big/app/manifests/over --data-binary @over.json -H "$framing"
  expect_answer "one byte over ($framing)" 413 SIZE_INVALID
  expect_eq "one byte over ($framing): closed after the answer" "$(header Connection)" close
done
req GET /v2/big/app/manifests/over
expect_answer "nothing stored over the limit" 404 MANIFEST_UNKNOWN

# ---- an image index with no manifests -------------------------------------------
printf '{"schemaVersion":2,"mediaType":"%s","manifests":[]}' "$oci_index" >empty.json
req PUT /v2/empty/index/manifests/v1 --data-binary @empty.json -H "Content-Type: $oci_index"
expect_answer "an empty index is stored" 201
expect_eq "under its digest" "$(header Docker-Content-Digest)" "$(digest_of empty.json)"
req GET /v2/empty/index/manifests/v1 -H "Accept: $oci_index"
expect_eq "it comes back" "$(body)" "$(cat empty.json)"
expect_eq "with its media type" "$(header Content-Type)" "$oci_index"
add_to_layout empty.json empty "$oci_index"
expect_ok "skopeo pushes an empty index" \
  sk copy --all --dest-tls-verify=false oci:img:empty "docker://$host/empty/index:v2"
req GET /v2/empty/index/manifests/v2
expect_eq "skopeo's empty index keeps its digest" "$(header Docker-Content-Digest)" "$(digest_of empty.json)"
# An element that is not a descriptor is still refused.
printf '{"schemaVersion":2,"mediaType":"%s","manifests":[{"mediaType":"x"}]}' "$oci_index" >bad.json
req PUT /v2/empty/index/manifests/bad --data-binary @bad.json -H "Content-Type: $oci_index"
expect_answer "an index with an invalid element" 400 MANIFEST_INVALID

stop_server
expect_eq "exit status" "$server_status" 0
finish
