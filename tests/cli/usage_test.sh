#!/usr/bin/env bash
# What the command says about itself and about a request it cannot act on:
# read commands on a root without a store, the version, unknown commands,
# numbers that are not numbers, and requests with nothing to do.
source "$(dirname "$0")/lib.sh"
need jq

# ---- read commands never create a store ----
none=$work/none
digest=sha256:$(printf x | sha256_hex)
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  expect_failure "$name on a root without a store" 1 \
    "quendral $name: no store at $none (create one with \`quendral init $none\`)" \
    "$Q" --root "$none" $name $args
done <<EOF_CASES
catalog|
tags|app
get|app 1.0
stats|
used-by|$digest
referrers|app $digest
blob get|$digest
export|app:1.0 out
gc status|
gc cancel|
EOF_CASES
expect_eq "no read command made the root" "$(ls -d "$none" 2>/dev/null || true)" ""
expect_eq "init DIR makes the store there" "$("$Q" init "$none")" "store ready: $none"
expect_eq "a read command works on it" "$("$Q" --root "$none" catalog)" '{"repositories":[]}'
expect_eq "writing commands create a store" "$(printf x | "$Q" --root "$work/fresh" blob put -)" "$digest"

# ---- the command line ----
expect_eq "--version" "$("$Q" --version)" "quendral $version"
commands=$(help_commands | tr '\n' ' ')
commands=${commands% }
expect_eq "the commands in the help" "${commands:0:21}" "init stats catalog ta"
expect_failure "an unknown command is named, with the commands" 2 \
  $'quendral: unknown command \'list\'\ncommands: '"$commands"$'\nRun quendral --help for more information.' \
  q list
expect_failure "an unknown command below another" 2 \
  $'quendral gc: unknown command \'stop\'\ncommands: status cancel\nRun quendral gc --help for more information.' \
  q gc stop
for option in "catalog -n" "tags app -n" "retention --keep" "retention --days"; do
  # shellcheck disable=SC2086
  expect_failure "$option ten" 2 \
    "${option##* }: not a number: ten"$'\nRun with --help for more information.' q $option ten
done
expect_failure "-n of 1.5" 2 $'-n: not a number: 1.5\nRun with --help for more information.' \
  q catalog -n 1.5

# ---- requests with nothing to act on ----
q init >/dev/null
expect_failure "tags of a repository that does not exist" 1 \
  "quendral tags: repository not found: nope" q tags nope
expect_failure "one page of tags of a repository that does not exist" 1 \
  "quendral tags: repository not found: nope" q tags nope -n 5
expect_eq "gc cancel with no collection running" "$(q gc cancel)" \
  "no collection is running: nothing to cancel"
expect_eq "gc cancel leaves no marker behind" "$(ls "$store/_gc" 2>/dev/null || true)" ""
q retention >out 2>err
expect_eq "retention without a rule has nothing to do" "$(cat out)|$(cat err)" \
  "|quendral retention: no rule given (--keep N or --days D): nothing to do"
mkdir empty
write_index empty
expect_failure "a layout whose index lists no image" 1 \
  "quendral import: index.json of empty lists no image: nothing to import" q import empty app
expect_failure "the same with a tag" 1 \
  "quendral import: index.json of empty lists no image: nothing to import" q import empty app:1.0
expect_eq "nothing was stored" "$(q catalog)" '{"repositories":[]}'

# ---- import LAYOUT REPO:TAG ----
make_layout one 1.0 "layer one"
q import one solo:2.0 >/dev/null
expect_eq "the only image of a layout gets the tag given" "$(q tags solo)" '{"name":"solo","tags":["2.0"]}'
a=$(make_image two "layer a")
b=$(make_image two "layer b")
write_index two "$(descriptor two "$a" a)" "$(descriptor two "$b" b)"
q import two pair:b >report
expect_eq "in a layout of several, the tag selects by name" \
  "$(jq -c '[.manifests[] | [.reference, .digest]]' report)" "[[\"b\",\"sha256:$b\"]]"
expect_eq "and only that one is stored" "$(q tags pair)" '{"name":"pair","tags":["b"]}'
expect_ok "the help says both" bash -c "'$Q' import --help | tr '\n' ' ' | grep -q 'the only image of a layout is stored as TAG whatever its name; in a layout of several images, those named TAG are stored'"

finish
