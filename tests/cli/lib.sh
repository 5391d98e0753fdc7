# Shared by the tests of the quendral command: the shell test kit, the
# version the command reports and the commands its help lists.
#   source lib.sh QUENDRAL_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/../support/kit.sh"

# The version the command and its documents report: the project's.
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")
[ -n "$version" ] || { echo "no version in the project() of CMakeLists.txt" >&2; exit 1; }

# The commands that the program's help lists, one a line.
help_commands() { "$Q" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'; }
