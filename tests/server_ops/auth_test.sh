#!/usr/bin/env bash
# Basic authentication of `quendral serve` against an htpasswd file written
# by htpasswd -B: no credentials and wrong ones are answered 401 with the
# challenge, the right ones push and pull with skopeo, anonymous pulls only
# when the operator allows them, and the access log never holds a secret.
source "$(dirname "$0")/serve_lib.sh"
need skopeo htpasswd

htpasswd -cbB users alice 'open sesame' 2>/dev/null
htpasswd -bB users bob hunter2 2>/dev/null
umoci_layout img 1.0 "layer of a protected image"
right=(-u 'alice:open sesame')
wrong=(-u 'alice:open sesame!')
unknown=(-u 'mallory:open sesame')
manifest_accept=(-H 'Accept: application/vnd.oci.image.manifest.v1+json')

start_server --htpasswd users --access-log access.log --workers 2
hostport=${base#http://}

for who in none wrong unknown; do
  case $who in none) creds=() ;; wrong) creds=("${wrong[@]}") ;; unknown) creds=("${unknown[@]}") ;; esac
  expect_eq "GET /v2/ with $who credentials" "$(req GET "/v2/" "${creds[@]}"; echo "$status")" 401
  expect_eq "the challenge, $who credentials" "$(header WWW-Authenticate)" 'Basic realm="quendral", charset="UTF-8"'
  expect_eq "the error body, $who credentials" "$(jq -r '.errors[0].code' "$work/b")" UNAUTHORIZED
done
expect_eq "a malformed Authorization header" "$(req GET "/v2/" -H 'Authorization: Basic %%%'; echo "$status")" 401
expect_eq "another scheme" "$(req GET "/v2/" -H 'Authorization: Bearer abc'; echo "$status")" 401
expect_eq "GET /v2/ with the right credentials" "$(req GET "/v2/" "${right[@]}"; echo "$status")" 200

dest=(--dest-tls-verify=false)
expect_refused "a push without credentials" skopeo copy -q "${dest[@]}" oci:img:1.0 "docker://$hostport/app:1.0"
expect_refused "a push with a wrong password" skopeo copy -q "${dest[@]}" --dest-creds 'alice:open sesame!' oci:img:1.0 "docker://$hostport/app:1.0"
expect_ok "a push with the right credentials" skopeo copy -q "${dest[@]}" --dest-creds 'alice:open sesame' oci:img:1.0 "docker://$hostport/app:1.0"
expect_ok "bob pushes too" skopeo copy -q "${dest[@]}" --dest-creds bob:hunter2 oci:img:1.0 "docker://$hostport/app:2.0"
expect_eq "nothing was stored for the refused pushes" "$(ls "$store/repositories")" app

for path in /v2/app/manifests/1.0 /v2/app/tags/list /v2/_catalog /metrics; do
  expect_eq "GET $path without credentials" "$(req GET "$path" "${manifest_accept[@]}"; echo "$status")" 401
  expect_eq "GET $path with the right ones" "$(req GET "$path" "${manifest_accept[@]}" "${right[@]}"; echo "$status")" 200
done
expect_eq "DELETE without credentials" "$(req DELETE "/v2/app/manifests/2.0"; echo "$status")" 401
expect_eq "DELETE with a wrong password" "$(req DELETE "/v2/app/manifests/2.0" "${wrong[@]}"; echo "$status")" 401
expect_eq "the tag survives the refused deletions" "$(req GET "/v2/app/manifests/2.0" "${manifest_accept[@]}" "${right[@]}"; echo "$status")" 200
expect_ok "a pull with the right credentials" skopeo copy -q --src-tls-verify=false --src-creds 'alice:open sesame' "docker://$hostport/app:1.0" oci:back:1.0
expect_refused "a pull without credentials" skopeo inspect --tls-verify=false "docker://$hostport/app:1.0"
stop_cleanly

log=$(cat access.log)
expect_eq "the access log names alice" "$(grep -c ' alice "PUT /v2/app/manifests/1.0" 201 ' access.log)" 1
expect_eq "the access log notes the refusals" "$(grep -c '"DELETE /v2/app/manifests/2.0" 401 ' access.log)" 2
for secret in 'open sesame' hunter2 "$(printf 'alice:open sesame' | base64)" "$(printf 'bob:hunter2' | base64)" Authorization; do
  case $log in *"$secret"*) fail "the access log holds '$secret'" ;; *) pass ;; esac
done

start_server --htpasswd users --anonymous-pull --workers 2
hostport=${base#http://}
# Each request on a connection of its own, whichever worker takes it: the
# metrics of any worker count them all. A request is counted once its answer
# has gone out, which the client may see a moment before: wait for the count.
for i in $(seq 1 20); do curl -s -o /dev/null -I "${manifest_accept[@]}" "$base/v2/app/manifests/1.0"; done
heads() { curl -s "$base/metrics" | sed -n 's/^quendral_http_requests_total{method="HEAD",status="200"} //p'; }
for i in $(seq 1 100); do [ "$(heads)" = 20 ] && break; sleep 0.1; done
expect_eq "/metrics counts the requests of every worker" "$(heads)" 20
expect_eq "an anonymous manifest pull" "$(req GET "/v2/app/manifests/1.0" "${manifest_accept[@]}"; echo "$status")" 200
expect_eq "an anonymous tag list" "$(req GET "/v2/app/tags/list"; echo "$status")" 200
expect_eq "a pull with a wrong password is still refused" "$(req GET "/v2/app/tags/list" "${wrong[@]}"; echo "$status")" 401
expect_eq "an anonymous upload is refused" "$(req POST "/v2/app/blobs/uploads/"; echo "$status")" 401
expect_eq "an anonymous deletion is refused" "$(req DELETE "/v2/app/manifests/2.0"; echo "$status")" 401
expect_ok "skopeo inspects anonymously" skopeo inspect --tls-verify=false "docker://$hostport/app:1.0"
expect_ok "skopeo pulls anonymously" skopeo copy -q --src-tls-verify=false "docker://$hostport/app:2.0" oci:back:2.0
expect_refused "skopeo pushes anonymously" skopeo copy -q "${dest[@]}" oci:img:1.0 "docker://$hostport/other:1.0"
expect_ok "skopeo pushes with credentials" skopeo copy -q "${dest[@]}" --dest-creds bob:hunter2 oci:img:1.0 "docker://$hostport/other:1.0"
req HEAD "/v2/app/manifests/1.0" "${manifest_accept[@]}"
expect_eq "both pulls got the manifest the server holds" \
  "$(jq -r '.manifests[].digest' back/index.json | sort -u)" "$(header Docker-Content-Digest)"
stop_cleanly

finish
