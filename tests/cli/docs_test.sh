#!/usr/bin/env bash
# The man page written from the --help texts at build time, and the bash
# completion, which reads the commands from the program it completes.
completion=$(realpath "$(dirname "$0")/../../cli/doc/quendral.bash-completion")
source "$(dirname "$0")/lib.sh"
need man col
man_page=$(dirname "$Q")/quendral.1
[ -f "$man_page" ] || { echo "skipped: no man page was built (help2man is not installed)"; exit 77; }

# ---- man page ----
MANWIDTH=200 man -l "$man_page" 2>/dev/null | col -b >page
expect_eq "the name line" "$(sed -n '/^NAME/{n;p;q}' page | sed 's/^ *//')" \
  "quendral - operate a quendral registry store"
expect_ok "the version is the program's" grep -qF "quendral $version" page
missing=""
for c in $(help_commands) "gc status" \
         "gc cancel" "blob put" "blob get" "blob rm"; do
  grep -q "^ *quendral $c\$" page || missing+=" $c"
done
expect_eq "every command has a section of its own" "$missing" ""
expect_ok "a command's section holds its help" grep -q 'Collect unreferenced blobs and stale uploads' page
heads() { grep -E '^[A-Z][A-Z ]+$' "$1" | tr '\n' '|'; }
expect_eq "the sections of a Debian man page" "$(heads page)" \
  "NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|COMMANDS|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO|"
missing=""
for c in $(help_commands) "gc status" "blob put"; do
  grep -q "^ *quendral $c \[OPTIONS\]" page || missing+=" $c"
done
expect_eq "a synopsis line per command" "$missing" ""

# quendral-serve(1): the configuration file's keys are serve's options.
MANWIDTH=200 man -l "$(dirname "$Q")/quendral-serve.1" 2>/dev/null | col -b >serve
expect_eq "serve: the name line" "$(sed -n '/^NAME/{n;p;q}' serve | sed 's/^ *//')" \
  "quendral-serve - a registry server over a quendral store"
expect_eq "serve: its sections" "$(heads serve)" \
  "NAME|SYNOPSIS|DESCRIPTION|OPTIONS|SIGNALS|CONFIGURATION FILE|EXIT STATUS|FILES|EXAMPLES|SEE ALSO|"
missing=""
for key in $("$Q" serve --help | sed -n 's/^  --\([a-z-]*\).*/\1/p' | grep -vx 'help\|check-config'); do
  sed -n '/^CONFIGURATION FILE/,/^EXIT STATUS/p' serve | grep -q "^ *$key\b" || missing+=" $key"
done
expect_eq "serve: every option is a key of the file" "$missing" ""
expect_ok "serve: the health endpoints" grep -q 'GET /readyz' serve

# ---- bash completion ----
# complete WORD...: what completing the last word offers, one line.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quendral
           printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$@"
}
mkdir -p dirs/alpha dirs/beta
touch dirs/file
# Each case: the words before the one completed, that word, what is offered.
while IFS='|' read -r what words cur expected; do
  # shellcheck disable=SC2086
  expect_eq "completion: $what" "$(complete_words "$Q" $words "$cur")" "$expected"
done <<EOF_CASES
the commands|||$(printf '%s\n' $(help_commands) | sort | tr '\n' ' ')
a command's start||r|referrers retention rm rm-repo 
below a command|--root dirs gc|s|status 
after an option that takes a value|--root dirs catalog -n 5|--l|--last 
after a flag|gc --dry-run|c|cancel 
a command's options|get|--|--help --verbose 
directories for --root|--root|dirs/|dirs/alpha dirs/beta 
files for arguments|blob put|dirs/f|dirs/file 
EOF_CASES

finish
