-- wrk script of bench/run.sh: POST /pos/sale with five lines of QB_LINE_QTY units each, the items
-- taken round-robin (every item sells evenly and each line draws from more than one lot), paid
-- in cash with the exact total (or on account with QB_METHOD=credit). done() prints one RESULT line of JSON; a refused sale (stock ran
-- out) is counted apart, so it cannot pass for a fast one.
local first = tonumber(os.getenv("QB_ITEM_FIRST"))
local count = tonumber(os.getenv("QB_ITEM_COUNT"))
local thread_count = tonumber(os.getenv("QB_THREADS"))
local qty = tonumber(os.getenv("QB_LINE_QTY"))
local customer = tonumber(os.getenv("QB_CUSTOMER"))
local warehouse = tonumber(os.getenv("QB_WAREHOUSE"))
local account = tonumber(os.getenv("QB_ACCOUNT"))
local cookie = os.getenv("QB_COOKIE")
local method = os.getenv("QB_METHOD") or "cash"  -- "credit": the whole sale on the customer's account
local price = 10

local threads = {}
local next_tid = 0

function setup(thread)
  thread:set("tid", next_tid)
  next_tid = next_tid + 1
  table.insert(threads, thread)
end

function init(args)
  sent = 0
  answered = 0
  refused = 0
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["Accept"] = "application/json"
  wrk.headers["Cookie"] = "quobanta_sess=" .. cookie
end

function request()
  local k = sent * thread_count + tid
  sent = sent + 1
  local lines = {}
  for j = 0, 4 do
    local item = first + ((k * 5 + j) % count)
    lines[#lines + 1] = string.format('{"item_id":%d,"qty":%g,"unit_price":%g}', item, qty, price)
  end
  local payments
  if method == "credit" then
    payments = '[{"method":"credit","amount":0}]'
  else
    payments = string.format('[{"method":"cash","amount":%g,"account_id":%d}]', 5 * qty * price, account)
  end
  local body = string.format('{"customer_id":%d,"warehouse_id":%d,"lines":[%s],"payments":%s}',
    customer, warehouse, table.concat(lines, ","), payments)
  return wrk.format(nil, nil, nil, body)
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= 200 then
    refused = refused + 1
    if refused <= 3 then io.stderr:write("refused " .. status .. ": " .. body .. "\n") end
  end
end

function done(summary, latency, requests)
  local bad = 0
  for _, t in ipairs(threads) do bad = bad + t:get("refused") end
  io.write(string.format(
    'RESULT {"requests": %d, "duration_us": %d, "refused": %d, "socket_errors": %d, "p50_ms": %.2f, "p99_ms": %.2f}\n',
    summary.requests, summary.duration, bad,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
