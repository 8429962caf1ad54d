#!/usr/bin/env bash
# Builds and runs NerioMarkt on embedded defaults in a fresh demo program folder (demo/).
# Without a display the program runs offscreen and the daily log file is followed here until Ctrl-C.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo"
export NERIOMARKT_HOME="$demo"
# Embedded Nerio database with the suite's tables, a few articles and demo MWS credentials.
"$root/build/bin/nerio-demo-setup" "$demo"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  "$root/build/bin/NerioMarkt" > "$demo/NerioMarkt.out" 2>&1 &
  app=$!
  trap 'kill "$app" 2>/dev/null || true; kill "${tailpid:-}" 2>/dev/null || true' INT TERM EXIT
  logfile="$demo/log/$(date +%Y_%m_%d).txt"
  for _ in $(seq 1 50); do [ -f "$logfile" ] && break; sleep 0.1; done
  echo "NerioMarkt runs in $demo (offscreen); following $logfile, Ctrl-C ends it."
  tail -n +1 -F "$logfile" 2>/dev/null &
  tailpid=$!
  wait "$app" || true
else
  exec "$root/build/bin/NerioMarkt"
fi
