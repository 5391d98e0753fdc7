# The report of a power-cut run: a line per cut, then a line per mode.
# Sourced by scripts/powercut.
#   summarise RUN-DIR CUTS   prints the report of the cuts in RUN-DIR and
#                            sets acked, failures (cuts with losses),
#                            fs_errors and errors (cuts that did not run,
#                            or whose workload failed before the cut)

# field NAME FILE: the word after NAME on the last line of FILE that has it.
field() {
  awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) v = $(i + 1)} END {print v}' "$2" 2>/dev/null
}

summarise() {
  local run_dir=$1 cuts=$2 i dir r mode timing cut_seed when fsck check disk n_acked n_fail status at m
  declare -gA cuts_in=() acked_in=() failed_in=()
  errors=0 fs_errors=0 failures=0 acked=0
  for ((i = 0; i < cuts; i++)); do
    dir=$run_dir/cut-$i
    read -r -a r <"$dir/result" || r=(error no result)
    if [ "${r[0]}" != done ]; then
      echo "cut $i: ${r[*]:1}"
      errors=$((errors + 1))
      continue
    fi
    mode=${r[1]} timing=${r[2]} cut_seed=${r[3]} when=${r[4]} fsck=${r[5]}
    check=$dir/check-channel.log disk=$dir/disk.txt
    n_acked=$(field acked "$check") n_fail=$(field failures "$check")
    cuts_in[$mode]=$(( ${cuts_in[$mode]:-0} + 1 ))
    acked_in[$mode]=$(( ${acked_in[$mode]:-0} + n_acked ))
    acked=$((acked + n_acked))
    status=ok
    if [ "$n_fail" != 0 ]; then
      failures=$((failures + 1))
      failed_in[$mode]=$(( ${failed_in[$mode]:-0} + 1 ))
      status="FAILED: $n_fail failures"
    fi
    [ "$fsck" = clean ] || { fs_errors=$((fs_errors + 1)); status="$status; file system $fsck (see $dir)"; }
    # A call that failed before the cut (a full disk?) leaves the cut untested.
    if [ "$(field workload-errors "$check")" != 0 ]; then
      errors=$((errors + 1))
      status="$status; the workload failed before the cut: $(grep -m1 '^workload-error' "$check")"
    fi
    if [ "$timing" = write ] && grep -q 'at write' "$disk"; then
      at="at write request $when"
    elif [ "$timing" = write ]; then
      at="after 10 s (fewer than $when write requests)"
    else
      at="after $((when / 1000)).$(printf %03d $((when % 1000))) s"
    fi
    printf 'cut %d: mode %s, seed %s, cut %s: %s acknowledged (tags %s, manifests %s, blobs %s checked), %s of %s unflushed blocks kept: %s\n' \
      "$i" "$mode" "$cut_seed" "$at" "$n_acked" "$(field tags "$check")" "$(field manifests "$check")" \
      "$(field blobs "$check")" "$(field kept "$disk")" "$(field pending "$disk")" "$status"
    if [ "$n_fail" != 0 ]; then
      awk '/^FAIL/ && n++ < 5 {print "    " $0}' "$check"
      echo "    in flight at the cut: $(sed -n 's/^checked .* in-flight \(.*\) workload-errors.*/\1/p' "$check")"
    fi
  done
  for m in drop subset; do
    [ -z "${cuts_in[$m]:-}" ] ||
      echo "mode $m: ${cuts_in[$m]} cuts, ${acked_in[$m]} operations acknowledged and checked, ${failed_in[$m]:-0} cuts with losses"
  done
}
