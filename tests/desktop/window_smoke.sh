#!/usr/bin/env bash
# Runs the real quobanta-desktop under a virtual display with scratch home and data folders:
# the main window on the local server (a second launcher takes the next port), closing it exits 0,
# the error window when the server cannot bind (closing it exits 1), and real downloads.
# Usage: tests/desktop/window_smoke.sh [BUILD_DIR]   (QB_SMOKE_SHOTS=DIR keeps the screenshots there)
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  root="$(cd "$(dirname "$0")/../.." && pwd)"
  build="$(cd "${1:-$root/build}" && pwd)"
  for f in quobanta-desktop tests/desktop/desktop_xprobe tests/desktop/desktop_download_check; do
    [ -x "$build/$f" ] || { echo "window_smoke: $build/$f is missing (build first)"; exit 1; }
  done
  command -v xvfb-run >/dev/null || { echo "window_smoke: xvfb-run is missing (package xvfb)"; exit 1; }
  scratch="$(mktemp -d /tmp/qb-desktop-smoke.XXXXXX)"
  trap 'rm -rf "$scratch"' EXIT
  export QB_BUILD="$build" QB_SCRATCH="$scratch"
  timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$0" --inner
  exit $?
fi

# ---- inside the virtual display ----
B="$QB_BUILD"
S="$QB_SCRATCH"
xprobe="$B/tests/desktop/desktop_xprobe"
shots="${QB_SMOKE_SHOTS:-$S/shots}"
mkdir -p "$shots"
fails=0
pids=()
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
cleanup() { for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; }
trap cleanup EXIT

# A launcher with its own home, data and cache folders; PID in $launched.
launch() {  # name [VAR=value...]
  local name="$1"; shift
  local home="$S/$name"
  mkdir -p "$home"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" "$@" \
    "$B/quobanta-desktop" >"$S/$name.out" 2>"$S/$name.err" &
  launched=$!
  pids+=("$launched")
}

# The port the launcher announced on standard output, waiting up to $2 seconds.
announced_port() {
  local out="$S/$1.out" i
  for ((i = 0; i < $2 * 10; i++)); do
    if grep -qE '^Quobanta POS on http://127\.0\.0\.1:[0-9]+/$' "$out" 2>/dev/null; then
      sed -nE 's|^Quobanta POS on http://127\.0\.0\.1:([0-9]+)/$|\1|p' "$out" | head -1
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# HTTP status of GET path on 127.0.0.1:port ("" when nothing answers).
http_status() {
  local line
  exec 3<>"/dev/tcp/127.0.0.1/$1" 2>/dev/null || { echo ""; return; }
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n' "$2" >&3
  IFS=' ' read -r -t 5 _ line _ <&3
  exec 3<&- 3>&-
  echo "$line"
}

# Exit status of a process into $st, waiting up to $2 seconds ("timeout" when it is still running).
# Not in a command substitution: only this shell can wait for its children.
wait_exit() {
  local i
  st=timeout
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      st=$?
      return
    fi
    sleep 0.1
  done
}

# ---- 1. main window on a fresh data folder, with a legacy folder to take over ----
mkdir -p "$S/main/data/ORVO_POS"
echo "kept" >"$S/main/data/ORVO_POS/note.txt"
launch main
main_pid=$launched
if port=$(announced_port main 90); then
  if ((port >= 8765 && port <= 8794)); then ok "server announced on port $port"; else fail "port $port outside 8765-8794"; fi
  status=$(http_status "$port" /login)
  case "$status" in
    200 | 303) ok "GET /login answers $status" ;;
    *) fail "GET /login answers '${status}'" ;;
  esac
else
  fail "the launcher announced no server; stderr: $(head -c 400 "$S/main.err")"
  port=0
fi
if [ -f "$S/main/data/Quobanta/note.txt" ] && [ ! -e "$S/main/data/ORVO_POS" ]; then
  ok "legacy ORVO_POS folder moved to Quobanta"
else
  fail "legacy folder not moved"
fi
[ -f "$S/main/data/Quobanta/quobanta.db" ] && ok "database created in the data folder" || fail "no quobanta.db"

# A second launcher meanwhile must take another port of the range, not share this one.
launch second
second_pid=$launched
if port2=$(announced_port second 90); then
  if [ "$port2" != "$port" ] && ((port2 >= 8765 && port2 <= 8794)); then
    ok "second launcher on its own port $port2"
  else
    fail "second launcher on port $port2 (first on $port)"
  fi
else
  fail "second launcher announced no server; stderr: $(head -c 400 "$S/second.err")"
fi
"$xprobe" find "Quobanta POS" 30 >/dev/null || true
kill -TERM "$second_pid" 2>/dev/null
wait_exit "$second_pid" 20
[ "$st" = 0 ] && ok "SIGTERM closes the window, exit 0" || fail "exit status after SIGTERM: $st"

if geo=$("$xprobe" find "Quobanta POS" 30); then
  [ "${geo%%+*}" = "1280x820" ] && ok "main window 1280x820" || fail "main window is $geo"
  lim=$("$xprobe" limits "Quobanta POS")
  [ "${lim%% max*}" = "min 1024x700" ] && ok "main window minimum 1024x700" || fail "main window limits: $lim"
  # Wait until the page has painted (a blank view has one colour), then keep a picture of it.
  IFS='x+' read -r _ _ wx wy <<<"$geo"
  painted=0
  for ((i = 0; i < 300; i++)); do
    n=$("$xprobe" colours $((wx + 20)) $((wy + 20)) 800 500 2>/dev/null || echo 0)
    if ((n > 8)); then painted=1; break; fi
    sleep 0.1
  done
  sleep 1
  "$xprobe" shot "$shots/main-window.png" && ok "screenshot $shots/main-window.png"
  ((painted)) && ok "the page is drawn in the window" || fail "the window stayed blank"
  "$xprobe" close "Quobanta POS" || fail "could not close the main window"
  wait_exit "$main_pid" 20
  [ "$st" = 0 ] && ok "closing the main window exits 0" || fail "exit status after closing: $st"
else
  fail "no main window appeared"
fi

# ---- 2. the server cannot bind: error window, exit 1 ----
launch broken QUOBANTA_BIND_HOST=192.0.2.1
broken_pid=$launched
if geo=$("$xprobe" find "Quobanta POS — Error" 90); then
  [ "${geo%%+*}" = "520x260" ] && ok "error window 520x260" || fail "error window is $geo"
  lim=$("$xprobe" limits "Quobanta POS — Error")
  [ "$lim" = "min 520x260 max 520x260" ] && ok "error window not resizable" || fail "error window limits: $lim"
  grep -q "can be bound" "$S/broken.err" && ok "the reason is on standard error" || fail "no reason on stderr"
  if grep -q '^Quobanta POS on' "$S/broken.out"; then fail "a main window was announced"; fi
  sleep 1
  "$xprobe" shot "$shots/error-window.png" && ok "screenshot $shots/error-window.png"
  "$xprobe" close "Quobanta POS — Error" || fail "could not close the error window"
  wait_exit "$broken_pid" 20
  [ "$st" = 1 ] && ok "closing the error window exits 1" || fail "exit status after closing: $st"
else
  fail "no error window appeared; stderr: $(head -c 400 "$S/broken.err")"
fi

# ---- 3. the server cannot load (no schema in the bundle): error window, exit 1 ----
mkdir -p "$S/empty-bundle"
launch nobundle QUOBANTA_BUNDLE_DIR="$S/empty-bundle"
nobundle_pid=$launched
if "$xprobe" find "Quobanta POS — Error" 90 >/dev/null; then
  grep -q "schema.sql" "$S/nobundle.err" && ok "a missing schema shows the error window" || fail "no reason on stderr"
  kill -TERM "$nobundle_pid" 2>/dev/null
  wait_exit "$nobundle_pid" 20
  [ "$st" = 1 ] && ok "closing that error window (SIGTERM) exits 1" || fail "exit status: $st"
else
  fail "no error window for a bundle without schema; stderr: $(head -c 400 "$S/nobundle.err")"
fi

# ---- 4. downloads through a real web view ----
mkdir -p "$S/dl"
if HOME="$S/dl" XDG_CONFIG_HOME="$S/dl/config" XDG_CACHE_HOME="$S/dl/cache" \
  "$B/tests/desktop/desktop_download_check" >"$S/dl.out" 2>"$S/dl.err"; then
  ok "downloads saved under unique names"
else
  fail "downloads: $(cat "$S/dl.out")"
fi

if ((fails)); then
  echo "window_smoke: $fails check(s) failed"
  exit 1
fi
echo "window_smoke: all checks passed"
