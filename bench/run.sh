#!/usr/bin/env bash
# Measures on this machine, in one run, and writes the figures into bench/RESULTS.md:
#   (a) sale posting through the real server: wrk with 8 connections for QB_BENCH_SECONDS posting
#       5-line cash sales whose lines draw FIFO across two lots each (bench/sale.lua);
#   (b) the same rows written straight into SQLite by bench_sale_sqlite, and the ratio a/b;
#   (c) item search on 100,000 items against the bare LIKE query (bench_item_search), as ratios.
#
#   bench/run.sh
#
# Knobs: QB_BENCH_BUILD (build folder, default build/), QB_BENCH_SECONDS (wrk's run, 10),
# QB_BENCH_SALES (sales of (b), 4000), QB_BENCH_ITEMS (2000), QB_BENCH_LOTS (lots per item, 60),
# QB_BENCH_CONNECTIONS (8). Both sides start from the same stock. Needs wrk, curl, jq and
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
cmake --build "$BUILD" --target quobanta-server bench_sale_sqlite bench_item_search bundle > /dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qb-bench.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2> /dev/null || true; wait "$SERVER_PID" 2> /dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# ---- (a) the real server ---------------------------------------------------------------------
port=""
for _ in $(seq 1 50); do
  candidate=$(( 20000 + RANDOM % 20000 ))
  if ! (exec 3<> "/dev/tcp/127.0.0.1/$candidate") 2> /dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "run.sh: no free port" >&2; exit 1; }
BASE="http://127.0.0.1:$port"
DATA="$WORK/server"
mkdir -p "$DATA"
QUOBANTA_DATA_DIR="$DATA" QUOBANTA_BUNDLE_DIR="$BUILD/bundle" \
  "$BUILD/quobanta-server" --host 127.0.0.1 --port "$port" > "$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "$BASE/login" && break
  sleep 0.2
done
DB="$DATA/quobanta.db"
JAR="$WORK/cookies"
echo "== (a) preparing the shop: $ITEMS items x $LOTS lots of $LOT_SIZE units"
status=$(curl -s -o /dev/null -w '%{http_code}' -c "$JAR" "$BASE/setup" \
  --data-urlencode company=Bench --data-urlencode username=admin --data-urlencode password=bench-secret)
[ "$status" = 303 ] || { echo "run.sh: first-run setup answered $status" >&2; exit 1; }
supplier=$(curl -s -b "$JAR" -H 'Content-Type: application/json' -H 'Accept: application/json' \
  -d '{"type": "S", "code": "SUP-1", "name": "Bench supplier"}' "$BASE/api/parties/create" | jq -r .id)

# One curl process posts every item, then every purchase, over one connection.
{
  for i in $(seq 1 "$ITEMS"); do
    [ "$i" = 1 ] || echo next
    printf 'url = "%s/api/items/create"\nheader = "Content-Type: application/json"\nheader = "Accept: application/json"\n' "$BASE"
    printf 'cookie = "%s"\ndata = "{\\"name\\": \\"Bench item %d\\"}"\noutput = "/dev/null"\n' "$JAR" "$i"
  done
} > "$WORK/items.curl"
curl -s -K "$WORK/items.curl"
read -r first last count < <(sqlite3 -separator ' ' "$DB" \
  "SELECT MIN(id), MAX(id), COUNT(*) FROM item WHERE name LIKE 'Bench item %'")
[ "$count" = "$ITEMS" ] && [ $((last - first + 1)) = "$ITEMS" ] || { echo "run.sh: items not created" >&2; exit 1; }
wh=$(sqlite3 "$DB" "SELECT id FROM warehouse WHERE code = 'MAIN'")
cash=$(sqlite3 "$DB" "SELECT id FROM account WHERE code = 'CASH'")
walk_in=$(sqlite3 "$DB" "SELECT id FROM party WHERE code = 'WALK-IN'")

# Purchases of up to 500 lines, one lot per line, received in lot order so FIFO walks them in turn.
awk -v items="$ITEMS" -v lots="$LOTS" -v first="$first" -v wh="$wh" -v sup="$supplier" -v size="$LOT_SIZE" \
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
lots_made=$(sqlite3 "$DB" "SELECT COUNT(*) FROM lot")
[ "$lots_made" = $((ITEMS * LOTS)) ] || { echo "run.sh: $lots_made lots instead of $((ITEMS * LOTS))" >&2; exit 1; }

cookie=$(awk '$6 == "quobanta_sess" { print $7 }' "$JAR")
# One wrk run against the server: prints "rate p50 p99 refused".
post_sales() {
  local connections=$1 threads=$2 out="$WORK/wrk-$1.out"
  QB_ITEM_FIRST=$first QB_ITEM_COUNT=$ITEMS QB_THREADS=$threads \
  QB_LINE_QTY=$LINE_QTY QB_CUSTOMER=$walk_in QB_WAREHOUSE=$wh QB_ACCOUNT=$cash QB_COOKIE=$cookie \
    wrk -t"$threads" -c"$connections" -d"${SECONDS_A}s" --timeout 30s -s "$ROOT/bench/sale.lua" "$BASE/pos/sale" > "$out"
  sed -n 's/^RESULT //p' "$out" | jq -r '[((.requests - .refused - .socket_errors) / (.duration_us / 1e6) * 10 | round / 10),
    .p50_ms, .p99_ms, (.refused + .socket_errors)] | map(tostring) | join(" ")'
}
echo "== (a) wrk: ${SECONDS_A}s, $CONNECTIONS connections, $THREADS threads (stock for $CAPACITY sales in all)"
read -r server_rate p50 p99 refused < <(post_sales "$CONNECTIONS" "$THREADS")
echo "   $server_rate sales/s, p50 $p50 ms, p99 $p99 ms, $refused refused or failed"
echo "== (a) the same with one connection, for comparison"
read -r single_rate single_p50 single_p99 single_refused < <(post_sales 1 1)
echo "   $single_rate sales/s, p50 $single_p50 ms, p99 $single_p99 ms, $single_refused refused or failed"
kill "$SERVER_PID"; wait "$SERVER_PID" 2> /dev/null || true; SERVER_PID=""
refused=$((refused + single_refused))
[ "$refused" = 0 ] || echo "   WARNING: $refused sales refused or failed (stock ran out?): raise QB_BENCH_LOTS or lower QB_BENCH_SECONDS" >&2
# The books after the run: both sides of the ledger, and the inventory account against the lots.
books=$(sqlite3 -separator ' ' "$DB" "SELECT (SELECT COUNT(*) FROM sale WHERE status = 'posted'),
  (SELECT printf('%.6f', SUM(debit_tmt) - SUM(credit_tmt)) FROM gl_entry),
  (SELECT printf('%.6f', (SELECT SUM(debit_tmt - credit_tmt) FROM gl_entry WHERE coa_code = '1300')
                         - (SELECT SUM(qty_remaining * unit_cost_tmt) FROM lot)))")
read -r posted gl_off inv_off <<< "$books"

# ---- (b) the same rows straight into SQLite ----------------------------------------------------
echo "== (b) bench_sale_sqlite: $SALES sales, one thread"
bare=$("$BUILD/bench/bench_sale_sqlite" --dir "$WORK/bare" --items "$ITEMS" --lots "$LOTS" \
  --lot-size "$LOT_SIZE" --line-qty "$LINE_QTY" --sales "$SALES")
bare_rate=$(jq -r '.rate' <<< "$bare")
ratio=$(awk -v a="$server_rate" -v b="$bare_rate" 'BEGIN { printf "%.3f", a / b }')
echo "   $bare_rate sales/s; a/b = $ratio"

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
| (a) \`POST /pos/sale\`, real server, wrk $THREADS threads x $CONNECTIONS connections | $server_rate | p50 $p50 ms, p99 $p99 ms |
| (a') the same, one connection | $single_rate | p50 $single_p50 ms, p99 $single_p99 ms |
| (b) same rows straight into SQLite, one thread (\`bench_sale_sqlite\`) | $bare_rate | |
| **a/b** | **$ratio** | |

After (a) and (a'): $posted sales posted, $refused refused or failed; debits - credits = $gl_off;
GL 1300 - value of the lots = $inv_off.

## Item search, 100,000 items

\`bench_item_search\` (Google Benchmark, mean time per search in µs): the search behind
\`GET /api/items/search\` against the bare statement (LIKE over every active row, sorted by name,
25 rows). A ratio below 1 means the product's search is faster than the bare query.

| query | search µs | bare SQL µs | search / bare |
|---|---:|---:|---:|
$search_rows
EOF
echo "== written bench/RESULTS.md"
