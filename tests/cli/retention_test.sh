#!/usr/bin/env bash
# retention: its options, the rules of the invocation, and --all past the
# 500 tags of one document.
source "$(dirname "$0")/lib.sh"
need jq

make_layout img 1.0 "layer"
# tag_layout DIR COUNT PREFIX: the image of img named PREFIX1000, PREFIX1001...
tag_layout() {
  mkdir -p "$1" && cp -r img/blobs img/oci-layout "$1/"
  jq --argjson n "$2" --arg p "$3" '.manifests[0] as $m | .manifests = [range(1000; 1000 + $n) as $i |
    $m | .annotations["org.opencontainers.image.ref.name"] = "\($p)\($i)"]' img/index.json >"$1/index.json"
}
tag_layout two 2 v
q import two app >/dev/null

q retention --keep 1 --dry-run >doc
expect_eq "a dry run selects past the newest" \
  "$(jq -c '[.dry_run, .keep_n, .days, .include_latest, .tags_total, .tags_deleted, (.deleted | length)]' doc)" \
  "[true,1,0,false,2,1,1]"
expect_eq "and deletes nothing" "$(q tags app | jq '.tags | length')" "2"
expect_eq "the options reach the pass" \
  "$(q retention --keep 5 --days 3 --include-latest --dry-run | jq -c '[.keep_n, .days, .include_latest]')" \
  "[5,3,true]"
expect_eq "--protect spares the tags" \
  "$(q --protect 'app:*' retention --keep 1 | jq -c '[.tags_deleted, .protected]')" "[0,1]"
q retention --keep 1 >doc
expect_eq "a real run deletes" "$(jq .tags_deleted doc)" "1"
expect_eq "one tag is left" "$(q tags app | jq '.tags | length')" "1"
expect_failure "a negative count" 2 \
  $'--keep: Value -1 not in range 0 to 2147483647\nRun with --help for more information.' \
  q retention --keep -1

# 6 repositories of 101 tags: 600 selected, more than one document holds.
for r in r1 r2 r3 r4 r5 r6; do
  tag_layout "$r" 101 t
  q import "$r" "$r" >/dev/null
done
q retention --keep 1 --dry-run >doc 2>err
expect_eq "one document holds 500" "$(jq -c '[.tags_deleted, (.deleted | length)]' doc)" "[600,500]"
expect_eq "and says so" "$(cat err)" "the list of deleted tags was cut; --all lists every one"
q retention --keep 1 --dry-run --all >doc
expect_eq "--all lists every one" "$(jq -c '[.tags_deleted, (.deleted | length)]' doc)" "[600,600]"
expect_eq "each once" "$(jq -c '[.deleted[] | [.repository, .tag]] | length == (unique | length)' doc)" "true"
expect_eq "by repository" "$(jq -c '[.deleted[].repository] | . == sort' doc)" "true"
expect_eq "--all in a dry run deletes nothing" "$(q stats | jq .tags)" "607"
q retention --keep 1 --all >doc
expect_eq "a real run with --all" "$(jq -c '[.dry_run, .tags_deleted, (.deleted | length)]' doc)" "[false,600,600]"
expect_eq "one tag is left in each" "$(q stats | jq .tags)" "7"

# When the listed tags cannot all be spared in one rule text, --all deletes
# nothing.
tag_layout big 700 "a-rather-long-tag-name-for-a-build-"
q import big big >/dev/null
expect_failure "--all past the rule text" 1 \
  "quendral retention: cannot list every selected tag: the tags listed so far do not fit into the 4095 bytes of a protection rule text" \
  q retention --keep 1 --all
expect_eq "nothing was deleted" "$(q tags big | jq '.tags | length')" "700"

finish
