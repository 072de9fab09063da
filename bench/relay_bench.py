#!/usr/bin/python3
"""Routed-frame latency and throughput through the local relay.

Starts relay/lumenar_relay.py on a free port with a throw-away state
directory, puts two aiohttp clients in a room, and measures:
  - one-way latency: half the round trip of a frame bounced back by the peer
  - throughput: frames streamed one way (at most 8 MiB in flight), timed until
    the last one arrives
for payloads of 100 B and 64 KiB. Everything runs over real TLS on loopback;
client and relay share the machine, so the figures include both sides' work.
"""

import argparse
import asyncio
import json
import os
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import aiohttp

REPO = Path(__file__).resolve().parents[1]


def routed(sender: int, to: int, payload: bytes) -> bytes:
    n = len(payload)
    if n <= 251:
        length = bytes([n])
    else:
        k = (n.bit_length() + 7) // 8
        length = bytes([251 + k]) + n.to_bytes(k, "little")
    return b"\x01" + sender.to_bytes(2, "little") + to.to_bytes(2, "little") + length + payload


async def open_pair(host: str, api_key: str, tls: ssl.SSLContext, session: aiohttp.ClientSession):
    async with session.get(f"https://{host}/create_room/2", headers={"Authorization": f"Bearer {api_key}"},
                           ssl=tls) as r:
        room = await r.text()
    parties = []
    for _ in range(2):
        path = f"/join_room/{room}/{os.urandom(32).hex()}?op=bench&s=ec&t=2&n=2&v=v1.0.3"
        parties.append(await session.ws_connect(f"wss://{host}{path}", ssl=tls, max_msg_size=0))
    ids = []
    for ws in parties:
        first = await ws.receive_bytes()
        ids.append(int.from_bytes(first[3:5], "little"))
    return parties, ids


async def latency(a, b, ida, idb, size: int, rounds: int) -> list[float]:
    payload = os.urandom(size)
    ping, pong = routed(ida, idb, payload), routed(idb, ida, payload)
    samples = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        await a.send_bytes(ping)
        await b.receive_bytes()
        await b.send_bytes(pong)
        await a.receive_bytes()
        samples.append((time.perf_counter() - t0) / 2)
    return samples


async def throughput(a, b, ida, idb, size: int, count: int) -> float:
    frame = routed(ida, idb, os.urandom(size))
    # At most 8 MiB in flight: the relay cuts a reader that lets its queue grow past
    # its limit, and here sender and receiver share one event loop.
    window = asyncio.Semaphore(max(1, (8 << 20) // len(frame)))

    async def send():
        for _ in range(count):
            await window.acquire()
            await a.send_bytes(frame)

    async def recv():
        for _ in range(count):
            await b.receive_bytes()
            window.release()

    t0 = time.perf_counter()
    await asyncio.gather(send(), recv())
    return time.perf_counter() - t0


async def run(host: str, api_key: str, ca: str, args) -> None:
    tls = ssl.create_default_context(cafile=ca)
    async with aiohttp.ClientSession() as session:
        (a, b), (ida, idb) = await open_pair(host, api_key, tls, session)
        print(f"{'payload':>9} {'one-way median':>15} {'p99':>10} {'frames/s':>10} {'MB/s':>8}")
        for size, rounds, count in ((100, args.rounds, args.count_small), (65536, args.rounds // 4, args.count_large)):
            await latency(a, b, ida, idb, size, 20)  # warm-up
            samples = sorted(await latency(a, b, ida, idb, size, rounds))
            elapsed = await throughput(a, b, ida, idb, size, count)
            p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
            print(f"{size:>8}B {statistics.median(samples) * 1e6:>12.1f} us {p99 * 1e6:>7.1f} us "
                  f"{count / elapsed:>10.0f} {count * size / elapsed / 1e6:>8.1f}")
        await a.close()
        await b.close()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=2000, help="round trips per latency figure")
    p.add_argument("--count-small", type=int, default=20000, help="100 B frames for throughput")
    p.add_argument("--count-large", type=int, default=2000, help="64 KiB frames for throughput")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as state:
        proc = subprocess.Popen(["/usr/bin/python3",
                                 str(REPO / "relay" / "lumenar_relay.py"), "--port", "0",
                                 "--state-dir", state, "--log-level", "warning"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            info = json.loads(proc.stdout.readline())
            asyncio.run(run(info["host"], info["api_key"], info["ca"], args))
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(15)
    return 0


if __name__ == "__main__":
    sys.exit(main())
