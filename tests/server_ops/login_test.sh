#!/usr/bin/env bash
# Logins under attack: passwords are checked off the worker's event loop,
# so a stream of wrong ones does not hold up users already logged in; an
# address that keeps sending wrong passwords is turned away for a while; an
# htpasswd entry of a cost that can never log in or takes too long is
# refused at start; sessions belong to the user who opened them.
source "$(dirname "$0")/serve_lib.sh"
need htpasswd

htpasswd -cbB -C 4 users alice 'open sesame' 2>/dev/null
htpasswd -bB -C 4 users bob hunter2 2>/dev/null
htpasswd -bB -C 4 users dave 'not yet' 2>/dev/null
alice=(-u 'alice:open sesame')
bob=(-u bob:hunter2)

# ---- costs refused at start ----------------------------------------------------
salt=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0
for cost in 03 18 31; do
  cp users bad_users
  echo "carol:\$2y\$$cost\$$salt" >>bad_users
  rc=0
  timeout 20 "$Q" serve --root "$store" --listen 127.0.0.1:0 --htpasswd bad_users >out 2>err || rc=$?
  expect_eq "an entry of cost $cost is refused at start" "$rc:$(cat err)" \
    "1:quendral serve: bad_users line 4: the bcrypt cost of user carol is $cost; use a cost from 04 to 17 (htpasswd -B -C N)"
done

# ---- sessions belong to their user -------------------------------------------
start_server --workers 1 --htpasswd users
req POST /v2/app/blobs/uploads/ "${alice[@]}"
expect_answer "alice opens a session" 202
session=$(header Location)
printf 'abc' >chunk
for method in PATCH GET DELETE; do
  req "$method" "$session" "${bob[@]}" --data-binary @chunk
  expect_answer "bob's $method on alice's session" 404 BLOB_UPLOAD_UNKNOWN
done
req PATCH "$session" "${alice[@]}" --data-binary @chunk
expect_answer "alice's own PATCH" 202

# ---- an address that keeps sending wrong passwords ----------------------------
req GET /v2/ "${alice[@]}"
expect_answer "alice is logged in" 200
for i in $(seq 1 10); do
  req GET /v2/app/tags/list -u "mallory:guess$i"
  expect_answer "wrong password $i" 401 UNAUTHORIZED
done
req GET /v2/app/tags/list -u 'mallory:guess11'
expect_answer "the 11th wrong password in a minute" 429 TOOMANYREQUESTS
expect_eq "it says when to try again" "$([ "$(header Retry-After)" -gt 0 ] && echo yes)" yes
req GET /v2/app/tags/list -u 'dave:not yet'
expect_answer "a password not yet checked from that address waits too" 429 TOOMANYREQUESTS
req GET /v2/ "${alice[@]}"
expect_answer "a user already logged in goes on" 200
stop_cleanly

# ---- checks run off the event loop -------------------------------------------
# An entry of cost 16 makes every check of its password take seconds. While
# three wrong ones are being checked, a logged-in user is answered at once;
# checked on the event loop, they would hold every request of the worker
# for three times as long.
cp users slow_users
echo "slow:\$2y\$16\$$salt" >>slow_users
start_server --workers 1 --htpasswd slow_users
req GET /v2/ "${alice[@]}"
expect_answer "alice logs in" 200
pids=()
for i in 1 2 3; do
  curl -s -o /dev/null -u "slow:wrong$i" "$base/v2/_catalog" &
  pids+=($!)
done
sleep 0.5
rc=0
curl -s -o /dev/null --max-time 5 "${alice[@]}" "$base/v2/_catalog" || rc=$?
expect_eq "a logged-in request is answered while wrong passwords are checked" "$rc" 0
for pid in "${pids[@]}"; do wait "$pid" || true; done
stop_cleanly
finish
