#!/usr/bin/env bash
# The main job: installs what is needed, builds and installs the Python module
# lumenar_wallet_mpc, starts the project's local relay on loopback (real TLS,
# its own CA), and runs examples/ecdsa_2of3.py through it: three parties make
# a 2-of-3 key, two of them sign, python3-ecdsa verifies. The relay is stopped
# at the end, however the example ends.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== installing packages and the module (this takes a while the first time)"
bash scripts/install-deps.sh >/dev/null
bash scripts/install-module.sh >/dev/null

state=$(mktemp -d)
relay_out="$state/relay.out"
/usr/bin/python3 relay/lumenar_relay.py --port 0 --state-dir "$state" >"$relay_out" 2>"$state/relay.err" &
relay_pid=$!
stop_relay() {
  kill "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap stop_relay EXIT

for _ in $(seq 100); do
  [ -s "$relay_out" ] && break
  kill -0 "$relay_pid" 2>/dev/null || { cat "$state/relay.err" >&2; exit 1; }
  sleep 0.1
done
[ -s "$relay_out" ] || { echo "the relay did not start" >&2; cat "$state/relay.err" >&2; exit 1; }
read -r host api_key ca < <(/usr/bin/python3 -c '
import json, sys
d = json.loads(open(sys.argv[1]).readline())
print(d["host"], d["api_key"], d["ca"])' "$relay_out")

echo "== local relay at $host"
# From outside the checkout, so that the installed module is the one imported.
example="$PWD/examples/ecdsa_2of3.py"
(cd / && LUMENAR_RELAY_HOST="$host" LUMENAR_API_KEY="$api_key" LUMENAR_EXTRA_CA_FILE="$ca" \
  /usr/bin/python3 "$example")
