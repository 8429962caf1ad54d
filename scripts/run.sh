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

# The local MWS simulator with the demo shop; the program talks to it instead of Amazon, and to its
# service paths instead of the vendor's service host (change log, update description, address page).
scenario="$root/tools/mws-sandbox/scenarios/demo"
"$root/build/bin/mws-sandbox" --scenario "$scenario" --received "$demo/sandbox" > "$demo/sandbox.out" 2>&1 &
sandbox=$!
cleanup() {
  kill "${app:-}" "${tailpid:-}" "${suite:-}" 2>/dev/null || true
  kill "$sandbox" 2>/dev/null || true
}
trap cleanup INT TERM EXIT
for _ in $(seq 1 100); do grep -q '^ca: ' "$demo/sandbox.out" 2>/dev/null && break; sleep 0.1; done
endpoint=$(sed -n 's/^listening on //p' "$demo/sandbox.out")
ca=$(sed -n 's/^ca: //p' "$demo/sandbox.out")
if [ -z "$endpoint" ]; then cat "$demo/sandbox.out"; exit 1; fi
echo "MWS sandbox: $endpoint (demo scenario)"
cat > "$demo/NerioMarkt.ini" <<INI
[MWS]
Endpoint=$endpoint
CaCertificates=$ca
[Service]
Host=$endpoint
CaCertificates=$ca
HelpHost=$endpoint
INI
# NERIO_API=SPAPI: the same sandbox in its SP-API mode (LWA token endpoint included).
spapi=()
if [ "${NERIO_API:-MWS}" = "SPAPI" ]; then
  cat >> "$demo/NerioMarkt.ini" <<INI
[Amazon]
SpApiEndpoint=$endpoint
LwaEndpoint=$endpoint/auth/o2/token
CaCertificates=$ca
INI
  spapi=(--spapi amzn1.application-oa2-client.sandbox amzn1.oa2-cs.v1.sandbox "Atzr|sandbox-refresh-token")
  echo "Gateway: SP-API"
fi

# Embedded Nerio database with the suite's tables, a few articles and the scenario's MWS credentials.
seller() { sed -n "s/.*\"$1\": *\"\([^\"]*\)\".*/\1/p" "$scenario/seller.json"; }
"$root/build/bin/nerio-demo-setup" "$demo" "$(seller merchantId)" "$(seller marketplaceId)" \
  "$(seller accessKeyId)" "$(seller secretAccessKey)" "${spapi[@]}"

# The suite's part: imported orders become suite orders, are shipped two minutes later and invoiced a minute after.
"$root/build/bin/nerio-suite-sim" "$demo" --interval 10 --delivery-delay 120 --invoice-delay 60 > "$demo/suite.out" 2>&1 &
suite=$!

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  "$root/build/bin/NerioMarkt" > "$demo/NerioMarkt.out" 2>&1 &
  app=$!
  logfile="$demo/log/$(date +%Y_%m_%d).txt"
  for _ in $(seq 1 50); do [ -f "$logfile" ] && break; sleep 0.1; done
  echo "NerioMarkt runs in $demo (offscreen); following $logfile, Ctrl-C ends it."
  tail -n +1 -F "$logfile" 2>/dev/null &
  tailpid=$!
  wait "$app" || true
else
  "$root/build/bin/NerioMarkt"
fi
