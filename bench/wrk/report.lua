-- Shared by every wrk run of the bench: the bearer token from NK_TOKEN (when set), an optional
-- method and body from NK_METHOD / NK_BODY / NK_CONTENT_TYPE, and one machine-readable summary
-- line at the end, which bench/run reads.
local token = os.getenv("NK_TOKEN")
local method = os.getenv("NK_METHOD")
local body = os.getenv("NK_BODY")
local ctype = os.getenv("NK_CONTENT_TYPE")

if token and token ~= "" then wrk.headers["Authorization"] = "Bearer " .. token end
if method and method ~= "" then wrk.method = method end
if body and body ~= "" then wrk.body = body end
if ctype and ctype ~= "" then wrk.headers["Content-Type"] = ctype end

function done(summary, latency, requests)
  local secs = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    "NK_RESULT rps=%.2f requests=%d p50_ms=%.3f p99_ms=%.3f mean_ms=%.3f errors=%d non2xx=%d\n",
    summary.requests / secs, summary.requests, latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, latency.mean / 1000,
    e.connect + e.read + e.write + e.timeout, e.status))
end
