#!/usr/bin/env bash
# The main job: starts the project's local relay on loopback (real TLS, its
# own CA) and runs several parties through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target session_demo >/dev/null

state=$(mktemp -d)
relay_out="$state/relay.out"
/usr/bin/python3 relay/lumenar_relay.py --port 0 --state-dir "$state" >"$relay_out" 2>"$state/relay.err" &
relay_pid=$!
trap 'kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null; rm -rf "$state"' EXIT

for _ in $(seq 100); do
  [ -s "$relay_out" ] && break
  kill -0 "$relay_pid" 2>/dev/null || { cat "$state/relay.err" >&2; exit 1; }
  sleep 0.1
done
read -r host api_key ca < <(/usr/bin/python3 -c '
import json, sys
d = json.loads(open(sys.argv[1]).readline())
print(d["host"], d["api_key"], d["ca"])' "$relay_out")

echo "local relay at $host (CA $ca)"
LUMENAR_EXTRA_CA_FILE="$ca" LUMENAR_API_KEY="$api_key" \
  build/tools/session_demo --relay "$host" --parties "${PARTIES:-3}"
