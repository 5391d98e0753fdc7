#!/usr/bin/env bash
# The commands over listings, manifests and blobs, and their failure paths.
source "$(dirname "$0")/lib.sh"
need jq sha256sum

# ---- the store: default root, init, stats, a root that cannot be made ----
mkdir cwd
(cd cwd && "$Q" init >"$work/out")
expect_eq "init prints the root" "$(cat out)" "store ready: quendral-data"
expect_eq "init makes quendral-data in the working directory" "$(ls cwd)" "quendral-data"
q init >/dev/null
expect_eq "stats of an empty store" "$(q stats)" \
  '{"version":"'"$version"'","repositories":0,"tags":0,"blobs":0,"blob_bytes":0,"active_uploads":0,"upload_bytes":0}'
expect_eq "--pretty indents" "$(q --pretty stats | head -n 2)" $'{\n  "version": "'"$version"'",'
touch not-a-dir
expect_failure "a root that cannot be made" 1 "quendral init: mkdirs failed: $work/not-a-dir/s" \
  "$Q" --root "$work/not-a-dir/s" init
expect_failure "an unknown option is a usage error" 2 \
  $'The following argument was not expected: --bogus\nRun with --help for more information.' \
  q stats --bogus

# ---- blobs: chunked put of a file and of stdin, get, rm ----
head -c $((3 * 1024 * 1024 + 5)) /dev/urandom >big
big_digest=sha256:$(sha256_hex <big)
expect_eq "blob put prints the digest" "$(q blob put big)" "$big_digest"
expect_eq "blob put - reads stdin" "$(printf 'hello\n' | q blob put -)" \
  "sha256:$(printf 'hello\n' | sha256_hex)"
q blob get "$big_digest" copy
expect_ok "blob get OUT writes the bytes" cmp big copy
expect_eq "blob get writes to stdout" "$(q blob get "$big_digest" | sha256_hex)" "${big_digest#sha256:}"
expect_eq "stats counts the blobs" "$(q stats | jq -c '[.blobs, .blob_bytes]')" "[2,$((3 * 1024 * 1024 + 5 + 6))]"
expect_ok "blob rm" q blob rm "$big_digest"
expect_failure "blob get of a removed blob" 1 "quendral blob get: blob not found: $big_digest" \
  q blob get "$big_digest" copy2
expect_eq "a failed blob get leaves no file" "$(ls copy2 2>/dev/null || true)" ""
expect_failure "blob get of a malformed digest" 1 "quendral blob get: invalid digest" q blob get sha256:abc
expect_failure "blob rm of a malformed digest" 1 "quendral blob rm: invalid digest" q blob rm md5:abc
expect_failure "blob put of a missing file" 1 \
  "quendral blob put: cannot open nope: No such file or directory" q blob put nope

# ---- manifests: get, tags, used-by, referrers, rm, rm-repo ----
make_layout one 1.0 "layer one"
q import one app/web >/dev/null
manifest=sha256:$(jq -r '.manifests[0].digest' one/index.json | cut -d: -f2)
q get -v app/web 1.0 >body 2>meta
expect_eq "get prints the body as stored" "sha256:$(sha256_hex <body)" "$manifest"
expect_eq "get -v prints type and digest on stderr" "$(cat meta)" \
  $'Content-Type: application/vnd.oci.image.manifest.v1+json\nDigest: '"$manifest"
expect_eq "get by digest" "$(q get app/web "$manifest" | sha256_hex)" "${manifest#sha256:}"
expect_eq "--pretty get indents the body" "$(q --pretty get app/web 1.0 | head -n 2)" \
  $'{\n  "schemaVersion": 2,'
expect_failure "get of an unknown tag" 1 "quendral get: tag not found: app/web:2.0" q get app/web 2.0
expect_failure "get with an invalid repository" 1 "quendral get: invalid repository name" q get bad..name 1.0
layer=$(jq -r '.layers[0].digest' body)
expect_eq "used-by of a layer" "$(q used-by "$layer" | jq -c '[.manifests[] | [.digest, .annotations["org.opencontainers.image.ref.name"]]]')" \
  "[[\"$manifest\",\"1.0\"]]"
expect_failure "used-by of a malformed digest" 1 "quendral used-by: invalid digest" q used-by sha256:1
expect_failure "used-by of an unknown digest" 1 "quendral used-by: manifest not found" \
  q used-by "sha256:$(printf nothing | sha256_hex)"
# The OCI referrers: a signature whose subject is the image.
empty=$(layout_blob sig '{}')
sig=$(layout_blob sig "$(printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","artifactType":"application/vnd.example.sig","config":{"mediaType":"application/vnd.oci.empty.v1+json","digest":"sha256:%s","size":2},"layers":[{"mediaType":"application/vnd.oci.empty.v1+json","digest":"sha256:%s","size":2}],"subject":{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"%s","size":%d}}' \
  "$empty" "$empty" "$manifest" "$(wc -c <body)")")
write_index sig "$(descriptor sig "$sig" sig)"
q import sig app/web >/dev/null
expect_eq "referrers of the image" \
  "$(q referrers app/web "$manifest" | jq -c '[.mediaType, [.manifests[] | [.digest, .artifactType]]]')" \
  "[\"application/vnd.oci.image.index.v1+json\",[[\"sha256:$sig\",\"application/vnd.example.sig\"]]]"
expect_eq "referrers of one artifact type" \
  "$(q referrers --artifact-type application/vnd.example.sig app/web "$manifest" | jq -c '[.manifests[].digest]')" "[\"sha256:$sig\"]"
expect_eq "referrers of another artifact type" \
  "$(q referrers --artifact-type application/vnd.example.sbom app/web "$manifest" | jq -c '.manifests')" "[]"
expect_eq "the image is used by no signature" "$(q used-by "$manifest" | jq -c '.manifests')" "[]"
expect_failure "referrers of a digest alone says what to type" 2 \
  "quendral referrers: give the repository and the subject's digest: quendral referrers REPOSITORY DIGEST (the manifests that use a digest as config, layer or child: quendral used-by DIGEST)" \
  q referrers "$manifest"
q rm app/web sig >/dev/null

q import one app/web:latest >/dev/null
expect_failure "rm of a protected tag" 1 "quendral rm: TAG_IMMUTABLE: app/web:latest" \
  q --protect latest rm app/web latest
expect_ok "rm of a tag" q rm app/web 1.0
expect_eq "tags after rm" "$(q tags app/web)" '{"name":"app/web","tags":["latest"]}'
expect_failure "rm of an unknown tag" 1 "quendral rm: tag not found: app/web:1.0" q rm app/web 1.0
expect_ok "rm-repo" q rm-repo app/web
expect_eq "catalog after rm-repo" "$(q catalog)" '{"repositories":[]}'
expect_failure "rm-repo of an unknown repository" 1 "quendral rm-repo: repository not found: app/web" \
  q rm-repo app/web

# ---- listings: one page with -n, every page without ----
for r in a b c; do q import one "$r:1.0" >/dev/null; done
expect_eq "catalog" "$(q catalog)" '{"repositories":["a","b","c"]}'
expect_eq "catalog -n 2" "$(q catalog -n 2 2>err)" '{"repositories":["a","b"]}'
expect_eq "catalog -n 2 tells the next cursor" "$(cat err)" "more follow: --last b"
expect_eq "catalog --last b" "$(q catalog -n 2 --last b 2>err)$(cat err)" '{"repositories":["c"]}'
expect_failure "catalog -n 0" 2 \
  $'-n: Value 0 not in range 1 to 2147483647\nRun with --help for more information.' q catalog -n 0
expect_failure "tags of an invalid repository" 1 "quendral tags: invalid repository name" q tags ""

# A tag list too long for one document of the library comes out whole: 3,000
# tags whose 250 control bytes each are escaped to six characters.
long=$(printf '%*s' 250 '' | tr ' ' '\001')
mkdir many && cp -r one/blobs one/oci-layout many/
jq --arg long "$long" '.manifests[0] as $m | .manifests = [range(1000; 4000) as $i |
  $m | .annotations["org.opencontainers.image.ref.name"] = "\($long)\($i)"]' one/index.json >many/index.json
q import many long >/dev/null
q tags long -n 4000 >page 2>err
pages=$(jq '.tags | length' page)
expect_eq "one document does not hold every tag" "$([ "$pages" -lt 3000 ] && echo cut)" "cut"
q tags long >all
expect_eq "tags without -n lists every tag" "$(jq '.tags | length' all)" "3000"
expect_eq "in order, without repeats" "$(jq -c '.tags == (.tags | unique)' all)" "true"
expect_eq "the first page starts the whole list" "$(jq -c '.tags[0]' page)" "$(jq -c '.tags[0]' all)"

finish
