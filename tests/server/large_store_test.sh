# Listings of a store of 100,000 repositories with names of about 200
# bytes, through the server: a page without n is bounded and links to the
# next, following the links gives every name once and in order, and a
# repository without tags is known however large the store.
source "$(dirname "$0")/lib.sh"
need jq
# The 200,000 directories go to memory where the machine has it: making and
# removing them on a loaded disk takes minutes, and listings read the same.
if big=$(mktemp -d -p /dev/shm quendral-large-XXXXXX 2>/dev/null); then
  store=$big/store
  trap 'rm -rf "$big"; cleanup' EXIT
fi

count=100000
pad=$(printf 'x%.0s' $(seq 180))
# team07/xxx...x-0001234: 196 bytes.
name_of() { printf 'team%02d/%s-%07d' $(($1 % 50)) "$pad" "$1"; }
seq 0 $((count - 1)) |
  awk -v root="$store/repositories" -v pad="$pad" \
    '{ printf "%s/team%02d/%s-%07d/_manifests\n", root, $1 % 50, pad, $1 }' |
  xargs mkdir -p
start_server --workers 2

req GET /v2/_catalog
expect_answer "catalog without n" 200
expect_eq "catalog without n: 100 names" "$(jq '.repositories | length' b)" 100
first_last=$(jq -r '.repositories[-1]' b)
expect_eq "catalog without n: the link goes on from its last name" "$(header Link)" \
  "</v2/_catalog?n=100&last=$first_last>; rel=\"next\""

# Every page of 1000, following the links.
: >all
next='/v2/_catalog?n=1000'
pages=0
while [ -n "$next" ]; do
  req GET "$next"
  [ "$status" == 200 ] || { fail "page $pages: status $status"; break; }
  jq -r '.repositories[]' b >>all
  pages=$((pages + 1))
  next=$(header Link | sed -n 's/^<\([^>]*\)>; rel="next"$/\1/p')
done
expect_eq "every page: pages" "$pages" 100
expect_eq "every page: names" "$(wc -l <all)" "$count"
expect_eq "every page: in order, each once" "$(LC_ALL=C sort -u all | cmp -s - all && echo yes)" yes

name=$(name_of 31415)
req GET "/v2/$name/tags/list"
expect_answer "tags of a repository without tags" 200
expect_eq "its tags" "$(jq -c .tags b)" "[]"
req GET "/v2/$(name_of 31415)0/tags/list"
expect_answer "tags of a repository that is not there" 404 NAME_UNKNOWN
req GET "/v2/_catalog?n=2&last=$name"
expect_eq "a page from a cursor" "$(jq -r '.repositories | join(" ")' b)" \
  "$(grep -x -F -A2 "$name" all | tail -2 | tr '\n' ' ' | sed 's/ $//')"

stop_server
expect_eq "exit status" "$server_status" 0
finish
