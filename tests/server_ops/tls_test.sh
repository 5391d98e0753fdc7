#!/usr/bin/env bash
# TLS: a test CA made here signs the server's certificate for 127.0.0.1;
# curl and skopeo verify it against that CA (--tls-verify=true), and refuse
# the server without it. Authentication travels over the same connection.
source "$(dirname "$0")/serve_lib.sh"
need skopeo openssl htpasswd

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=quendral test CA' \
  -keyout ca.key -out ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt 2>/dev/null
mkdir certs && cp ca.crt certs/ca.crt
htpasswd -cbB users alice secret 2>/dev/null
umoci_layout img 1.0 "layer sent over TLS"

start_server --tls-cert server.crt --tls-key server.key --htpasswd users --workers 2
hostport=${base#http://}
base=https://$hostport
expect_eq "GET /v2/ verified against the test CA" "$(req GET "/v2/" --cacert ca.crt -u alice:secret; echo "$status")" 200
expect_eq "the challenge over TLS" "$(req GET "/v2/" --cacert ca.crt; echo "$status")" 401
expect_eq "curl refuses the server without the CA" "$(req GET "/v2/" -u alice:secret; echo "$status")" 000
plain=$(curl -s -o plain.json -w "%{http_code}" -u alice:secret "http://$hostport/v2/")
expect_eq "plain HTTP to the TLS port is answered 400" "$plain" 400
expect_eq "the answer says the port speaks TLS" "$(jq -r '.errors[0].detail' plain.json)" \
  "this port speaks TLS: use https:// to reach the registry"
expect_eq "TLS still works after it" "$(req GET "/v2/" --cacert ca.crt -u alice:secret; echo "$status")" 200

expect_ok "skopeo pushes with --tls-verify=true" skopeo copy -q --dest-tls-verify=true --dest-cert-dir certs \
  --dest-creds alice:secret oci:img:1.0 "docker://$hostport/app:1.0"
if skopeo inspect --tls-verify=true --creds alice:secret "docker://$hostport/app:1.0" >/dev/null 2>&1; then
  fail "skopeo trusted the server without the test CA"
else
  pass
fi
expect_ok "skopeo pulls with --tls-verify=true" skopeo copy -q --src-tls-verify=true --src-cert-dir certs \
  --src-creds alice:secret "docker://$hostport/app:1.0" oci:back:1.0
req HEAD "/v2/app/manifests/1.0" --cacert ca.crt -u alice:secret \
  -H 'Accept: application/vnd.oci.image.manifest.v1+json' >/dev/null
expect_eq "the pull got the manifest the server holds" \
  "$(jq -r '.manifests[0].digest' back/index.json)" "$(header Docker-Content-Digest)"
stop_cleanly

echo junk >junk.pem
rc=0
"$Q" serve --root "$store" --listen 127.0.0.1:0 --tls-cert server.crt --tls-key junk.pem \
  >/dev/null 2>err || rc=$?
expect_eq "a key that is not PEM: exit status" "$rc" 1
expect_eq "a key that is not PEM: message" "$(cat err)" \
  "quendral serve: the TLS key junk.pem holds no PEM block"

finish
