-- The memory row's load: GETs cycling through the paths in NK_PATHS (space-separated). Each
-- thread stops after NK_LIMIT answers and leaves a file in NK_DONE_DIR; wrk itself only ends
-- at its duration or on SIGINT, which bench/run sends once every thread has left its file.
local token = os.getenv("NK_TOKEN")
local limit = tonumber(os.getenv("NK_LIMIT") or "1000")
local done_dir = os.getenv("NK_DONE_DIR")
local paths = {}
for p in string.gmatch(os.getenv("NK_PATHS") or "/", "%S+") do paths[#paths + 1] = p end

local headers = {}
if token and token ~= "" then headers["Authorization"] = "Bearer " .. token end

local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
end

local reqs, answers, i, stopped = {}, 0, 0, false
function init(args)
  for n, p in ipairs(paths) do reqs[n] = wrk.format("GET", p, headers) end
end

function request()
  i = i % #reqs + 1
  return reqs[i]
end

function response(status, hdrs, body)
  answers = answers + 1
  if answers >= limit and not stopped then
    stopped = true
    if done_dir then
      local f = io.open(done_dir .. "/" .. tostring(id), "w")
      if f then f:write(tostring(answers)) f:close() end
    end
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("NK_RESULT requests=%d errors=%d non2xx=%d\n", summary.requests,
    e.connect + e.read + e.write + e.timeout, e.status))
end
