# The configuration file of `quendral serve`: a file that does not parse, an
# unknown key or a value of the wrong type stops the program with the file,
# the line and what is wrong (exit status 2), and --check-config says the
# same without serving; settings that read well but cannot be served (exit
# status 1) are told by --check-config as by serve.
source "$(dirname "$0")/lib.sh"

# name | file text (printf format) | the first line of the message
broken=(
  "unclosed section|[serve\nroot = \"x\"\n|bad.toml:1: a section header is a name between [ and ], like [serve]"
  "underscore key|[serve]\nread_only = true\n|bad.toml:2: unknown key 'read_only' in [serve]; keys are spelled as the options are, with '-': read-only"
  "unknown key|[serve]\nworkerz = 2\n|bad.toml:2: unknown key 'workerz' in [serve]; the keys are the long options of quendral serve --help"
  "unknown top key|colour = \"red\"\n|bad.toml:1: unknown key 'colour' at the top of the file; the keys are the long options of quendral --help"
  "unknown section|[server]\nworkers = 2\n|bad.toml:2: unknown section [server]; a section is named after a command, like [serve]"
  "number as text|[serve]\nworkers = \"4\"\n|bad.toml:2: 'workers' takes a whole number"
  "text as number|[serve]\nroot = 5\n|bad.toml:2: 'root' takes a \"string\""
  "flag as number|# a comment\n\n[serve]\nread-only = 1\n|bad.toml:4: 'read-only' takes true or false"
  "out of range|[serve]\nworkers = 99\n|bad.toml:2: 'workers': Value 99 not in range 0 to 64"
  "no value|[serve]\nroot =\n|bad.toml:2: the key has no value"
  "no equals sign|[serve]\nroot \"x\"\n|bad.toml:2: expected key = value, or a [section] header"
  "unclosed string|[serve]\nroot = \"x\n|bad.toml:2: the string is not closed with \" on its line"
  "bad escape|[serve]\nroot = \"a\\\\qb\"\n|bad.toml:2: bad escape \\q in a string"
  "trailing text|[serve]\nworkers = 2 3\n|bad.toml:2: unexpected text after the value"
  "set twice|[serve]\nworkers = 2\nworkers = 3\n|bad.toml:3: 'workers' is set twice (first on line 2)"
  "array|[serve]\nworkers = [1]\n|bad.toml:2: cannot read the value '[1]': expected a \"string\", a whole number, true or false"
  "not configurable|[serve]\ncheck-config = true\n|bad.toml:2: unknown key 'check-config' in [serve]; the keys are the long options of quendral serve --help"
)
for row in "${broken[@]}"; do
  IFS='|' read -r what text message <<<"$row"
  # shellcheck disable=SC2059
  printf "$text" >bad.toml
  for mode in serve check; do
    extra=()
    [ "$mode" = check ] && extra=(--check-config)
    rc=0
    "$Q" --config bad.toml serve --root "$store" --listen 127.0.0.1:0 "${extra[@]}" >out 2>err || rc=$?
    expect_eq "$what ($mode): exit status" "$rc" 2
    expect_eq "$what ($mode): message" "$(head -n 1 err)" "$message"
    expect_eq "$what ($mode): nothing served" "$(cat out)" ""
  done
done

# A good file: --check-config says what the server would use and serves
# nothing; the command line wins over the file.
cat >good.toml <<'EOF'
# top-level keys are the program's own
root = "/srv/registry"

[serve]
workers = 3             # a comment after a value
listen = '127.0.0.1:0'
read-only = true
body-min-rate = 1_024
EOF
rc=0
"$Q" --config good.toml serve --check-config >out 2>err || rc=$?
expect_eq "good file: check" "$rc:$(cat out)$(cat err)" \
  "0:quendral serve: the settings are usable: root /srv/registry, listen 127.0.0.1:0, 3 workers, no users, no TLS, read-only"
rc=0
"$Q" --config good.toml serve --check-config --workers 1 --root "$store" >out 2>err || rc=$?
expect_eq "good file, flags win" "$rc:$(cat out)$(cat err)" \
  "0:quendral serve: the settings are usable: root $store, listen 127.0.0.1:0, 1 worker, no users, no TLS, read-only"

# --check-config refuses what serving would refuse, with the same words.
printf 'not an htpasswd line\n' >users
rc=0
"$Q" serve --root "$store" --htpasswd users --check-config >out 2>err || rc=$?
expect_eq "check: bad htpasswd" "$rc:$(cat out)" "1:"
expect_eq "check: bad htpasswd, message" "$(sed 's/: .*//' err)" "quendral serve"
rc=0
"$Q" serve --root "$store" --htpasswd users --listen 127.0.0.1:0 >out 2>err2 || rc=$?
expect_eq "serve: bad htpasswd, same message" "$rc:$(cat err2)" "1:$(cat err)"
rc=0
"$Q" serve --root "$store" --listen 0.0.0.0:0 --check-config >out 2>err || rc=$?
expect_eq "check: public address" "$rc:$(cat err)" \
  "1:quendral serve: refusing to listen on 0.0.0.0:0 without --htpasswd; pass --any-address to allow it"

finish
