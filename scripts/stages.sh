# Shared by the set-up scripts: each stage prints one line and sends the
# full output of its commands to a log file named in that line.
#   source scripts/stages.sh   (from the top of the source tree)
# QUENDRAL_LOG_DIR chooses where the logs go (default: logs/).

log_dir=${QUENDRAL_LOG_DIR:-$PWD/logs}
mkdir -p "$log_dir"

# stage WHAT LOG COMMAND...: runs COMMAND with its output in $log_dir/LOG.
# Prints "WHAT ... ok" or, on failure, "WHAT ... FAILED" and the last
# $stage_tail lines of the log, and returns COMMAND's status. errexit does not reach into COMMAND, so
# a function given as COMMAND chains its steps with && or returns on failure.
stage() {
  local what=$1 log=$log_dir/$2 rc=0
  shift 2
  printf '%s (log: %s) ... ' "$what" "${log#"$PWD"/}"
  mkdir -p "$(dirname "$log")"
  : >"$log"
  "$@" >>"$log" 2>&1 </dev/null || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo ok
  else
    echo FAILED
    [ "${stage_tail:-25}" -eq 0 ] || tail -n "${stage_tail:-25}" "$log" | sed 's/^/  | /'
  fi
  return "$rc"
}

# build_jobs: parallel jobs for builds and tests, at most 4.
build_jobs() {
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 4 ] && jobs=4
  echo "$jobs"
}
