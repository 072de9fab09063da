#!/usr/bin/env bash
# Starts the local relay on 127.0.0.1:8443 with its state in ~/.cache/lumenar-relay.
# Extra arguments go to the relay (try --help). Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 relay/lumenar_relay.py "$@"
