# The registry protocol end to end with curl: each endpoint's main paths and
# its errors.
source "$(dirname "$0")/lib.sh"
need jq

# ---- settings ------------------------------------------------------------------
rc=0
"$Q" serve --root "$store" --listen 0.0.0.0:0 >out 2>err || rc=$?
expect_eq "no public address without --htpasswd: exit" "$rc" 1
expect_eq "no public address without --htpasswd: message" "$(cat err)" \
  "quendral serve: refusing to listen on 0.0.0.0:0 without --htpasswd; pass --any-address to allow it"
rc=0
"$Q" serve --root "$store" --listen nowhere >out 2>err || rc=$?
expect_eq "bad listen address" "$rc:$(cat err)" \
  "1:quendral serve: cannot use listen address 'nowhere': expected ADDR:PORT"

# The settings can come from a config file; the command line still wins.
printf '[serve]\nworkers = 1\nprotect = "app:stable"\nlisten = "127.0.0.1:1"\n' >serve.toml
start_server --config serve.toml

# ---- base and routing -------------------------------------------------------
req GET /v2/
expect_answer "base" 200
expect_eq "base: api version" "$(header Docker-Distribution-API-Version)" "registry/2.0"
expect_eq "base: body" "$(body)" "{}"
req GET /v3/
expect_answer "unknown endpoint" 404 UNSUPPORTED
req POST /v2/
expect_answer "method not allowed" 405 UNSUPPORTED
expect_eq "method not allowed: Allow" "$(header Allow)" "GET, HEAD"

# ---- monolithic upload and blob reads ----------------------------------------
printf 'hello, registry' >blob
blob_digest=$(digest_of blob)
req POST "/v2/app/blobs/uploads/?digest=$blob_digest" --data-binary @blob
expect_answer "monolithic upload" 201
expect_eq "monolithic upload: location" "$(header Location)" "/v2/app/blobs/$blob_digest"
expect_eq "monolithic upload: digest" "$(header Docker-Content-Digest)" "$blob_digest"

req HEAD "/v2/app/blobs/$blob_digest"
expect_answer "blob HEAD" 200
expect_eq "blob HEAD: length" "$(header Content-Length)" 15
expect_eq "blob HEAD: digest" "$(header Docker-Content-Digest)" "$blob_digest"
req GET "/v2/other/blobs/$blob_digest"
expect_answer "blob GET" 200
expect_eq "blob GET: bytes" "$(body)" "hello, registry"

# Range: one range of bytes answered 206; one past the end 416; a header
# that is not one range of bytes is ignored (RFC 9110 14.2). Each case:
# range, status, bytes, Content-Range ("-": none), with "_" for a space.
while read -r range want_status want_body want_content_range; do
  range=${range//_/ }
  req GET "/v2/app/blobs/$blob_digest" -H "Range: $range"
  expect_eq "range $range: status" "$status" "$want_status"
  [ "$want_content_range" == - ] && want_content_range=
  expect_eq "range $range: Content-Range" "$(header Content-Range)" "${want_content_range//_/ }"
  if [ "$want_status" != 416 ]; then expect_eq "range $range: bytes" "$(body)" "${want_body//_/ }"; fi
done <<'CASES'
bytes=0-4 206 hello bytes_0-4/15
bytes=7- 206 registry bytes_7-14/15
bytes=-8 206 registry bytes_7-14/15
bytes=10-99 206 istry bytes_10-14/15
bytes=_0-4 206 hello bytes_0-4/15
Bytes=0-4 206 hello bytes_0-4/15
bytes=15-20 416 - bytes_*/15
bytes=-0 416 - bytes_*/15
bytes=9-3 200 hello,_registry -
bytes=x-y 200 hello,_registry -
bytes=5 200 hello,_registry -
items=0-4 200 hello,_registry -
bytes=0-1,3-4 200 hello,_registry -
CASES

for bad in sha512:$(printf '%0128d' 0) sha256:ABC sha256:$(printf '%063d' 0) nodigest; do
  req HEAD "/v2/app/blobs/$bad"
  expect_eq "blob $bad: status" "$status" 400
  req GET "/v2/app/blobs/$bad"
  expect_answer "blob $bad" 400 DIGEST_INVALID
done
missing=sha256:$(printf '%064d' 0)
req GET "/v2/app/blobs/$missing"
expect_answer "missing blob" 404 BLOB_UNKNOWN
req GET "/v2/Bad/blobs/$blob_digest"
expect_answer "invalid name" 400 NAME_INVALID

# ---- chunked upload sessions ------------------------------------------------
req POST /v2/app/blobs/uploads/
expect_answer "start session" 202
session=$(header Location)
uuid=$(header Docker-Upload-UUID)
expect_eq "session location" "${session%%\?_state=*}" "/v2/app/blobs/uploads/$uuid"
expect_eq "session range" "$(header Range)" "0-0"

printf 'abcde' >chunk1
printf 'fghij' >chunk2
req PATCH "$session" --data-binary @chunk1 -H 'Content-Range: 0-4' -H 'Content-Type: application/octet-stream'
expect_answer "first chunk" 202
expect_eq "first chunk: range" "$(header Range)" "0-4"
expect_eq "first chunk: location" "$(header Location)" "$session"
for range in 0-4 3-7 6-10; do
  req PATCH "$session" --data-binary @chunk2 -H "Content-Range: $range"
  expect_answer "chunk at $range" 416 BLOB_UPLOAD_INVALID
  expect_eq "chunk at $range: current range" "$(header Range)" "0-4"
done
for range in abc 5 9-5 -5; do
  req PATCH "$session" --data-binary @chunk2 -H "Content-Range: $range"
  expect_answer "Content-Range $range" 400 BLOB_UPLOAD_INVALID
done
req PATCH "$session" --data-binary @chunk2 -H 'Content-Range: 5-6'
expect_answer "Content-Range longer than the body" 400 SIZE_INVALID
req GET "$session"
expect_answer "status after refused chunks" 204
expect_eq "status range" "$(header Range)" "0-4"
# A streamed chunk (no Content-Range, chunked transfer).
req PATCH "$session" --data-binary @chunk2 -H 'Transfer-Encoding: chunked'
expect_answer "streamed chunk" 202
expect_eq "streamed chunk: range" "$(header Range)" "0-9"
printf 'abcdefghijKL' >whole
whole_digest=$(digest_of whole)
req PUT "$session&digest=$whole_digest" --data-binary 'KL'
expect_answer "close with last chunk" 201
expect_eq "close: location" "$(header Location)" "/v2/app/blobs/$whole_digest"
req GET "/v2/app/blobs/$whole_digest"
expect_eq "chunked blob bytes" "$(body)" "abcdefghijKL"
req PATCH "$session" --data-binary @chunk1
expect_answer "PATCH after the upload was finished" 404 BLOB_UPLOAD_UNKNOWN
req GET "$session"
expect_answer "status after the upload was finished" 404 BLOB_UPLOAD_UNKNOWN

# While one request streams into a session, a second one is refused (its
# pieces would interleave with the first's); the session stays usable.
req POST /v2/app/blobs/uploads/
session=$(header Location)
host=${base#http://}
head -c 1200000 /dev/urandom >first_part
exec 3<>"/dev/tcp/${host%:*}/${host##*:}"
printf 'PATCH %s HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n' "$session" >&3
cat first_part >&3
# The first MiB reaches the upload while the request is still open.
for _ in $(seq 1 100); do
  req GET "$session"
  [ "$(header Range)" == "0-1048575" ] && break
  sleep 0.1
done
expect_eq "the first writer's first MiB is in" "$(header Range)" "0-1048575"
req PATCH "$session" --data-binary @chunk1
expect_answer "a second writer" 416 BLOB_UPLOAD_INVALID
expect_eq "a second writer: current range" "$(header Range)" "0-1048575"
exec 3<&- 3>&-
for _ in $(seq 1 100); do
  req PATCH "$session" --data-binary @chunk1 -H 'Content-Range: 1048576-1048580'
  [ "$status" != 416 ] && break
  sleep 0.1
done
expect_answer "the session takes chunks once the first writer is gone" 202
expect_eq "the session's range" "$(header Range)" "0-1048580"
req DELETE "$session"

# Cancel, then nothing more is accepted.
req POST /v2/app/blobs/uploads/
session=$(header Location)
req DELETE "$session"
expect_answer "cancel" 204
req PATCH "$session" --data-binary @chunk1
expect_answer "PATCH after cancel" 404 BLOB_UPLOAD_UNKNOWN
req DELETE "$session"
expect_answer "cancel twice" 404 BLOB_UPLOAD_UNKNOWN
req PATCH /v2/app/blobs/uploads/not-an-upload --data-binary @chunk1
expect_answer "unknown session" 404 BLOB_UPLOAD_UNKNOWN

# A digest that does not match: refused, nothing stored, session gone.
req POST /v2/app/blobs/uploads/
session=$(header Location)
req PATCH "$session" --data-binary @chunk1
wrong=$(digest_of chunk2)
req PUT "$session&digest=$wrong"
expect_answer "digest mismatch" 400 DIGEST_INVALID
req HEAD "/v2/app/blobs/$wrong"
expect_eq "digest mismatch stores nothing" "$status" 404
req GET "$session"
expect_answer "digest mismatch ends the session" 404 BLOB_UPLOAD_UNKNOWN
req POST "/v2/app/blobs/uploads/?digest=$wrong" --data-binary @chunk1
expect_answer "monolithic digest mismatch" 400 DIGEST_INVALID
req POST "/v2/app/blobs/uploads/?digest=sha512:abcd" --data-binary @chunk1
expect_answer "monolithic sha512" 400 DIGEST_INVALID
req POST /v2/app/blobs/uploads/
session=$(header Location)
req PUT "$session"
expect_answer "close without digest" 400 DIGEST_INVALID
expect_eq "no upload is left behind" "$(ls "$store/uploads" | wc -l)" 1

# Cross-repository mount.
req POST "/v2/mounted/blobs/uploads/?mount=$blob_digest&from=app"
expect_answer "mount of a stored blob" 201
expect_eq "mount: location" "$(header Location)" "/v2/mounted/blobs/$blob_digest"
req POST "/v2/mounted/blobs/uploads/?mount=$missing&from=app"
expect_answer "mount of a missing blob opens a session" 202
location=$(header Location)
expect_eq "mount: session" "${location%%\?_state=*}" "/v2/mounted/blobs/uploads/$(header Docker-Upload-UUID)"

# ---- manifests ----------------------------------------------------------------
printf '{}' >config
config_digest=$(digest_of config)
req POST "/v2/app/blobs/uploads/?digest=$config_digest" --data-binary @config
oci_manifest=application/vnd.oci.image.manifest.v1+json
cat >manifest <<JSON
{"schemaVersion":2,"mediaType":"$oci_manifest","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"$config_digest","size":2},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"$blob_digest","size":15}]}
JSON
manifest_digest=$(digest_of manifest)
req PUT /v2/app/manifests/v1 --data-binary @manifest -H "Content-Type: $oci_manifest"
expect_answer "manifest PUT" 201
expect_eq "manifest PUT: location" "$(header Location)" "/v2/app/manifests/$manifest_digest"
expect_eq "manifest PUT: digest" "$(header Docker-Content-Digest)" "$manifest_digest"
expect_eq "manifest PUT: no subject" "$(header OCI-Subject)" ""
for ref in v1 "$manifest_digest"; do
  req GET "/v2/app/manifests/$ref"
  expect_answer "manifest GET $ref" 200
  expect_eq "manifest GET $ref: body" "$(body)" "$(cat manifest)"
  expect_eq "manifest GET $ref: type" "$(header Content-Type)" "$oci_manifest"
  expect_eq "manifest GET $ref: digest" "$(header Docker-Content-Digest)" "$manifest_digest"
  req HEAD "/v2/app/manifests/$ref"
  expect_answer "manifest HEAD $ref" 200
  expect_eq "manifest HEAD $ref: length" "$(header Content-Length)" "$(stat -c %s manifest)"
done

printf '{"schemaVersion":2,"config":{"digest":"%s"},"layers":[{"digest":"%s"}]}' \
  "$config_digest" "$missing" >missing_layer
printf '{"schemaVersion":2,"manifests":[{"digest":"%s"}]}' "$missing" >missing_child
printf '{"schemaVersion":2,' >truncated
while read -r what ref file want_status want_code; do
  req PUT "/v2/$ref" --data-binary @"$file"
  expect_answer "manifest PUT $what" "$want_status" "$want_code"
done <<CASES
missing-layer app/manifests/v2 missing_layer 400 MANIFEST_BLOB_UNKNOWN
missing-child app/manifests/v2 missing_child 400 MANIFEST_BLOB_UNKNOWN
not-json app/manifests/v2 truncated 400 MANIFEST_INVALID
bad-tag app/manifests/-v2 manifest 400 TAG_INVALID
long-tag app/manifests/$(printf 't%.0s' $(seq 129)) manifest 400 TAG_INVALID
bad-name App/manifests/v2 manifest 400 NAME_INVALID
bad-name-2 app//x/manifests/v2 manifest 400 NAME_INVALID
nul-in-tag app/manifests/v2%00x manifest 400 TAG_INVALID
nul-in-name app%00x/manifests/v2 manifest 400 NAME_INVALID
wrong-digest app/manifests/$missing manifest 400 DIGEST_INVALID
sha512 app/manifests/sha512:$(printf '%0128d' 0) manifest 400 DIGEST_INVALID
CASES
req GET /v2/app/manifests/v2
expect_answer "refused pushes store nothing" 404 MANIFEST_UNKNOWN
req GET "/v2/app/manifests/$missing"
expect_answer "unknown digest" 404 MANIFEST_UNKNOWN

# Push by digest, and a protected tag that would move.
req PUT "/v2/app/manifests/$manifest_digest" --data-binary @manifest
expect_answer "manifest PUT by digest" 201
req PUT /v2/app/manifests/stable --data-binary @manifest
expect_answer "protected tag created" 201
printf '{"schemaVersion":2,"config":{"digest":"%s"},"layers":[]}' "$config_digest" >other_manifest
req PUT /v2/app/manifests/stable --data-binary @other_manifest
expect_answer "protected tag moved" 409 DENIED
expect_eq "protected tag: detail" "$(sed -n 's/.*"detail":"\([^"]*\)".*/\1/p' b)" "TAG_IMMUTABLE: app:stable"
expect_eq "protected tag: message" "$(sed -n 's/.*"message":"\([^"]*\)".*/\1/p' b)" \
  "the tag app:stable is protected: it cannot be moved or deleted"
req DELETE /v2/app/manifests/stable
expect_answer "protected tag deleted" 409 DENIED
req DELETE "/v2/app/manifests/$manifest_digest"
expect_answer "manifest of a protected tag deleted" 409 DENIED
expect_eq "manifest of a protected tag: message" "$(sed -n 's/.*"message":"\([^"]*\)".*/\1/p' b)" \
  "the manifest app@$manifest_digest is named by a protected tag: it cannot be moved or deleted"

# (Manifests at and over the size limit: conformance_test.sh.)

# ---- referrers -----------------------------------------------------------------
cat >signature <<JSON
{"schemaVersion":2,"mediaType":"$oci_manifest","artifactType":"application/vnd.example.sig","config":{"mediaType":"application/vnd.oci.empty.v1+json","digest":"$config_digest","size":2},"layers":[],"subject":{"mediaType":"$oci_manifest","digest":"$manifest_digest","size":1},"annotations":{"org.example.signer":"ci"}}
JSON
signature_digest=$(digest_of signature)
req PUT "/v2/app/manifests/$signature_digest" --data-binary @signature -H "Content-Type: $oci_manifest"
expect_answer "artifact PUT" 201
expect_eq "artifact PUT: subject" "$(header OCI-Subject)" "$manifest_digest"
index_head='{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":['
descriptor="{\"mediaType\":\"$oci_manifest\",\"digest\":\"$signature_digest\",\"size\":$(stat -c %s signature),\"artifactType\":\"application/vnd.example.sig\",\"annotations\":{\"org.example.signer\":\"ci\"}}"
req GET "/v2/app/referrers/$manifest_digest"
expect_answer "referrers" 200
expect_eq "referrers: type" "$(header Content-Type)" "application/vnd.oci.image.index.v1+json"
expect_eq "referrers: index" "$(body)" "$index_head$descriptor]}"
expect_eq "referrers: no filter" "$(header OCI-Filters-Applied)" ""
req GET "/v2/app/referrers/$manifest_digest?artifactType=application/vnd.example.sig"
expect_eq "referrers filtered" "$(body)" "$index_head$descriptor]}"
expect_eq "referrers filtered: header" "$(header OCI-Filters-Applied)" "artifactType"
req GET "/v2/app/referrers/$manifest_digest?artifactType=application/vnd.example.other"
expect_eq "referrers filtered out" "$(body)" "$index_head]}"
req GET "/v2/app/referrers/$missing"
expect_answer "referrers of an unknown digest" 200
expect_eq "referrers of an unknown digest: empty" "$(body)" "$index_head]}"
req GET "/v2/app/referrers/sha256:nothex"
expect_answer "referrers of a bad digest" 400 DIGEST_INVALID

# ---- listings ----------------------------------------------------------------
for tag in a b c d; do req PUT "/v2/app/manifests/$tag" --data-binary @manifest; done
req GET /v2/app/tags/list
expect_answer "tags" 200
expect_eq "tags: all" "$(body)" '{"name":"app","tags":["a","b","c","d","stable","v1"]}'
expect_eq "tags: no link" "$(header Link)" ""
req GET '/v2/app/tags/list?n=2'
expect_eq "tags page 1" "$(body)" '{"name":"app","tags":["a","b"]}'
expect_eq "tags page 1: link" "$(header Link)" '</v2/app/tags/list?n=2&last=b>; rel="next"'
req GET '/v2/app/tags/list?n=2&last=b'
expect_eq "tags page 2 leaves out last" "$(body)" '{"name":"app","tags":["c","d"]}'
req GET '/v2/app/tags/list?n=2&last=d'
expect_eq "tags page 3" "$(body)" '{"name":"app","tags":["stable","v1"]}'
expect_eq "tags page 3: no link" "$(header Link)" ""
req GET '/v2/app/tags/list?n=0'
expect_eq "tags n=0" "$(body)" '{"name":"app","tags":[]}'
req GET '/v2/app/tags/list?n=2&last=v1'
expect_eq "tags after the last one" "$(body)" '{"name":"app","tags":[]}'
for query in 'n=0' 'last=a' 'n=2&last=a'; do
  req GET "/v2/nothing/tags/list?$query"
  expect_answer "tags of an unknown repository, $query" 404 NAME_UNKNOWN
done
req GET '/v2/app/tags/list?n=-1'
expect_eq "tags n=-1" "$status" 400
# Names follow the protocol's grammar at the edge: well-formed unknown
# names are 404 NAME_UNKNOWN, the others 400 NAME_INVALID.
while read -r name want_status want_code; do
  req GET "/v2/$name/tags/list"
  expect_answer "tags of $name" "$want_status" "$want_code"
done <<'CASES'
nothing 404 NAME_UNKNOWN
a/b.c/d-e 404 NAME_UNKNOWN
a__b/c---d 404 NAME_UNKNOWN
my/blobs/uploads/x 404 NAME_UNKNOWN
No 400 NAME_INVALID
a___b 400 NAME_INVALID
a_-b 400 NAME_INVALID
-a 400 NAME_INVALID
a. 400 NAME_INVALID
a/../b 400 NAME_INVALID
a%2F..%2Fb 400 NAME_INVALID
CASES

req PUT /v2/app/sub/manifests/v1 --data-binary @manifest
req PUT /v2/zed/manifests/v1 --data-binary @manifest
req GET /v2/_catalog
expect_answer "catalog" 200
expect_eq "catalog: all" "$(body)" '{"repositories":["app","app/sub","zed"]}'
req GET '/v2/_catalog?n=1'
expect_eq "catalog page 1" "$(body)" '{"repositories":["app"]}'
expect_eq "catalog page 1: link" "$(header Link)" '</v2/_catalog?n=1&last=app>; rel="next"'
req GET '/v2/_catalog?n=1&last=app'
expect_eq "catalog page 2" "$(body)" '{"repositories":["app/sub"]}'
expect_eq "catalog page 2: link" "$(header Link)" '</v2/_catalog?n=1&last=app/sub>; rel="next"'
req GET '/v2/_catalog?n=5&last=app/sub'
expect_eq "catalog page 3" "$(body)" '{"repositories":["zed"]}'
expect_eq "catalog page 3: no link" "$(header Link)" ""
# Without n a page holds 100 names, and the Link goes on from the last.
for i in $(seq 100 199); do mkdir -p "$store/repositories/many/r$i/_manifests"; done
req GET /v2/_catalog
expect_eq "catalog without n: one bounded page" "$(jq '.repositories | length' b)" 100
expect_eq "catalog without n: link" "$(header Link)" '</v2/_catalog?n=100&last=many/r197>; rel="next"'
req GET '/v2/_catalog?n=100&last=many/r197'
expect_eq "catalog without n: the rest" "$(jq -c '.repositories' b)" '["many/r198","many/r199","zed"]'
# A repository whose tags are all gone is still known.
req GET /v2/many/r100/tags/list
expect_answer "tags of a repository without tags" 200
expect_eq "tags of a repository without tags: body" "$(body)" '{"name":"many/r100","tags":[]}'
rm -r "$store/repositories/many"

# ---- deletions ---------------------------------------------------------------
req DELETE /v2/app/manifests/a
expect_answer "delete tag" 202
req GET /v2/app/manifests/a
expect_answer "deleted tag" 404 MANIFEST_UNKNOWN
req DELETE /v2/zed/manifests/"$manifest_digest"
expect_answer "delete by digest" 202
req GET /v2/zed/manifests/v1
expect_answer "tag of a deleted manifest" 404 MANIFEST_UNKNOWN
req DELETE /v2/zed/manifests/"$manifest_digest"
expect_answer "delete twice" 404 MANIFEST_UNKNOWN
req DELETE "/v2/app/blobs/$whole_digest"
expect_answer "delete blob: off by default" 405 UNSUPPORTED
expect_eq "delete blob: Allow" "$(header Allow)" "GET, HEAD"
req HEAD "/v2/app/blobs/$whole_digest"
expect_eq "a blob DELETE refused keeps the blob" "$status" 200

stop_server
expect_eq "exit status after SIGTERM" "$server_status" 0

# ---- read-only -------------------------------------------------------------
start_server --workers 1 --read-only
req GET /v2/app/manifests/v1
expect_answer "read-only pull" 200
while read -r method path; do
  req "$method" "$path" --data-binary @manifest
  expect_answer "read-only $method $path" 405 UNSUPPORTED
done <<CASES
PUT /v2/app/manifests/v9
DELETE /v2/app/manifests/v1
DELETE /v2/app/blobs/$blob_digest
POST /v2/app/blobs/uploads/
CASES
stop_server INT
expect_eq "exit status after SIGINT" "$server_status" 0
finish
