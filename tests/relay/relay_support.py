"""Helpers for the relay tests: a reading of the relay's wire format written
from the message layout (not shared with the relay), a raw WebSocket client
for the things aiohttp's client will not do, and a relay process handle."""

from __future__ import annotations

import asyncio
import base64
import hashlib
import json
import os
import select
import signal
import ssl
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import aiohttp

REPO = Path(__file__).resolve().parents[2]
RELAY_SCRIPT = REPO / "relay" / "lumenar_relay.py"
PYTHON = "/usr/bin/python3"

RELAY_ID = 0xFFFF
MAX_MESSAGE = 4 * 1024 * 1024


# ---- wire format ----------------------------------------------------------

def compact(n: int) -> bytes:
    """Compact integer: one byte up to 251, else 0xFB+k and k little-endian bytes."""
    for k, limit in ((0, 251), (1, 0xFF), (2, 0xFFFF), (3, 0xFFFFFF), (4, 0xFFFFFFFF)):
        if n <= limit:
            return bytes([n]) if k == 0 else bytes([0xFB + k]) + n.to_bytes(k, "little")
    raise ValueError(n)


def take_compact(buf: bytes, pos: int) -> tuple[int, int]:
    first = buf[pos]
    if first <= 251:
        return first, pos + 1
    k = first - 0xFB
    value = int.from_bytes(buf[pos + 1 : pos + 1 + k], "little")
    assert len(buf) >= pos + 1 + k, "truncated compact integer"
    assert compact(value) == buf[pos : pos + 1 + k], "compact integer not in shortest form"
    return value, pos + 1 + k


def routed(sender: int, to: int, payload: bytes) -> bytes:
    return b"\x01" + sender.to_bytes(2, "little") + to.to_bytes(2, "little") + compact(len(payload)) + payload


@dataclass
class Routed:
    sender: int
    to: int
    payload: bytes


@dataclass
class ErrorText:
    text: str


def decode(msg: bytes):
    """A relay message, checked strictly: nothing may follow the value."""
    case, pos = take_compact(msg, 0)
    if case == 0:
        length, pos = take_compact(msg, pos)
        assert len(msg) == pos + length, "ErrorText length does not match the message"
        return ErrorText(msg[pos:].decode("utf-8"))
    assert case == 1, f"unknown case {case}"
    sender = int.from_bytes(msg[1:3], "little")
    to = int.from_bytes(msg[3:5], "little")
    assert sender != 0 and to != 0
    length, pos = take_compact(msg, 5)
    assert len(msg) == pos + length, "payload length does not match the message"
    return Routed(sender, to, msg[pos:])


def decode_roster(payload: bytes) -> list[tuple[int, bytes]]:
    count, pos = take_compact(payload, 0)
    entries = []
    for _ in range(count):
        cid = int.from_bytes(payload[pos : pos + 2], "little")
        key = payload[pos + 2 : pos + 34]
        assert len(key) == 32
        entries.append((cid, key))
        pos += 34
    assert pos == len(payload), "bytes after the roster"
    ids = [cid for cid, _ in entries]
    assert ids == sorted(set(ids)), "roster ClientIds not strictly ascending"
    assert all(0 < cid < RELAY_ID for cid in ids)
    return entries


# ---- relay process --------------------------------------------------------

class RelayProcess:
    def __init__(self, state_dir: Path, args: list[str], log_path: Path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            [PYTHON, str(RELAY_SCRIPT), "--port", "0", "--state-dir", str(state_dir), *args],
            stdout=subprocess.PIPE, stderr=self.log)
        line = self._read_line(30.0)
        self.info = json.loads(line)
        self.host: str = self.info["host"]
        self.api_key: str = self.info["api_key"]
        self.ca: str = self.info["ca"]
        self.port = int(self.host.rsplit(":", 1)[1])
        self.ssl = ssl.create_default_context(cafile=self.ca)
        self.stdout_rest = b""

    def _read_line(self, limit: float) -> bytes:
        deadline = time.monotonic() + limit
        buf = b""
        fd = self.proc.stdout.fileno()
        while not buf.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and not select.select([fd], [], [], 0)[0]:
                self.proc.kill()
                raise RuntimeError(f"relay did not start; log:\n{self.log_path.read_text()}")
            if select.select([fd], [], [], min(left, 0.2))[0]:
                chunk = os.read(fd, 1)
                if not chunk:
                    continue
                buf += chunk
        return buf

    @property
    def https(self) -> str:
        return f"https://{self.host}"

    def join_path(self, room: str, key: bytes, query: Optional[str] = None) -> str:
        q = query if query is not None else "op=ecdsa_sign&s=ec&t=2&n=3&v=v1.0.3"
        return f"/join_room/{room}/{key.hex()}?{q}"

    def auth(self, key: Optional[str] = None) -> dict:
        return {"Authorization": "Bearer " + (self.api_key if key is None else key)}

    def stop(self) -> int:
        """SIGTERM, then the exit status; everything on stdout after the JSON line is kept."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stdout_rest = self.proc.stdout.read()
        self.proc.stdout.close()
        self.log.close()
        return self.proc.returncode


# ---- clients --------------------------------------------------------------

class Client:
    """aiohttp-based party: session plus helpers."""

    def __init__(self, relay: RelayProcess):
        self.relay = relay
        self.session = aiohttp.ClientSession()

    async def create_room(self, n: int) -> str:
        async with self.session.get(f"{self.relay.https}/create_room/{n}", headers=self.relay.auth(),
                                    ssl=self.relay.ssl) as r:
            assert r.status == 200, await r.text()
            return await r.text()

    async def join(self, room: str, key: Optional[bytes] = None, query: Optional[str] = None):
        key = os.urandom(32) if key is None else key
        ws = await self.session.ws_connect(
            f"wss://{self.relay.host}{self.relay.join_path(room, key, query)}",
            ssl=self.relay.ssl, max_msg_size=0, autoclose=False)
        ws.transport_key = key
        return ws

    async def close(self) -> None:
        await self.session.close()


async def receive(ws, timeout: float = 10.0):
    """Next binary message decoded, or the aiohttp message for anything else."""
    msg = await asyncio.wait_for(ws.receive(), timeout)
    if msg.type == aiohttp.WSMsgType.BINARY:
        return decode(msg.data)
    return msg


async def receive_raw(ws, timeout: float = 10.0) -> bytes:
    msg = await asyncio.wait_for(ws.receive(), timeout)
    assert msg.type == aiohttp.WSMsgType.BINARY, msg
    return msg.data


async def join_room_of(client: Client, room: str, n: int) -> list:
    """n parties join; returns them with .client_id and .roster from their first message."""
    parties = [await client.join(room) for _ in range(n)]
    for ws in parties:
        first = await receive(ws)
        assert isinstance(first, Routed) and first.sender == RELAY_ID, first
        ws.client_id = first.to
        ws.roster = dict(decode_roster(first.payload))
    return parties


async def assert_error_then_close(ws, *words: str) -> str:
    first = await receive(ws)
    assert isinstance(first, ErrorText), first
    for w in words:
        assert w in first.text, first.text
    nxt = await asyncio.wait_for(ws.receive(), 10)
    assert nxt.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED), nxt
    return first.text


GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class HandshakeRefused(Exception):
    def __init__(self, status: int):
        super().__init__(status)
        self.status = status


class RawWs:
    """A bare WebSocket client: exact frames, no close handshake unless asked."""

    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer

    @classmethod
    async def connect(cls, relay: RelayProcess, path: str) -> "RawWs":
        reader, writer = await asyncio.open_connection("127.0.0.1", relay.port, ssl=relay.ssl,
                                                       server_hostname="127.0.0.1")
        key = base64.b64encode(os.urandom(16))
        writer.write(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: " + relay.host.encode()
                     + b"\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                     + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
        status = int(head.split(b" ", 2)[1])
        if status != 101:
            writer.close()
            raise HandshakeRefused(status)
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        assert b"sec-websocket-accept: " + accept.lower() in head.lower()
        return cls(reader, writer)

    def send_frame(self, opcode: int, payload: bytes, fin: bool = True, claimed: Optional[int] = None) -> None:
        length = len(payload) if claimed is None else claimed
        head = bytes([(0x80 if fin else 0) | opcode])
        if length < 126:
            head += bytes([0x80 | length])
        elif length < 1 << 16:
            head += bytes([0x80 | 126]) + length.to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + length.to_bytes(8, "big")
        mask = os.urandom(4)
        reps = mask * (len(payload) // 4 + 1)
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes(reps[: len(payload)], "big")).to_bytes(
            len(payload), "big") if payload else b""
        self.writer.write(head + mask + masked)

    async def recv_frame(self, timeout: float = 10.0) -> tuple[int, bytes]:
        async def read():
            b0, b1 = await self.reader.readexactly(2)
            length = b1 & 0x7F
            if length == 126:
                length = int.from_bytes(await self.reader.readexactly(2), "big")
            elif length == 127:
                length = int.from_bytes(await self.reader.readexactly(8), "big")
            assert not b1 & 0x80, "server frames are not masked"
            return b0 & 0x0F, await self.reader.readexactly(length)
        return await asyncio.wait_for(read(), timeout)

    async def first_message(self) -> Routed:
        opcode, data = await self.recv_frame()
        assert opcode == 2
        msg = decode(data)
        assert isinstance(msg, Routed) and msg.sender == RELAY_ID
        self.client_id = msg.to
        return msg

    def abort(self) -> None:
        self.writer.transport.abort()
