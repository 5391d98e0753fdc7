-- Request and report script for wrk: the method comes from WRK_METHOD, and
-- done() prints one machine-readable line:
--   RESULT requests_per_second p99_milliseconds bytes_per_second non_2xx socket_errors
local method = os.getenv("WRK_METHOD") or "GET"
local accept = os.getenv("WRK_ACCEPT")

init = function(args)
  wrk.method = method
  if accept and accept ~= "" then wrk.headers["Accept"] = accept end
end

done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format("RESULT %.1f %.3f %.0f %d %d\n",
    summary.requests / seconds, latency:percentile(99) / 1000, summary.bytes / seconds,
    e.status, e.connect + e.read + e.write + e.timeout))
end
