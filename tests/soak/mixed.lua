-- wrk script of the soak: reads of every kind and writes that clean up after themselves, so the
-- data stays the same size however long it runs. Each wrk thread works in places of its own
-- (SOAK_IDS names them), so no two threads race for a row: every answer should be a 200.
--
-- A row made by a request is touched again only a few seconds after its answer arrived, once
-- the request before it on the same row is surely done.

local ids = dofile(os.getenv("SOAK_IDS"))
local picture
do
  local f = assert(io.open(os.getenv("SOAK_PNG"), "rb"))
  picture = f:read("*a")
  f:close()
end

local threads = {}
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("n", counter)
  table.insert(threads, thread)
end

local auth = { ["Authorization"] = "Bearer " .. ids.token }
local json = { ["Authorization"] = "Bearer " .. ids.token, ["Content-Type"] = "application/json" }
local zoned = { ["Authorization"] = "Bearer " .. ids.token, ["Timezone"] = "Europe/Berlin" }

local mine                 -- this thread's places, thing and tag
counts = {}                -- answers by status (globals: done() reads them from each thread)
issued = {}                -- requests by kind
local queues = {}          -- name -> list of { id, ready }
local seen = {}            -- picture ids already queued for deletion
local schedule = {}
local step = 0

local function push(name, id)
  local q = queues[name]
  q[#q + 1] = { id = id, ready = os.time() + 3 }
end

local function pop(name)
  local q = queues[name]
  if #q > 0 and q[1].ready <= os.time() then
    return table.remove(q, 1).id
  end
  return nil
end

local boundary = "soakboundary7316"

local function upload_body()
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"place_id\"\r\n\r\n" .. mine.uploads ..
    "\r\n--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"soak.png\"\r\n" ..
    "Content-Type: image/png\r\n\r\n" .. picture .. "\r\n--" .. boundary .. "--\r\n"
end

local reads = {
  function() return wrk.format("GET", "/api/v1/places", auth) end,
  function() return wrk.format("GET", "/api/v1/places/tree", zoned) end,
  function() return wrk.format("GET", "/api/v1/places/" .. ids.shared_room, auth) end,
  function() return wrk.format("GET", "/api/v1/places/" .. ids.shared_room .. "/nested", auth) end,
  function() return wrk.format("GET", "/api/v1/things/place/" .. ids.shared_room, zoned) end,
  function() return wrk.format("GET", "/api/v1/things/" .. ids.shared_thing, auth) end,
  function() return wrk.format("GET", "/api/v1/things/search/lamp", auth) end,
  function() return wrk.format("GET", "/api/v1/tags", auth) end,
  function() return wrk.format("GET", "/api/v1/tags/thing/" .. ids.shared_thing, auth) end,
  function() return wrk.format("GET", "/api/v1/images/place/" .. ids.shared_room, zoned) end,
  function() return wrk.format("GET", "/api/v1/images/thing/" .. ids.shared_thing, auth) end,
  function() return wrk.format("GET", "/api/v1/things/notifications/expired", zoned) end,
  function() return wrk.format("GET", "/api/v1/auth/check", auth) end,
  function() return wrk.format("GET", "/hello.txt") end,
  function() return wrk.format("GET", ids.picture) end,
}

local function read()
  step = step + 1
  return "read", reads[step % #reads + 1]()
end

local writes = {
  new_thing = function()
    return wrk.format("POST", "/api/v1/things", json,
      '{"place_id":' .. mine.room .. ',"title":"soak-new","description":"made by the soak"}')
  end,
  move_thing = function()
    local id = pop("new")
    if not id then return nil end
    push("moved", id)
    return wrk.format("PUT", "/api/v1/things/" .. id, json, '{"place_id":' .. mine.box .. ',"title":"soak-moved"}')
  end,
  tag_thing = function()
    local id = pop("moved")
    if not id then return nil end
    push("tagged", id)
    return wrk.format("POST", "/api/v1/tags/" .. mine.tag .. "/thing/" .. id, auth)
  end,
  remind = function()
    local id = pop("tagged")
    if not id then return nil end
    push("reminded", id)
    return wrk.format("POST", "/api/v1/things/notifications", json,
      '{"thing_id":' .. id .. ',"notification_date":"2020-01-02T03:04:05+02:00"}')
  end,
  delete_thing = function()
    local id = pop("reminded")
    if not id then return nil end
    return wrk.format("DELETE", "/api/v1/things/" .. id, auth)
  end,
  new_box = function()
    return wrk.format("POST", "/api/v1/places", json, '{"title":"soak-box","parent_id":' .. mine.room .. '}')
  end,
  delete_box = function()
    local id = pop("box")
    if not id then return nil end
    return wrk.format("DELETE", "/api/v1/places/" .. id, auth)
  end,
  retitle_tag = function()
    return wrk.format("PUT", "/api/v1/tags/" .. mine.tag, json, '{"title":"soak tag ' .. n .. '","style":"#0a0"}')
  end,
  retitle_room = function()
    return wrk.format("PUT", "/api/v1/places/" .. mine.room, json, '{"title":"soak room ' .. n .. '"}')
  end,
  upload = function()
    return wrk.format("POST", "/api/v1/images", { ["Authorization"] = "Bearer " .. ids.token,
      ["Content-Type"] = "multipart/form-data; boundary=" .. boundary }, upload_body())
  end,
  list_uploads = function()
    return wrk.format("GET", "/api/v1/images/place/" .. mine.uploads, auth)
  end,
  delete_upload = function()
    local id = pop("picture")
    if not id then return nil end
    return wrk.format("DELETE", "/api/v1/images/place/" .. id, auth)
  end,
}

-- Out of every 100 requests: 62 reads, 38 writes.
local mix = {
  { "new_thing", 6 }, { "move_thing", 6 }, { "tag_thing", 6 }, { "remind", 6 }, { "delete_thing", 6 },
  { "new_box", 1 }, { "delete_box", 1 }, { "retitle_tag", 1 }, { "retitle_room", 1 },
  { "upload", 1 }, { "list_uploads", 1 }, { "delete_upload", 2 },
}

function init(args)
  mine = ids.threads[n]
  for _, name in ipairs({ "new", "moved", "tagged", "reminded", "box", "picture" }) do queues[name] = {} end
  for _, m in ipairs(mix) do
    for _ = 1, m[2] do schedule[#schedule + 1] = m[1] end
  end
  while #schedule < 100 do schedule[#schedule + 1] = "read" end
  -- spread the writes among the reads
  local rnd = 7316 + n
  for i = #schedule, 2, -1 do
    rnd = (rnd * 1103515245 + 12345) % 2147483648
    local j = rnd % i + 1
    schedule[i], schedule[j] = schedule[j], schedule[i]
  end
end

local slot = 0

function request()
  slot = slot % #schedule + 1
  local kind = schedule[slot]
  local req
  if kind ~= "read" then req = writes[kind]() end
  if not req then
    kind, req = read()
  end
  issued[kind] = (issued[kind] or 0) + 1
  return req
end

function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
  if status ~= 200 then return end
  local id = body:match('^{"id":(%d+),"place_id":%d+,"title":"soak%-new"')
  if id then return push("new", id) end
  id = body:match('^{"id":(%d+),"parent_id":%d+,"title":"soak%-box"')
  if id then return push("box", id) end
  if body:find('^{"images":') then
    for pid, place in body:gmatch('"id":(%d+),"image":"/files/[^"]*","place_id":(%d+)') do
      if place == tostring(mine.uploads) and not seen[pid] then
        seen[pid] = true
        push("picture", pid)
      end
    end
  end
end

function done(summary, latency, requests)
  local statuses, kinds = {}, {}
  for _, t in ipairs(threads) do
    for status, c in pairs(t:get("counts")) do statuses[status] = (statuses[status] or 0) + c end
    for kind, c in pairs(t:get("issued")) do kinds[kind] = (kinds[kind] or 0) + c end
  end
  for status, c in pairs(statuses) do io.write(string.format("soak status %d %d\n", status, c)) end
  for kind, c in pairs(kinds) do io.write(string.format("soak issued %s %d\n", kind, c)) end
  io.write(string.format("soak latency p50 %.1f p99 %.1f max %.1f ms\n", latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
  io.write(string.format("soak errors connect %d read %d write %d status %d timeout %d\n", summary.errors.connect,
    summary.errors.read, summary.errors.write, summary.errors.status, summary.errors.timeout))
end
