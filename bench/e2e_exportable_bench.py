#!/usr/bin/python3
"""End-to-end exportable Ed25519 through the local relay, from Python.

Starts relay/lumenar_relay.py like e2e_ecdsa_bench.py, and tools/exportable_dealer
(from $LUMENAR_BUILD_DIR/tools) as the sampling side of key reception, which
the module does not have. Every party runs through PyExportableEd25519 in one
event loop; each 2-of-3 operation's wall time (room creation not included),
p50 / p95 over --runs runs, beside an empty session in the same run: the
three parties connect, read the roster, complete their handshakes and agree
on a version, and stop there (the dealer announces v1.1.0, for which no
exportable handler exists). Every signature is checked with PyNaCl and every
export against the dealt seed.
"""

import argparse
import asyncio
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_ecdsa_bench import BUILD_DIR, Relay, mpc, percentile  # noqa: E402
from e2e_edwards import share_operations, timed  # noqa: E402
from nacl.signing import SigningKey  # noqa: E402

DEALER = BUILD_DIR / "tools" / "exportable_dealer"


class Dealer:
    def __init__(self, relay):
        self.proc = subprocess.Popen([str(DEALER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1, env=dict(os.environ, LUMENAR_EXTRA_CA_FILE=relay.ca))

    def request(self, words):
        self.proc.stdin.write(" ".join(words) + "\n")
        return self.proc.stdout.readline().rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


async def run(args, relay, dealer):
    e = mpc.PyExportableEd25519(relay.host)
    loop = asyncio.get_running_loop()
    times = {name: [] for name in ("empty session, 3 parties", "receive key", "refresh", "import",
                                   "empty session, 2 parties", "sign", "export")}
    people = [e.init_keygen() for _ in range(3)]
    ids = [p.keygen_id for p in people]

    def dealing(room, n, version):
        # The dealer is the last of the n parties.
        words = [relay.host, room, str(n), "2", bytes(people[2].keygen_secret).hex(), ",".join(ids[:n - 1]), *version]
        return loop.run_in_executor(None, dealer.request, words)

    async def receive(room, n=3, version=()):
        everyone = ids[:n - 1] + ids[2:]
        return await asyncio.gather(dealing(room, n, version),
                                    *[e.receive_key(room, n, 2, p.keygen_secret, everyone) for p in people[:n - 1]],
                                    return_exceptions=True)

    seed = shares = key = None
    for _ in range(args.runs):
        for n in (3, 2):
            room = await e.create_room(n, relay.api_key)
            t, got = await timed(lambda: receive(room, n, ("v1.1.0",)))
            assert got[0].startswith("ERR Received an unexpected version") and all(
                isinstance(g, RuntimeError) for g in got[1:]), got
            times[f"empty session, {n} parties"].append(t)
        room = await e.create_room(3, relay.api_key)
        t, got = await timed(lambda: receive(room))
        times["receive key"].append(t)
        if shares is None:
            seed_hex, key_hex, dealer_share = got[0].split(" ")
            seed, key = bytes.fromhex(seed_hex), bytes.fromhex(key_hex)
            assert bytes(SigningKey(seed).verify_key) == key
            shares = [got[1].secret_share, got[2].secret_share, dealer_share]

    def check_export(got):
        assert got[0] == seed.hex() + key.hex()

    await share_operations(e, relay.api_key, args.runs, shares, key, seed, times, check_export)
    return times


def main():
    p = argparse.ArgumentParser(description="End-to-end exportable Ed25519 through the local relay")
    p.add_argument("--runs", type=int, default=25, help="runs of each operation (default 25)")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as state:
        relay = Relay(Path(state))
        try:
            os.environ["LUMENAR_EXTRA_CA_FILE"] = relay.ca
            dealer = Dealer(relay)
            try:
                times = asyncio.run(run(args, relay, dealer))
            finally:
                dealer.close()
        finally:
            relay.stop()
    print(f"exportable Ed25519, 2-of-3, local relay over TLS ({os.cpu_count()} CPUs, module {mpc.__file__})")
    print(f"{'measure':<36}{'p50':>12}{'p95':>12}{'p50 / empty':>14}")
    for name, samples in times.items():
        # Beside the empty session of as many parties: 3 for receive key, refresh and import, 2 for sign and export.
        parties = 2 if name in ("sign", "export") or name.endswith("2 parties") else 3
        empty = statistics.median(times[f"empty session, {parties} parties"])
        p50 = statistics.median(samples)
        print(f"{f'{name} ({len(samples)} runs)':<36}{p50 * 1000:>10.1f}ms"
              f"{percentile(samples, 95) * 1000:>10.1f}ms{p50 / empty:>13.2f}x")


if __name__ == "__main__":
    main()
