#!/usr/bin/python3
"""End-to-end threshold Ed25519 (FROST) through the local relay, from Python.

Starts relay/lumenar_relay.py like e2e_ecdsa_bench.py and runs every party
through PyEd25519 in one event loop: each 2-of-3 operation's wall time (room
creation not included), p50 / p95 over --runs runs, and signatures per second
with --concurrency signing sessions in flight (rooms made beforehand). Every
signature is checked with PyNaCl.
"""

import argparse
import asyncio
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_ecdsa_bench import Relay, mpc, percentile  # noqa: E402
from e2e_edwards import share_operations, timed  # noqa: E402


async def run(args, relay):
    e = mpc.PyEd25519(relay.host)
    times = {name: [] for name in ("keygen", "sign", "export", "refresh", "import")}
    people = [e.init_keygen() for _ in range(3)]
    ids = [p.keygen_id for p in people]
    shares = None
    for i in range(args.runs):
        room = await e.create_room(3, relay.api_key)
        t, keys = await timed(lambda: asyncio.gather(*[e.keygen(room, 3, 2, p.keygen_secret, ids) for p in people]))
        times["keygen"].append(t)
        shares = shares or [k.secret_share for k in keys]
        key = bytes(keys[0].pubkey) if i == 0 else key
    await share_operations(e, relay.api_key, args.runs, shares, key, bytes(32), times)
    rooms = [await e.create_room(2, relay.api_key) for _ in range(args.concurrency)]
    started = time.perf_counter()
    await asyncio.gather(*[e.sign(r, s, b"flight %d" % k, []) for k, r in enumerate(rooms) for s in shares[:2]])
    throughput = args.concurrency / (time.perf_counter() - started)
    return times, throughput


def main():
    p = argparse.ArgumentParser(description="End-to-end threshold Ed25519 through the local relay")
    p.add_argument("--runs", type=int, default=25, help="runs of each operation (default 25)")
    p.add_argument("--concurrency", type=int, default=20, help="signing sessions in flight (default 20)")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as state:
        relay = Relay(Path(state))
        try:
            os.environ["LUMENAR_EXTRA_CA_FILE"] = relay.ca
            times, throughput = asyncio.run(run(args, relay))
        finally:
            relay.stop()
    print(f"threshold Ed25519, 2-of-3, local relay over TLS ({os.cpu_count()} CPUs, module {mpc.__file__})")
    print(f"{'measure':<36}{'p50':>12}{'p95':>12}")
    for name, samples in times.items():
        print(f"{f'{name} ({len(samples)} runs)':<36}{statistics.median(samples) * 1000:>10.1f}ms"
              f"{percentile(samples, 95) * 1000:>10.1f}ms")
    print(f"{f'signatures/s, {args.concurrency} in flight':<36}{throughput:>12.1f}")


if __name__ == "__main__":
    main()
