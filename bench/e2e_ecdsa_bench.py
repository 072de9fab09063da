#!/usr/bin/python3
"""End-to-end threshold ECDSA through the local relay, from Python.

Starts relay/lumenar_relay.py on a free port with a throw-away state
directory and runs every party through lumenar_wallet_mpc in one event loop
(parties, relay and engine share this machine, so the figures include all
of their work):
  - 2-of-3 key generation: p50 / p95 over --runs runs (room creation not included)
  - 2-party signing with such a key: p50 / p95 over --runs runs
  - signatures per second with --concurrency signing sessions in flight, once
    with each session creating its room and once with the rooms made beforehand
  - room creation alone: one call at a time (p50 wall time and CPU of this
    process), and --concurrency-rooms calls at once
  - one threshold signature against one single-party secp256k1 signature made
    in this process by cryptography (OpenSSL) and by python3-ecdsa

The module is taken from $LUMENAR_BUILD_DIR/src/module (default: build/ of
this checkout) when it is built there, else from the installed package.
"""

import argparse
import asyncio
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", REPO / "build"))
if (BUILD_DIR / "src" / "module" / "lumenar_wallet_mpc.abi3.so").is_file():
    sys.path.insert(0, str(BUILD_DIR / "src" / "module"))

import lumenar_wallet_mpc as mpc  # noqa: E402
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed  # noqa: E402
from ecdsa import SECP256k1, SigningKey, VerifyingKey  # noqa: E402
from ecdsa.util import sigdecode_der  # noqa: E402


class Relay:
    def __init__(self, state: Path):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(REPO / "relay" / "lumenar_relay.py"), "--port", "0", "--state-dir", str(state),
             "--log-level", "warning"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit("the relay did not start")
        info = json.loads(line)
        self.host, self.api_key, self.ca = info["host"], info["api_key"], info["ca"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def percentile(samples, q):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, round(q / 100 * (len(ordered) - 1)))]


async def keygen_once(e, api_key):
    ids = [e.init_keygen() for _ in range(3)]
    room = await e.create_room(3, api_key)
    started = time.perf_counter()
    results = await asyncio.gather(*[e.keygen(room, 3, 2, k.keygen_secret, [x.keygen_id for x in ids]) for k in ids])
    return time.perf_counter() - started, results


async def sign_once(e, api_key, shares, msg_hash, room=None):
    if room is None:
        room = await e.create_room(2, api_key)
    started = time.perf_counter()
    sigs = await asyncio.gather(*[e.sign(room, s, msg_hash, []) for s in shares])
    return time.perf_counter() - started, sigs[0]


async def room_creation_times(e, api_key, runs, concurrency):
    """Wall time and this process's CPU time of one create_room, and of many at once."""
    wall, cpu = [], []
    for _ in range(runs):
        w, c = time.perf_counter(), time.process_time()
        await e.create_room(2, api_key)
        wall.append(time.perf_counter() - w)
        cpu.append(time.process_time() - c)
    w, c = time.perf_counter(), time.process_time()
    await asyncio.gather(*[e.create_room(2, api_key) for _ in range(concurrency)])
    return wall, cpu, time.perf_counter() - w, (time.process_time() - c) / concurrency


async def run(args, relay):
    e = mpc.PyEcdsa(relay.host)
    keygen_times, key = [], None
    for _ in range(args.runs):
        elapsed, key = await keygen_once(e, relay.api_key)
        keygen_times.append(elapsed)
    shares = [key[0].secret_share, key[2].secret_share]
    pubkey = bytes(key[0].pubkey_uncompressed)
    verifier = VerifyingKey.from_string(pubkey, curve=SECP256k1)

    sign_times = []
    for i in range(args.runs):
        digest = os.urandom(32)
        elapsed, sig = await sign_once(e, relay.api_key, shares, mpc.PyMessageHash(digest.hex()))
        sign_times.append(elapsed)
        if i == 0:
            verifier.verify_digest(bytes(sig.der), digest, sigdecode=sigdecode_der)

    # Signatures per second: --concurrency sessions kept in flight until --total are done,
    # each creating its room, then with every room made beforehand.
    msg_hash = mpc.PyMessageHash(os.urandom(32).hex())

    async def throughput(rooms):
        remaining = args.total

        async def worker():
            nonlocal remaining
            while remaining > 0:
                remaining -= 1
                await sign_once(e, relay.api_key, shares, msg_hash, rooms.pop() if rooms else None)

        started = time.perf_counter()
        await asyncio.gather(*[worker() for _ in range(args.concurrency)])
        return args.total / (time.perf_counter() - started)

    with_rooms = await throughput(None)
    made = [await e.create_room(2, relay.api_key) for _ in range(args.total)]
    premade = await throughput(made)
    rooms = await room_creation_times(e, relay.api_key, args.runs, args.concurrency_rooms)
    return keygen_times, sign_times, (with_rooms, premade), rooms


def single_party_times(rounds=2000):
    digest = os.urandom(32)
    key = ec.generate_private_key(ec.SECP256K1())
    started = time.perf_counter()
    for _ in range(rounds):
        key.sign(digest, ec.ECDSA(Prehashed(hashes.SHA256())))
    openssl = (time.perf_counter() - started) / rounds
    key = SigningKey.generate(curve=SECP256k1)
    rounds //= 10
    started = time.perf_counter()
    for _ in range(rounds):
        key.sign_digest(digest)
    pure = (time.perf_counter() - started) / rounds
    return openssl, pure


def main():
    p = argparse.ArgumentParser(description="End-to-end threshold ECDSA through the local relay")
    p.add_argument("--runs", type=int, default=50, help="keygen and signing runs for the percentiles (default 50)")
    p.add_argument("--concurrency", type=int, default=20, help="signing sessions in flight (default 20)")
    p.add_argument("--total", type=int, default=200, help="signatures in the throughput run (default 200)")
    p.add_argument("--concurrency-rooms", type=int, default=100, help="room creations at once (default 100)")
    args = p.parse_args()

    with tempfile.TemporaryDirectory() as state:
        relay = Relay(Path(state))
        try:
            os.environ["LUMENAR_EXTRA_CA_FILE"] = relay.ca
            keygen_times, sign_times, throughput, rooms = asyncio.run(run(args, relay))
        finally:
            relay.stop()
    openssl, pure = single_party_times()
    p50 = statistics.median(sign_times)

    ms = 1000.0
    print(f"threshold ECDSA, 2-of-3, local relay over TLS ({os.cpu_count()} CPUs, module {mpc.__file__})")
    print(f"{'measure':<44}{'p50':>12}{'p95':>12}")
    print(f"{f'keygen, 3 parties ({args.runs} runs)':<44}{statistics.median(keygen_times) * ms:>10.1f}ms"
          f"{percentile(keygen_times, 95) * ms:>10.1f}ms")
    print(f"{f'sign, 2 parties ({args.runs} runs)':<44}{p50 * ms:>10.1f}ms{percentile(sign_times, 95) * ms:>10.1f}ms")
    room_wall, room_cpu, many_wall, many_cpu = rooms
    print(f"{f'create_room ({args.runs} runs), wall':<44}{statistics.median(room_wall) * ms:>10.1f}ms"
          f"{percentile(room_wall, 95) * ms:>10.1f}ms")
    print(f"{'create_room, CPU of this process':<44}{statistics.median(room_cpu) * ms:>10.1f}ms")
    print(f"{'create_room / sign (p50)':<44}{statistics.median(room_wall) / p50:>12.2f}")
    print(f"{f'{args.concurrency_rooms} create_room at once, wall':<44}{many_wall * ms:>10.1f}ms")
    print(f"{f'{args.concurrency_rooms} create_room at once, CPU per call':<44}{many_cpu * ms:>10.1f}ms")
    print(f"{f'signatures/s, {args.concurrency} in flight, room each':<44}{throughput[0]:>12.1f}")
    print(f"{f'signatures/s, {args.concurrency} in flight, rooms made':<44}{throughput[1]:>12.1f}")
    print(f"{'create-and-sign / rooms made':<44}{throughput[0] / throughput[1]:>12.2f}")
    print(f"{'single-party signature, cryptography':<44}{openssl * 1e6:>10.1f}us")
    print(f"{'single-party signature, python3-ecdsa':<44}{pure * 1e6:>10.1f}us")
    print(f"{'threshold / single-party (cryptography)':<44}{p50 / openssl:>11.0f}x")
    print(f"{'threshold / single-party (python3-ecdsa)':<44}{p50 / pure:>11.0f}x")


if __name__ == "__main__":
    main()
