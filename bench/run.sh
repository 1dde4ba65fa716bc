#!/usr/bin/env bash
# Measures on this machine, in one run, and writes the figures into bench/RESULTS.md:
#   (a) sale posting through the real server: wrk with 8 connections for QB_BENCH_SECONDS posting
#       5-line cash sales whose lines draw FIFO across two lots each (bench/sale.lua), then with one;
#   (b) the same rows written straight into SQLite by bench_sale_sqlite, right before and right
#       after each server run (this disk's fsync time swings), and the ratio a/b;
#   (d) a credit sale of a customer with 1,000 sales that day against one of a fresh customer;
#       a sale of items with 250 exhausted lots each against items without; each pair runs in the
#       order A B B A and compares the means, so a drift of the disk over the runs cancels out;
#   (e) the server's resident memory and open descriptors: idle, after the runs, and a cloud
#       server after one request of each of 200 companies;
#   (c) item search on 100,000 items against the bare LIKE query (bench_item_search), as ratios;
#   (f) profit and loss and the aged receivables on 1,000,000 party-ledger rows against the bare SQL
#       aggregates (bench_reports), as ratios;
#   (g) the sales workbook of a month of 100,000 sales (bench_export): peak memory, time and size,
#       beside the page's register of the same month;
#   (h) a purchase of 10,000 lines from a spreadsheet (bench_purchase_import): the upload's check and
#       the confirmation;
#   (i) the general-ledger rebuild of a company with 100,000 documents against the bare SQL that
#       reads the same source rows (bench_rebuild), as ratios.
#
#   bench/run.sh
#
# Knobs: QB_BENCH_BUILD (build folder, default build/), QB_BENCH_SECONDS (wrk's run, 10),
# QB_BENCH_SALES (sales of (b), 4000), QB_BENCH_ITEMS (2000), QB_BENCH_LOTS (lots per item, 60),
# QB_BENCH_CONNECTIONS (8), QB_BENCH_CASE_SECONDS (runs of (d), 5), QB_BENCH_TENANTS (200). Both sides start from the same stock. Needs wrk, curl, jq and
# sqlite3 (scripts/install-deps). Timings are only reported here, never asserted anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${QB_BENCH_BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SECONDS_A=${QB_BENCH_SECONDS:-10}
SALES=${QB_BENCH_SALES:-4000}
ITEMS=${QB_BENCH_ITEMS:-2000}
LOTS=${QB_BENCH_LOTS:-60}
CONNECTIONS=${QB_BENCH_CONNECTIONS:-8}
CASE_SECONDS=${QB_BENCH_CASE_SECONDS:-5}
TENANTS=${QB_BENCH_TENANTS:-200}
CASE_ITEMS=100      # items of each side of the exhausted-lots case
CASE_LOTS=100       # open lots of 2 units per item there (each side runs twice)
EXHAUSTED=250       # exhausted lots per item of the first side
PRIOR_SALES=1000    # same-day sales of the busy customer
THREADS=2
LOT_SIZE=2   # units per lot
LINE_QTY=3   # units per sale line: every line crosses a lot boundary
# Sales the stock covers: wrk's run must stay below it (a refusal is reported, never counted).
CAPACITY=$(( ITEMS * LOTS * LOT_SIZE / (5 * LINE_QTY) ))
[ "$SALES" -le "$CAPACITY" ] || { echo "run.sh: $SALES sales need more than $LOTS lots per item" >&2; exit 1; }

for tool in wrk curl jq sqlite3 cmake ninja; do
  command -v "$tool" > /dev/null || { echo "run.sh: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done

echo "== building into $BUILD"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QB_BUILD_TYPE:-RelWithDebInfo}" > /dev/null
else
  cmake -S . -B "$BUILD" > /dev/null
fi
cmake --build "$BUILD" --target quobanta-server bench_sale_sqlite bench_item_search bench_reports bench_export bench_purchase_import bench_rebuild bundle > /dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qb-bench.XXXXXX")
SERVER_PID=""
CLOUD_PID=""
cleanup() {
  for pid in "$SERVER_PID" "$CLOUD_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; fi
  done
  rm -rf "$WORK"
}
# "RSS-MiB descriptors" of a process.
proc_stats() {
  local rss fds
  [ -d "/proc/$1" ] || { echo "run.sh: the server (pid $1) has exited; its log ends:" >&2; tail -n 5 "$WORK"/*.log >&2; exit 1; }
  rss=$(awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status")
  fds=$(ls "/proc/$1/fd" | wc -l)
  echo "$rss $fds"
}
free_port() {
  local candidate
  for _ in $(seq 1 50); do
    candidate=$(( 20000 + RANDOM % 20000 ))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$candidate") 2> /dev/null; then echo "$candidate"; return; fi
  done
  echo "run.sh: no free port" >&2; exit 1
}
# The bare program on a fresh folder: prints its rate.
BARE_RUNS=0
bare_rate() {
  BARE_RUNS=$((BARE_RUNS + 1))
  "$BUILD/bench/bench_sale_sqlite" --dir "$WORK/bare-$BARE_RUNS" --items "$ITEMS" --lots "$LOTS" \
    --lot-size "$LOT_SIZE" --line-qty "$LINE_QTY" --sales "$SALES" | jq -r '.rate'
  rm -rf "$WORK/bare-$BARE_RUNS"
}
trap cleanup EXIT

# ---- (a) the real server ---------------------------------------------------------------------
# start_server NAME CLOUD: a server over $WORK/NAME on a free port; sets STARTED_PID and STARTED_BASE.
# A port found free can be taken before the server binds it: a server that exits while starting
# is started again on another port.
start_server() {
  local port attempt
  mkdir -p "$WORK/$1"
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    QUOBANTA_CLOUD=$2 QUOBANTA_DATA_DIR="$WORK/$1" QUOBANTA_BUNDLE_DIR="$BUILD/bundle" \
      "$BUILD/quobanta-server" --host 127.0.0.1 --port "$port" >> "$WORK/$1.log" 2>&1 &
    STARTED_PID=$!
    STARTED_BASE="http://127.0.0.1:$port"
    for _ in $(seq 1 100); do
      kill -0 "$STARTED_PID" 2> /dev/null || break
      curl -s -o /dev/null "$STARTED_BASE/login" && return 0
      sleep 0.2
    done
    wait "$STARTED_PID" 2> /dev/null || true
  done
  echo "run.sh: the $1 server did not start:" >&2; tail -5 "$WORK/$1.log" >&2; exit 1
}
start_server server 0
SERVER_PID=$STARTED_PID
BASE=$STARTED_BASE
DATA="$WORK/server"
DB="$DATA/quobanta.db"
JAR="$WORK/cookies"
read -r start_rss start_fds < <(proc_stats "$SERVER_PID")
echo "== (a) preparing the shop: $ITEMS items x $LOTS lots of $LOT_SIZE units"
status=$(curl -s -o /dev/null -w '%{http_code}' -c "$JAR" "$BASE/setup" \
  --data-urlencode company=Bench --data-urlencode username=admin --data-urlencode password=bench-secret)
[ "$status" = 303 ] || { echo "run.sh: first-run setup answered $status" >&2; exit 1; }
supplier=$(curl -s -b "$JAR" -H 'Content-Type: application/json' -H 'Accept: application/json' \
  -d '{"type": "S", "code": "SUP-1", "name": "Bench supplier"}' "$BASE/api/parties/create" | jq -r .id)

# One curl process posts every item, then every purchase, over one connection.
# make_items PREFIX N: creates "PREFIX 1" .. "PREFIX N" and prints the first id.
make_items() {
  local prefix=$1 n=$2 first last count
  {
    for i in $(seq 1 "$n"); do
      [ "$i" = 1 ] || echo next
      printf 'url = "%s/api/items/create"\nheader = "Content-Type: application/json"\nheader = "Accept: application/json"\n' "$BASE"
      printf 'cookie = "%s"\ndata = "{\\"name\\": \\"%s %d\\"}"\noutput = "/dev/null"\n' "$JAR" "$prefix" "$i"
    done
  } > "$WORK/items.curl"
  curl -s -K "$WORK/items.curl"
  read -r first last count < <(sqlite3 -separator ' ' "$DB" \
    "SELECT MIN(id), MAX(id), COUNT(*) FROM item WHERE name LIKE '$prefix %'")
  [ "$count" = "$n" ] && [ $((last - first + 1)) = "$n" ] || { echo "run.sh: items '$prefix' not created" >&2; exit 1; }
  echo "$first"
}
first=$(make_items "Bench item" "$ITEMS")
wh=$(sqlite3 "$DB" "SELECT id FROM warehouse WHERE code = 'MAIN'")
cash=$(sqlite3 "$DB" "SELECT id FROM account WHERE code = 'CASH'")
walk_in=$(sqlite3 "$DB" "SELECT id FROM party WHERE code = 'WALK-IN'")

# Purchases of up to 500 lines, one lot per line, received in lot order so FIFO walks them in turn.
# make_lots FIRST N LOTS: LOTS lots of LOT_SIZE units for items FIRST .. FIRST+N-1.
make_lots() {
rm -f "$WORK"/purchase-*.json
awk -v items="$2" -v lots="$3" -v first="$1" -v wh="$wh" -v sup="$supplier" -v size="$LOT_SIZE" \
    -v dir="$WORK" 'BEGIN {
  n = 0; file = 0; out = ""
  for (l = 0; l < lots; l++) for (i = 0; i < items; i++) {
    if (n % 500 == 0) {
      if (out != "") { print "]}" > out; close(out) }
      out = sprintf("%s/purchase-%04d.json", dir, file++)
      printf "{\"supplier_id\": %d, \"doc_date\": \"2025-01-02\", \"lines\": [", sup > out
    } else printf "," > out
    printf "{\"item_id\": %d, \"warehouse_id\": %d, \"qty\": %d, \"unit_cost\": %.2f}", first + i, wh, size, 4 + (l % 7) * 0.25 > out
    n++
  }
  print "]}" > out; close(out)
}'
sep=""
for f in "$WORK"/purchase-*.json; do
  printf '%surl = "%s/purchases/save"\nheader = "Content-Type: application/json"\nheader = "Accept: application/json"\n' "$sep" "$BASE"
  printf 'cookie = "%s"\ndata-binary = "@%s"\noutput = "/dev/null"\n' "$JAR" "$f"
  sep=$'next\n'
done > "$WORK/purchases.curl"
curl -s -K "$WORK/purchases.curl"
}
make_lots "$first" "$ITEMS" "$LOTS"
lots_made=$(sqlite3 "$DB" "SELECT COUNT(*) FROM lot")
[ "$lots_made" = $((ITEMS * LOTS)) ] || { echo "run.sh: $lots_made lots instead of $((ITEMS * LOTS))" >&2; exit 1; }

cookie=$(awk '$6 == "quobanta_sess" { print $7 }' "$JAR")
# One wrk run against the server: prints "rate p50 p99 refused".
# Knobs of one run: P_FIRST P_COUNT P_QTY P_CUSTOMER P_METHOD P_SECONDS (defaults: the main case).
post_sales() {
  local connections=$1 threads=$2 out="$WORK/wrk-$1-$RANDOM.out"
  QB_ITEM_FIRST=${P_FIRST:-$first} QB_ITEM_COUNT=${P_COUNT:-$ITEMS} QB_THREADS=$threads \
  QB_LINE_QTY=${P_QTY:-$LINE_QTY} QB_CUSTOMER=${P_CUSTOMER:-$walk_in} QB_METHOD=${P_METHOD:-cash} \
  QB_WAREHOUSE=$wh QB_ACCOUNT=$cash QB_COOKIE=$cookie \
    wrk -t"$threads" -c"$connections" -d"${P_SECONDS:-$SECONDS_A}s" --timeout 30s -s "$ROOT/bench/sale.lua" \
    "$BASE/pos/sale" > "$out"
  sed -n 's/^RESULT //p' "$out" | jq -r '[((.requests - .refused - .socket_errors) / (.duration_us / 1e6) * 10 | round / 10),
    .p50_ms, .p99_ms, (.refused + .socket_errors)] | map(tostring) | join(" ")'
}
read -r idle_rss idle_fds < <(proc_stats "$SERVER_PID")
echo "== (b) bench_sale_sqlite before (a): $SALES sales, one thread"
bare1=$(bare_rate)
echo "   $bare1 sales/s"
echo "== (a) wrk: ${SECONDS_A}s, $CONNECTIONS connections, $THREADS threads (stock for $CAPACITY sales in all)"
read -r server_rate p50 p99 refused < <(post_sales "$CONNECTIONS" "$THREADS")
echo "   $server_rate sales/s, p50 $p50 ms, p99 $p99 ms, $refused refused or failed"
echo "== (b) between the runs"
bare2=$(bare_rate)
echo "   $bare2 sales/s"
echo "== (a') the same with one connection"
read -r single_rate single_p50 single_p99 single_refused < <(post_sales 1 1)
echo "   $single_rate sales/s, p50 $single_p50 ms, p99 $single_p99 ms, $single_refused refused or failed"
echo "== (b) after (a')"
bare3=$(bare_rate)
echo "   $bare3 sales/s"
read -r after_rss after_fds < <(proc_stats "$SERVER_PID")
refused=$((refused + single_refused))

# ---- (d) a busy customer's day; exhausted lots -------------------------------------------------
make_customer() {
  curl -s -b "$JAR" -H 'Content-Type: application/json' -H 'Accept: application/json' \
    -d "{\"type\": \"C\", \"code\": \"$1\", \"name\": \"$1\"}" "$BASE/api/parties/create" | jq -r .id
}
busy=$(make_customer BUSY-1)
fresh=$(make_customer FRESH-1)
echo "== (d) $PRIOR_SALES credit sales of one customer, today"
{
  for k in $(seq 0 $((PRIOR_SALES - 1))); do
    [ "$k" = 0 ] || echo next
    lines=""
    for j in 0 1 2 3 4; do
      lines="$lines${lines:+,}{\\\"item_id\\\":$((first + (k * 5 + j) % ITEMS)),\\\"qty\\\":1,\\\"unit_price\\\":10}"
    done
    printf 'url = "%s/pos/sale"\nheader = "Content-Type: application/json"\nheader = "Accept: application/json"\n' "$BASE"
    printf 'cookie = "quobanta_sess=%s"\noutput = "/dev/null"\n' "$cookie"
    printf 'data = "{\\"customer_id\\":%d,\\"warehouse_id\\":%d,\\"lines\\":[%s],\\"payments\\":[{\\"method\\":\\"credit\\",\\"amount\\":0}]}"\n' \
      "$busy" "$wh" "$lines"
  done
} > "$WORK/prior.curl"
curl -s -K "$WORK/prior.curl"
prior_made=$(sqlite3 "$DB" "SELECT COUNT(*) FROM sale WHERE customer_id = $busy AND status = 'posted'")
echo "   $prior_made posted"
# mean A B: the mean of two rates.
mean() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a + b) / 2 }'; }
read -r fresh_rate1 fresh_p50 _ fresh_refused < <(P_CUSTOMER=$fresh P_METHOD=credit P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
read -r busy_rate1 busy_p50 _ busy_refused < <(P_CUSTOMER=$busy P_METHOD=credit P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
read -r busy_rate2 _ _ busy_refused2 < <(P_CUSTOMER=$busy P_METHOD=credit P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
read -r fresh_rate2 _ _ fresh_refused2 < <(P_CUSTOMER=$fresh P_METHOD=credit P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
fresh_rate=$(mean "$fresh_rate1" "$fresh_rate2")
busy_rate=$(mean "$busy_rate1" "$busy_rate2")
fresh_refused=$((fresh_refused + fresh_refused2))
busy_refused=$((busy_refused + busy_refused2))
credit_ratio=$(awk -v a="$fresh_rate" -v b="$busy_rate" 'BEGIN { printf "%.2f", a / b }')
echo "   fresh customer $fresh_rate sales/s (p50 $fresh_p50 ms), busy customer $busy_rate sales/s (p50 $busy_p50 ms): x$credit_ratio"

echo "== (d) $CASE_ITEMS items with $EXHAUSTED exhausted lots each against $CASE_ITEMS without"
plain_first=$(make_items "Plain item" "$CASE_ITEMS")
worn_first=$(make_items "Worn item" "$CASE_ITEMS")
make_lots "$plain_first" "$CASE_ITEMS" "$CASE_LOTS"
make_lots "$worn_first" "$CASE_ITEMS" "$CASE_LOTS"
# Older lots, long sold out: received before the open ones, so FIFO meets them first.
sqlite3 "$DB" ".timeout 15000" "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < $EXHAUSTED)
  INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, fx_rate, received_at)
  SELECT i.id, $wh, $LOT_SIZE, 0, 4, 4, 1, '2024-12-01' FROM item i, n
  WHERE i.id BETWEEN $worn_first AND $((worn_first + CASE_ITEMS - 1))"
read -r plain_rate1 plain_p50 _ plain_refused < <(P_FIRST=$plain_first P_COUNT=$CASE_ITEMS P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
read -r worn_rate1 worn_p50 _ worn_refused < <(P_FIRST=$worn_first P_COUNT=$CASE_ITEMS P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
read -r worn_rate2 _ _ worn_refused2 < <(P_FIRST=$worn_first P_COUNT=$CASE_ITEMS P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
read -r plain_rate2 _ _ plain_refused2 < <(P_FIRST=$plain_first P_COUNT=$CASE_ITEMS P_QTY=1 P_SECONDS=$CASE_SECONDS post_sales 1 1)
plain_rate=$(mean "$plain_rate1" "$plain_rate2")
worn_rate=$(mean "$worn_rate1" "$worn_rate2")
plain_refused=$((plain_refused + plain_refused2))
worn_refused=$((worn_refused + worn_refused2))
lots_ratio=$(awk -v a="$plain_rate" -v b="$worn_rate" 'BEGIN { printf "%.2f", a / b }')
echo "   without $plain_rate sales/s (p50 $plain_p50 ms), with $worn_rate sales/s (p50 $worn_p50 ms): x$lots_ratio"
refused=$((refused + fresh_refused + busy_refused + plain_refused + worn_refused))
sleep 1
read -r end_rss end_fds < <(proc_stats "$SERVER_PID")
kill "$SERVER_PID"; wait "$SERVER_PID" 2> /dev/null || true; SERVER_PID=""
[ "$refused" = 0 ] || echo "   WARNING: $refused sales refused or failed (stock ran out?): raise QB_BENCH_LOTS or lower QB_BENCH_SECONDS" >&2
# The books after the run: both sides of the ledger, and the inventory account against the lots.
books=$(sqlite3 -separator ' ' "$DB" "SELECT (SELECT COUNT(*) FROM sale WHERE status = 'posted'),
  (SELECT printf('%.6f', SUM(debit_tmt) - SUM(credit_tmt)) FROM gl_entry),
  (SELECT printf('%.6f', (SELECT SUM(debit_tmt - credit_tmt) FROM gl_entry WHERE coa_code = '1300')
                         - (SELECT SUM(qty_remaining * unit_cost_tmt) FROM lot)))")
read -r posted gl_off inv_off <<< "$books"

# ---- (b) ratios against the bare runs beside each server run ----------------------------------
ratio=$(awk -v a="$server_rate" -v b1="$bare1" -v b2="$bare2" 'BEGIN { printf "%.3f", a / ((b1 + b2) / 2) }')
single_ratio=$(awk -v a="$single_rate" -v b1="$bare2" -v b2="$bare3" 'BEGIN { printf "%.3f", a / ((b1 + b2) / 2) }')
echo "== a/b: $ratio with $CONNECTIONS connections, $single_ratio with one"

# ---- (e) a cloud server with many companies --------------------------------------------------
echo "== (e) cloud server: $TENANTS companies, one sign-in and one page each"
start_server cloud 1
CLOUD_PID=$STARTED_PID
CBASE=$STARTED_BASE
CDATA="$WORK/cloud"
read -r cloud_start_rss cloud_start_fds < <(proc_stats "$CLOUD_PID")
status=$(curl -s -o /dev/null -w '%{http_code}' -H 'X-Forwarded-For: 10.9.0.1' "$CBASE/start" \
  --data-urlencode company="Tenant 1" --data-urlencode username=admin --data-urlencode password=bench-secret)
[ "$status" = 303 ] || { echo "run.sh: cloud sign-up answered $status" >&2; exit 1; }
# The other companies are copies of the first, each under its own name.
for t in $(seq 2 "$TENANTS"); do sqlite3 "$CDATA/companies/tenant-1.db" ".backup '$CDATA/companies/tenant-$t.db'"; done
tenant_visit() {
  local t=$1 jar="$WORK/tenant-$1.jar"
  curl -s -o /dev/null -c "$jar" -H "X-Forwarded-For: 10.9.$((t / 250)).$((t % 250 + 1))" "$CBASE/login" \
    --data-urlencode company="tenant-$t" --data-urlencode username=admin --data-urlencode password=bench-secret
  curl -s -o /dev/null -w '%{http_code}\n' -b "$jar" "$CBASE/dashboard"
  rm -f "$jar"
}
export -f tenant_visit
export WORK CBASE
visited=$(seq 1 "$TENANTS" | xargs -P 2 -I{} bash -c 'tenant_visit {}' | grep -c '^200$' || true)
sleep 1
read -r cloud_rss cloud_fds < <(proc_stats "$CLOUD_PID")
cloud_db_fds=$(ls -l "/proc/$CLOUD_PID/fd" | grep -c 'companies/' || true)
echo "   $visited companies answered; RSS $cloud_rss MiB, $cloud_fds descriptors ($cloud_db_fds on company files)"
kill "$CLOUD_PID"; wait "$CLOUD_PID" 2> /dev/null || true; CLOUD_PID=""

# ---- (c) item search -------------------------------------------------------------------------
echo "== (c) bench_item_search: 100,000 items"
(cd "$WORK" && "$BUILD/bench/bench_item_search" --benchmark_format=csv --benchmark_min_time=0.2 \
  2> /dev/null > "$WORK/search.csv")
search_rows=$(awk -F, '
  /^"BM_(Search|BareSql)\/[0-9]+"/ {
    gsub(/"/, "", $1); split($1, p, "/"); kind = p[1]; q = p[2]
    label = $8; gsub(/"/, "", label); sub(/^q=/, "", label)
    t[kind, q] = $3; unit = $5; name[q] = label; if (q > last) last = q
  }
  END {
    for (q = 0; q <= last; q++)
      printf "| `%s` | %.1f | %.1f | %.3f |\n", name[q], t["BM_Search", q], t["BM_BareSql", q], t["BM_Search", q] / t["BM_BareSql", q]
  }' "$WORK/search.csv")
echo "$search_rows"

# ---- (f) reports -----------------------------------------------------------------------------
echo "== (f) bench_reports: 1,000,000 party-ledger rows (the company takes a minute to build)"
(cd "$WORK" && "$BUILD/bench/bench_reports" --benchmark_format=csv --benchmark_min_time=0.5 \
  2> "$WORK/reports.err" > "$WORK/reports.csv")
report_company=$(sed -n 's/^company: //p' "$WORK/reports.err")
report_rows=$(awk -F, '
  /^"BM_/ { name = $1; gsub(/"/, "", name); t[name] = $3 }
  function row(label, a, b) { printf "| %s | %.1f | %.1f | %.2f |\n", label, t[a], t[b], t[a] / t[b] }
  END {
    row("profit and loss, a month, all stores", "BM_ProfitAndLoss/0/0/1", "BM_ProfitAndLossBareSql/0/0/1")
    row("profit and loss, a month, one store", "BM_ProfitAndLoss/0/1/1", "BM_ProfitAndLossBareSql/0/1/1")
    row("profit and loss, a year, all stores", "BM_ProfitAndLoss/1/0/1", "BM_ProfitAndLossBareSql/1/0/1")
    row("profit and loss, a year, one store", "BM_ProfitAndLoss/1/1/1", "BM_ProfitAndLossBareSql/1/1/1")
    row("profit and loss, a month, all stores, without the report indexes", "BM_ProfitAndLoss/0/0/0", "BM_ProfitAndLossBareSql/0/0/0")
    row("profit and loss, a year, all stores, without the report indexes", "BM_ProfitAndLoss/1/0/0", "BM_ProfitAndLossBareSql/1/0/0")
    row("aged receivables, every customer in one pass", "BM_AgedReceivables", "BM_AgedBareSql")
    row("the same, one customer at a time", "BM_AgedReceivablesPerParty", "BM_AgedBareSql")
  }' "$WORK/reports.csv")
echo "$report_rows"

# ---- (g) the sales workbook ------------------------------------------------------------------
EXPORT_SALES=${QB_BENCH_EXPORT_SALES:-100000}
echo "== (g) bench_export: the sales workbook of $EXPORT_SALES sales"
mkdir -p "$WORK/export"
"$BUILD/bench/bench_export" --db "$WORK/export/bench.db" --mode fill --sales "$EXPORT_SALES"
export_json=$("$BUILD/bench/bench_export" --db "$WORK/export/bench.db" --mode export)
register_json=$("$BUILD/bench/bench_export" --db "$WORK/export/bench.db" --mode register)
read -r export_rows export_before export_peak export_seconds export_bytes < <(echo "$export_json" |
  jq -r '[.rows, .rss_before_mib, .peak_mib, .seconds, (.bytes / 1048576 * 10 | round / 10)] | map(tostring) | join(" ")')
read -r register_before register_peak register_seconds < <(echo "$register_json" |
  jq -r '[.rss_before_mib, .peak_mib, .seconds] | map(tostring) | join(" ")')
echo "   workbook: $export_rows rows, peak $export_peak MiB, $export_seconds s, $export_bytes MiB; register: peak $register_peak MiB"

echo "== (h) bench_purchase_import: a purchase of 10,000 lines from a spreadsheet"
import_json=$("$BUILD/bench/bench_purchase_import" --dir "$WORK/import" --rows 10000)
read -r import_rows import_kib import_check import_confirm import_peak < <(echo "$import_json" |
  jq -r '[.rows, .file_kib, .check_seconds, .confirm_seconds, .peak_mib] | map(tostring) | join(" ")')
echo "   $import_rows rows ($import_kib KiB): check $import_check s, confirm $import_confirm s, peak $import_peak MiB"

# ---- (i) the ledger rebuild ------------------------------------------------------------------
echo "== (i) bench_rebuild: a company of 100,000 documents"
(cd "$WORK" && "$BUILD/bench/bench_rebuild" --benchmark_format=csv 2> "$WORK/rebuild.err" > "$WORK/rebuild.csv")
rebuild_company=$(sed -n 's/^company: //p' "$WORK/rebuild.err")
rebuild_rows=$(awk -F, '
  /^"BM_/ { name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name); t[name] = $3 }
  END {
    printf "| rebuild | %.0f | | |\n", t["BM_Rebuild"]
    printf "| bare SQL reading the same source rows | %.0f | %.2f | |\n", t["BM_BareRead"], t["BM_Rebuild"] / t["BM_BareRead"]
    printf "| bare SQL reading them and writing as many ledger rows | %.0f | %.2f | |\n", t["BM_BareReadWrite"], t["BM_Rebuild"] / t["BM_BareReadWrite"]
  }' "$WORK/rebuild.csv")
echo "$rebuild_rows"

# ---- RESULTS.md ------------------------------------------------------------------------------
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")
cpu=$(awk -F: '/^model name/ { sub(/^ +/, "", $2); print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -T "$WORK" | awk 'NR == 2 { print $2 }')
cat > "$ROOT/bench/RESULTS.md" << EOF
# Benchmark results

Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2> /dev/null || echo unknown).
Machine: $cpu, $(nproc) cores, $mem, Linux $(uname -r); data on $fs. Build type: ${build_type:-RelWithDebInfo}.
Load average (1, 5, 15 min) when the run started: $load_before; wrk and the server share the machine's cores.
Figures from a busy machine are not comparable: run again when the load is near 0.

## Sale posting

Sales of 5 lines x $LINE_QTY units, cash tender, over $ITEMS items holding $LOTS lots of $LOT_SIZE units each
(every line draws from two lots; each item has up to $LOTS open lots). (a) runs ${SECONDS_A} s; (b) writes $SALES
sales. WAL, synchronous=FULL on both sides, the data on the same file system.

| | sales/s | notes |
|---|---:|---|
| (b) same rows straight into SQLite, one thread (\`bench_sale_sqlite\`), right before (a) | $bare1 | |
| (a) \`POST /pos/sale\`, real server, wrk $THREADS threads x $CONNECTIONS connections | $server_rate | p50 $p50 ms, p99 $p99 ms |
| (b) between (a) and (a') | $bare2 | |
| (a') the same, one connection | $single_rate | p50 $single_p50 ms, p99 $single_p99 ms |
| (b) right after (a') | $bare3 | |
| **a/b**, $CONNECTIONS connections (b: mean of the runs beside it) | **$ratio** | |
| **a'/b**, one connection | **$single_ratio** | |

After (a) and (a'): $posted sales posted, $refused refused or failed; debits - credits = $gl_off;
GL 1300 - value of the lots = $inv_off.

## Cases that used to slow a sale down

One connection, ${CASE_SECONDS} s each, sales of 5 lines x 1 unit.

| | sales/s | p50 ms | ratio |
|---|---:|---:|---:|
| credit sale, fresh customer | $fresh_rate | $fresh_p50 | |
| credit sale, customer with $prior_made sales that day | $busy_rate | $busy_p50 | x$credit_ratio slower |
| cash sale, $CASE_ITEMS items of $CASE_LOTS open lots | $plain_rate | $plain_p50 | |
| cash sale, the same with $EXHAUSTED exhausted lots per item before them | $worn_rate | $worn_p50 | x$lots_ratio slower |

## Memory and descriptors

| server | RSS MiB | open descriptors |
|---|---:|---:|
| desktop, just started | $start_rss | $start_fds |
| desktop, idle after first-run setup and the stock | $idle_rss | $idle_fds |
| desktop, after (a) and (a') | $after_rss | $after_fds |
| desktop, after every case | $end_rss | $end_fds |
| cloud, just started | $cloud_start_rss | $cloud_start_fds |
| cloud, after a sign-in and a page of each of $TENANTS companies ($visited answered) | $cloud_rss | $cloud_fds ($cloud_db_fds on company files) |

## Item search, 100,000 items

\`bench_item_search\` (Google Benchmark, mean time per search in µs): the search behind
\`GET /api/items/search\` against the bare statement (LIKE over every active row, sorted by name,
25 rows). A ratio below 1 means the product's search is faster than the bare query.

| query | search µs | bare SQL µs | search / bare |
|---|---:|---:|---:|
$search_rows

## Reports, 1,000,000 party-ledger rows

\`bench_reports\` (Google Benchmark, mean ms per run) on a company of $report_company, two years of
documents: the figure functions behind \`/reports/pl\` and \`/reports/aged\` against the bare SQL
aggregates (the period's sums and grouped expense lines; each customer's balance at the date).
The aging matches payments to charges first in first out, which a balance alone cannot tell.
The report indexes (ledger lines by account and date, sales by date, payments by kind and date)
are what the month's statement, the page's default, reads through.

| figure | product ms | bare SQL ms | product / bare |
|---|---:|---:|---:|
$report_rows

## Sales workbook, $EXPORT_SALES sales

\`bench_export\`: the sales workbook of one month (\`GET /reports/sales/export.xlsx\`'s builder, written
row by row to a temporary file) against the page's register of the same month, each in its own
process. Peak is the process's peak resident memory.

| | rows | RSS before MiB | peak MiB | seconds | file MiB |
|---|---:|---:|---:|---:|---:|
| workbook | $export_rows | $export_before | $export_peak | $export_seconds | $export_bytes |
| page register (every sale in memory) | $export_rows | $register_before | $register_peak | $register_seconds | |

## Purchase import, 10,000 lines

\`bench_purchase_import\`: one workbook of $import_rows item rows ($import_kib KiB) on a company with as many
items; the check unzips and reads the sheet and looks every row up, the confirmation posts one purchase
of $import_rows lines and lots with its price updates in one transaction. The pages take 5,000 rows at
a time; the bench raises the cap to time one big file.

| rows | check s | confirm s | peak MiB |
|---:|---:|---:|---:|
| $import_rows | $import_check | $import_confirm | $import_peak |

## General-ledger rebuild, 100,000 documents

\`bench_rebuild\` (Google Benchmark, mean ms of 3 runs, -O2): \`rebuild_gl_from_sources\` on a company of
$rebuild_company, in a transaction rolled back after each run, against the bare SQL that reads the same
source rows (one statement a table) and against that read plus writing as many ledger rows in one statement.

| | ms | rebuild / this | |
|---|---:|---:|---|
$rebuild_rows
EOF
echo "== written bench/RESULTS.md"
