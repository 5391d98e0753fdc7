# What no client may do to what others stored or are uploading: delete a
# blob an image needs, reach another repository's upload session, append a
# retried chunk twice; and the answers that go with the refusals.
source "$(dirname "$0")/lib.sh"
trap '' PIPE

# put_blob REPO FILE: a monolithic upload; sets $status.
put_blob() {
  req POST "/v2/$1/blobs/uploads/?digest=$(digest_of "$2")" --data-binary @"$2"
}
# put_image REPO TAG CONFIG LAYER: a manifest naming the two blobs.
put_image() {
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"%s","size":%s},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"%s","size":%s}]}' \
    "$(digest_of "$3")" "$(stat -c %s "$3")" "$(digest_of "$4")" "$(stat -c %s "$4")" >"$work/m"
  req PUT "/v2/$1/manifests/$2" --data-binary @"$work/m" \
    -H 'Content-Type: application/vnd.oci.image.manifest.v1+json'
}
# age_blobs: every blob as if written an hour ago.
age_blobs() { find "$store/blobs" -type f -exec touch -d '1 hour ago' {} +; }

# ---- blob DELETE -------------------------------------------------------------
# Two repositories share a layer; one image is under a protected tag.
printf 'shared layer' >layer
printf '{"a":1}' >config_a
printf '{"b":2}' >config_b
printf 'nobody names me' >orphan
printf 'just pushed' >young
start_server --workers 1 --protect 'b:latest'
for f in layer config_a config_b orphan; do put_blob a "$f"; done
put_image team/a 1.0 config_a layer
expect_answer "image team/a:1.0" 201
put_image b latest config_b layer
expect_answer "image b:latest" 201
age_blobs
# By default no blob is deleted by request, through any name.
for repo in team/a b nothing; do
  req DELETE "/v2/$repo/blobs/$(digest_of layer)"
  expect_answer "blob DELETE through $repo" 405 UNSUPPORTED
  expect_eq "blob DELETE through $repo: Allow" "$(header Allow)" "GET, HEAD"
done
req DELETE "/v2/a/blobs/$(digest_of orphan)"
expect_answer "blob DELETE of an orphan, by default" 405 UNSUPPORTED
stop_server

# With --blob-delete, only a blob that no manifest names, and that no push
# has just stored, goes.
start_server --workers 1 --blob-delete --protect 'b:latest' --access-log access.log
put_blob a young
# Each case: repository in the path, file, status, code.
while read -r repo file want_status want_code; do
  req DELETE "/v2/$repo/blobs/$(digest_of "$file")"
  expect_answer "blob DELETE of $file through $repo" "$want_status" "$want_code"
done <<'CASES'
team/a layer 409 DENIED
nothing layer 409 DENIED
b config_b 409 DENIED
a young 409 DENIED
nothing orphan 202
nothing orphan 404 BLOB_UNKNOWN
CASES
req DELETE "/v2/b/blobs/$(digest_of config_b)"
expect_eq "a named blob: detail" "$(sed -n 's/.*"detail":"\([^"]*\)".*/\1/p' b)" \
  "blob in use: $(digest_of config_b) is named by a stored manifest"
for image in team/a/manifests/1.0 b/manifests/latest; do
  req GET "/v2/$image"
  expect_answer "$image still answers" 200
done
for f in layer config_a config_b young; do
  req GET "/v2/b/blobs/$(digest_of "$f")"
  expect_answer "blob $f is still served" 200
done

# ---- upload sessions belong to their repository ------------------------------
req POST /v2/a/blobs/uploads/
session=$(header Location)
id=$(header Docker-Upload-UUID)
state=${session#*\?_state=}
printf 'abc' >chunk
# Each case: a path that names the session some other way; all 404.
while read -r what path; do
  for method in PATCH GET DELETE; do
    req "$method" "$path" --data-binary @chunk
    expect_answer "$method through $what" 404 BLOB_UPLOAD_UNKNOWN
  done
  req PUT "$path&digest=$(digest_of chunk)" --data-binary @chunk
  expect_answer "PUT through $what" 404 BLOB_UPLOAD_UNKNOWN
done <<CASES
another-repository /v2/b/blobs/uploads/$id?_state=$state
no-tag /v2/a/blobs/uploads/$id?x=1
another-tag /v2/a/blobs/uploads/$id?_state=${state//[0-9]/f}
a-nested-repository /v2/a/a/blobs/uploads/$id?_state=$state
CASES
req GET "$session"
expect_answer "the session is untouched" 204
expect_eq "the session is empty" "$(header Range)" "0-0"
req PUT "$session&digest=$(digest_of chunk)" --data-binary @chunk
expect_answer "its own repository finishes it" 201

# ---- bytes sent are counted --------------------------------------------------
head -c 100000 /dev/urandom >big
put_blob a big
req GET "/v2/a/blobs/$(digest_of big)"
expect_eq "a blob GET" "$status:$(stat -c %s b)" 200:100000
req GET "/v2/a/blobs/$(digest_of big)" -H 'Range: bytes=10-19'
expect_eq "a range GET" "$status" 206
req GET /metrics
sent=$(sed -n 's/^quendral_http_sent_bytes_total //p' b)
if [ "${sent:-0}" -ge 100010 ]; then pass; else fail "the metrics count the blob bytes sent: $sent"; fi
stop_server
expect_eq "the access log counts a blob's bytes" \
  "$(grep -c "\"GET /v2/a/blobs/$(digest_of big)\" 200 0 100000 " access.log)" 1
expect_eq "the access log counts a range's bytes" \
  "$(grep -c "\"GET /v2/a/blobs/$(digest_of big)\" 206 0 10 " access.log)" 1
case $(cat access.log) in
  *"$id"*) fail "the access log holds a whole upload id" ;;
  *) pass ;;
esac
expect_eq "the access log shows a session by a prefix" \
  "$(grep -c "\"GET /v2/a/blobs/uploads/${id:0:8}...\" 204 " access.log)" 1

# ---- a retried chunk on two servers of one store -----------------------------
# Two servers on one store, as two machines would be: a session opened on
# the first is reached through the second with the same address. A chunk
# sent to both at once is appended once; the later append is 416 with the
# range the upload holds.
start_server --workers 1
first=$base
first_pid=$server_pid
start_server --workers 1
second=$base
base=$first
req POST /v2/a/blobs/uploads/
session=$(header Location)
host=${first#http://}
exec 3<>"/dev/tcp/${host%:*}/${host##*:}"
printf 'PATCH %s HTTP/1.1\r\nHost: x\r\nContent-Range: 0-4\r\nContent-Length: 5\r\n\r\n' "$session" >&3
base=$second
req PATCH "$session" --data-binary 'abcde' -H 'Content-Range: 0-4'
expect_answer "the chunk through the second server" 202
printf 'abcde' >&3
answer=$(timeout 20 head -1 <&3 | tr -d '\r')
exec 3<&- 3>&-
expect_eq "the same chunk through the first server" "$answer" "HTTP/1.1 416 Range Not Satisfiable"
req GET "$session"
expect_eq "the upload holds the chunk once" "$(header Range)" "0-4"
stop_server
server_pid=$first_pid
stop_server
# ---- framing and early refusals ----------------------------------------------
start_server --workers 1
host=${base#http://}
# raw_answers TEXT: sends TEXT on a new connection and prints the status
# lines of every answer until the server closes it.
raw_answers() {
  exec 3<>"/dev/tcp/${host%:*}/${host##*:}"
  printf '%b' "$1" >&3 2>/dev/null || true
  timeout 20 cat <&3 | tr -d '\r' | grep '^HTTP/1.1 ' || true
  exec 3<&- 3>&-
}
req PUT /v2/app/manifests/keep --data-binary @"$work/m" \
  -H 'Content-Type: application/vnd.oci.image.manifest.v1+json'
expect_answer "a manifest to delete" 201
delete="DELETE /v2/app/manifests/keep HTTP/1.1\r\nHost: x\r\n\r\n"
# Each case: a request whose framing two readers could take two ways, with
# a DELETE behind it on the connection: refused, and the DELETE never runs.
while IFS='|' read -r what headers body; do
  expect_eq "$what: one answer, 400" \
    "$(raw_answers "PUT /v2/app/manifests/x HTTP/1.1\r\nHost: x\r\n$headers\r\n$body$delete")" \
    "HTTP/1.1 400 Bad Request"
done <<'CASES'
Content-Length and Transfer-Encoding|Content-Length: 5\r\nTransfer-Encoding: chunked\r\n|0\r\n\r\n
Transfer-Encoding and Content-Length|Transfer-Encoding: chunked\r\nContent-Length: 5\r\n|0\r\n\r\n
two Content-Length values|Content-Length: 5\r\nContent-Length: 7\r\n|hello
CASES
req GET /v2/app/manifests/keep
expect_answer "no DELETE smuggled behind a refused request ran" 200
# A small body refused from the headers alone: no 100 Continue first.
curl -s -v -o /dev/null -X PUT --data-binary '{}' -H 'Expect: 100-continue' \
  "$base/v2/Bad/manifests/x" 2>curl.err || true
expect_eq "a small refused body gets no 100 Continue" \
  "$(grep -c '^< HTTP/1.1 100' curl.err)" 0
expect_eq "a small refused body gets its answer" "$(grep -c '^< HTTP/1.1 400' curl.err)" 1
stop_server
# ---- a push that fails leaves nothing ----------------------------------------
# A server that may write files of at most 512 KiB, as on a disk that fills
# up: a monolithic push of 2 MiB fails, and its upload is gone with it.
cat >limited <<SCRIPT
#!/usr/bin/env bash
ulimit -f 512
trap '' XFSZ
exec "$Q" "\$@"
SCRIPT
chmod +x limited
real_q=$Q
Q=$work/limited
start_server --workers 1
Q=$real_q
head -c 2000000 /dev/urandom >two_mib
before=$(ls "$store/uploads" | wc -l)
put_blob a two_mib
case $status in 5*) pass ;; *) fail "a push the disk cannot hold: status $status" ;; esac
# The upload goes when the request ends, which the client may see a moment
# before.
for _ in $(seq 1 100); do [ "$(ls "$store/uploads" | wc -l)" -eq "$before" ] && break; sleep 0.1; done
expect_eq "a failed push leaves no upload behind" "$(ls "$store/uploads" | wc -l)" "$before"
req HEAD "/v2/a/blobs/$(digest_of two_mib)"
expect_eq "a failed push stores no blob" "$status" 404
stop_server
finish
