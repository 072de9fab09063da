#!/usr/bin/python3
"""Local relay server: rooms over HTTPS, parties over secure WebSockets.

One process serves room creation (GET /create_room/<n>) and the room
WebSockets (/join_room/<room>/<transport key>?op=..&s=..&t=..&n=..&v=..) on
one TLS port. See relay/README.md for the behaviour in detail.
"""

from __future__ import annotations

import argparse
import asyncio
import base64
import codecs
import contextlib
import datetime
import fcntl
import hmac
import ipaddress
import json
import logging
import os
import re
import resource
import secrets
import signal
import ssl
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from aiohttp import WSCloseCode, WSMsgType, web

log = logging.getLogger("lumenar_relay")

MAX_PARTIES = 8192
# Largest WebSocket message accepted and forwarded; matches the client's
# incoming limit, so anything routed can be read by its recipient.
MAX_MESSAGE_BYTES = 4 * 1024 * 1024
RELAY_CLIENT_ID = 0xFFFF
# Counted against the send queue for each queued message besides its bytes.
QUEUE_ITEM_OVERHEAD = 64
# How long a connection told to close may take before it is cut.
CLOSE_GRACE_SECONDS = 5.0

ROOM_PATH_RE = re.compile(r"^/join_room/([0-9A-Fa-f]+)/([0-9A-Fa-f]+)$")
U16_RE = re.compile(r"^(0|[1-9][0-9]{0,4})$")
PARTY_COUNT_RE = re.compile(r"^[1-9][0-9]{0,3}$")
QUERY_TEXT_RE = re.compile(r"^[A-Za-z0-9._\-]{1,64}$")
QUERY_KEYS = ("op", "s", "t", "n", "v")


# --------------------------------------------------------------------------
# Wire format: the compact encoding of relay messages
# --------------------------------------------------------------------------


class DecodeError(Exception):
    """A relay message that does not decode; the text names the reason."""


def write_compact(value: int) -> bytes:
    if value < 0 or value >= 1 << 32:
        raise ValueError("usize is limited to u32")
    if value <= 251:
        return bytes([value])
    k = (value.bit_length() + 7) // 8
    return bytes([251 + k]) + value.to_bytes(k, "little")


def read_compact(data: bytes, pos: int) -> tuple[int, int]:
    if pos >= len(data):
        raise DecodeError("Out of bounds")
    first = data[pos]
    pos += 1
    if first < 252:
        return first, pos
    k = first - 251
    if len(data) - pos < k:
        raise DecodeError("Out of bounds")
    raw = data[pos : pos + k]
    value = int.from_bytes(raw, "little")
    if (k == 1 and value < 252) or raw[-1] == 0:
        raise DecodeError("Invalid varint encoding")
    return value, pos + k


def encode_error_text(text: str) -> bytes:
    raw = text.encode("utf-8")
    return b"\x00" + write_compact(len(raw)) + raw


def encode_routed(sender: int, recipient: int, payload: bytes) -> bytes:
    return (
        b"\x01"
        + sender.to_bytes(2, "little")
        + recipient.to_bytes(2, "little")
        + write_compact(len(payload))
        + payload
    )


def encode_roster(clients: dict[int, bytes]) -> bytes:
    parts = [write_compact(len(clients))]
    for cid in sorted(clients):
        parts.append(cid.to_bytes(2, "little"))
        parts.append(clients[cid])
    return b"".join(parts)


def decode_routed_header(data: bytes) -> tuple[int, int]:
    """Checks a client's message as a `Routed` relay message; returns (from, to)."""
    case, pos = read_compact(data, 0)
    if case == 0:
        raise DecodeError("clients may only send Routed messages, not ErrorText")
    if case != 1:
        raise DecodeError("Invalid discriminant")
    ids = []
    for _ in range(2):
        if len(data) - pos < 2:
            raise DecodeError("Out of bounds")
        cid = int.from_bytes(data[pos : pos + 2], "little")
        if cid == 0:
            raise DecodeError("Zero value in a NonZero type")
        ids.append(cid)
        pos += 2
    length, pos = read_compact(data, pos)
    if len(data) - pos < length:
        raise DecodeError("Out of bounds")
    return ids[0], ids[1]


# --------------------------------------------------------------------------
# Rooms and connections
# --------------------------------------------------------------------------


@dataclass
class Config:
    host: str
    port: int
    state_dir: Path
    api_key: str
    room_expiry: float
    idle_timeout: float
    max_rooms: int
    max_connections: int
    max_queue_bytes: int
    test_hooks: bool


@dataclass
class RosterItem:
    """The room's first message for one connection, built only when it is written:
    one shared roster, not one copy per connection (8192 x 278 KB at most)."""
    payload: bytes

    def __len__(self) -> int:
        return len(self.payload) + 10


@dataclass
class CloseItem:
    code: int
    reason: str


class Connection:
    """One party's WebSocket in a room, with its own writer task and bounded queue."""

    def __init__(self, relay: "Relay", room: "Room", client_id: int, key: bytes,
                 ws: web.WebSocketResponse, request: web.Request):
        self.relay = relay
        self.room = room
        self.client_id = client_id
        self.key = key
        self.ws = ws
        self.request = request
        self.queue: asyncio.Queue = asyncio.Queue()
        self.queued_bytes = 0
        self.writer_task: Optional[asyncio.Task] = None
        self.open = False          # the WebSocket handshake finished
        self.gone = False          # departure already handled
        self.closing = False       # a close has been queued
        self.pending_close: Optional[tuple[str, int]] = None
        self._cut_handle: Optional[asyncio.TimerHandle] = None

    def __repr__(self) -> str:
        return f"ClientId({self.client_id}) in room {self.room.short}"

    async def _writer(self) -> None:
        try:
            while True:
                item = await self.queue.get()
                if isinstance(item, CloseItem):  # always the last item
                    reason = item.reason.encode("utf-8")[:120].decode("utf-8", "ignore")
                    await self.ws.close(code=item.code, message=reason.encode("utf-8"))
                    return
                self.queued_bytes -= len(item) + QUEUE_ITEM_OVERHEAD
                if isinstance(item, RosterItem):
                    item = encode_routed(RELAY_CLIENT_ID, self.client_id, item.payload)
                await self.ws.send_bytes(item)
        except asyncio.CancelledError:
            raise
        except Exception as exc:  # the peer went away under us
            log.debug("%r: write failed: %s", self, exc)
            self.cut()

    def send(self, data: bytes | RosterItem) -> None:
        """Queues one message; a reader too slow to keep the queue bounded is cut."""
        if self.closing or self.gone:
            return
        cost = len(data) + QUEUE_ITEM_OVERHEAD
        if self.queued_bytes + cost > self.relay.config.max_queue_bytes:
            log.warning("%r: send queue over %d bytes, closing the slow reader",
                        self, self.relay.config.max_queue_bytes)
            self.relay.depart(self, clean=False,
                              reason=f"ClientId({self.client_id}) read too slowly")
            self.cut()
            return
        self.queued_bytes += cost
        self.queue.put_nowait(data)

    def send_error(self, text: str) -> None:
        self.send(encode_error_text(text))

    def close_with_error(self, text: str, code: int) -> None:
        """Queues an error message and a close; cuts the connection if that stalls."""
        if self.closing or self.gone:
            return
        self.closing = True
        if not self.open:
            self.pending_close = (text, code)  # sent once the handshake is done
            return
        self.queue.put_nowait(encode_error_text(text))
        self.queue.put_nowait(CloseItem(code, text))
        self._cut_handle = asyncio.get_running_loop().call_later(CLOSE_GRACE_SECONDS, self.cut)

    def opened(self) -> None:
        self.open = True
        self.writer_task = asyncio.get_running_loop().create_task(self._writer())
        if self.pending_close is not None:
            text, code = self.pending_close
            self.closing = False
            self.close_with_error(text, code)

    def cut(self) -> None:
        """Drops the connection at once, without a close handshake."""
        if self.writer_task is not None and not self.writer_task.done():
            if self.writer_task is not asyncio.current_task():
                self.writer_task.cancel()
        transport = self.request.transport
        if transport is not None:
            transport.abort()

    def finished(self) -> None:
        if self._cut_handle is not None:
            self._cut_handle.cancel()
            self._cut_handle = None


class Room:
    WAITING = "waiting"
    RUNNING = "running"
    CLOSED = "closed"

    def __init__(self, room_id: str, n: int):
        self.id = room_id
        self.short = room_id[:8]
        self.n = n
        self.state = Room.WAITING
        self.members: dict[int, Connection] = {}   # ClientId -> connection, joined or joining
        self.keys: dict[bytes, int] = {}            # transport key -> ClientId
        self.roster: dict[int, bytes] = {}          # fixed when the room starts
        self.departed: set[int] = set()             # left cleanly after the start
        self.timer: Optional[asyncio.TimerHandle] = None
        self.last_activity = 0.0

    def free_client_id(self) -> int:
        for cid in range(1, self.n + 1):
            if cid not in self.members:
                return cid
        raise RuntimeError("no free ClientId in a room that is not full")


class Relay:
    def __init__(self, config: Config):
        self.config = config
        self.rooms: dict[str, Room] = {}
        self.connections = 0
        self.create_room_requests = 0
        self.script: list[dict] = []

    # ---- HTTP helpers

    def authorised(self, request: web.Request) -> bool:
        values = request.headers.getall("Authorization", [])
        if len(values) != 1:
            return False
        expected = ("Bearer " + self.config.api_key).encode("utf-8")
        return hmac.compare_digest(values[0].encode("utf-8", "surrogateescape"), expected)

    @staticmethod
    def unauthorised() -> web.Response:
        return web.Response(status=401, text="Missing or wrong API key\n",
                            headers={"WWW-Authenticate": "Bearer"})

    # ---- room creation

    async def create_room(self, request: web.Request) -> web.StreamResponse:
        self.create_room_requests += 1
        if self.script:
            return await self.canned_reply(self.script.pop(0))
        if not self.authorised(request):
            return self.unauthorised()
        text = request.match_info["n"]
        if not PARTY_COUNT_RE.match(text) or not 1 <= int(text) <= MAX_PARTIES:
            return web.Response(status=400, text=f"The party count must be a number from 1 to {MAX_PARTIES}\n")
        if len(self.rooms) >= self.config.max_rooms:
            return web.Response(status=503, text="Too many rooms; try again later\n")
        room_id = secrets.token_hex(16)
        while room_id in self.rooms:
            room_id = secrets.token_hex(16)
        room = Room(room_id, int(text))
        self.rooms[room_id] = room
        room.timer = asyncio.get_running_loop().call_later(
            self.config.room_expiry, self.expire_room, room)
        log.info("room %s created for %d parties", room.short, room.n)
        return web.Response(text=room_id, content_type="text/plain")

    async def canned_reply(self, entry: dict) -> web.Response:
        if entry["delay"] > 0:
            await asyncio.sleep(entry["delay"])
        response = web.Response(status=entry["status"], body=entry["body"])
        if entry["content_type"] is None:
            response["omit_content_type"] = True
        else:
            response.headers["Content-Type"] = entry["content_type"]
        return response

    def expire_room(self, room: Room) -> None:
        if room.state == Room.WAITING:
            joined = len(room.members)
            log.info("room %s expired with %d of %d parties", room.short, joined, room.n)
            self.close_room(room, f"The room expired before all {room.n} parties joined",
                            WSCloseCode.TRY_AGAIN_LATER)
        elif room.state == Room.RUNNING:
            loop = asyncio.get_running_loop()
            idle = loop.time() - room.last_activity
            if idle >= self.config.idle_timeout:
                log.info("room %s idle for %.0f s, closing", room.short, idle)
                self.close_room(room, f"The room was idle for {int(idle)} s and is closed",
                                WSCloseCode.GOING_AWAY)
            else:
                room.timer = loop.call_later(self.config.idle_timeout - idle, self.expire_room, room)

    def close_room(self, room: Room, text: str, code: int) -> None:
        if room.state == Room.CLOSED:
            return
        room.state = Room.CLOSED
        if room.timer is not None:
            room.timer.cancel()
            room.timer = None
        self.rooms.pop(room.id, None)
        for conn in list(room.members.values()):
            conn.close_with_error(text, code)

    def start_room(self, room: Room) -> None:
        room.state = Room.RUNNING
        room.roster = {cid: conn.key for cid, conn in room.members.items()}
        roster = RosterItem(encode_roster(room.roster))
        loop = asyncio.get_running_loop()
        room.last_activity = loop.time()
        if room.timer is not None:
            room.timer.cancel()
        room.timer = loop.call_later(self.config.idle_timeout, self.expire_room, room)
        log.info("room %s started with %d parties", room.short, room.n)
        for conn in room.members.values():
            conn.send(roster)

    def depart(self, conn: Connection, clean: bool, reason: str) -> None:
        """Takes a connection out of its room. See README: clean leave vs failure."""
        if conn.gone:
            return
        conn.gone = True
        room = conn.room
        if room.members.get(conn.client_id) is conn:
            del room.members[conn.client_id]
            if room.keys.get(conn.key) == conn.client_id:
                del room.keys[conn.key]
        if room.state == Room.WAITING:
            # The slot is free again: the party may come back, or another may take it.
            log.info("%r left before the start (%s)", conn, reason)
        elif room.state == Room.RUNNING:
            if clean:
                room.departed.add(conn.client_id)
                log.info("%r left", conn)
                if not room.members:
                    self.close_room(room, "Every party left", WSCloseCode.OK)
            else:
                log.info("%r failed (%s), closing its room", conn, reason)
                self.close_room(room, f"{reason}; the room is closed", WSCloseCode.INTERNAL_ERROR)

    # ---- joining

    @staticmethod
    def check_join(request: web.Request) -> tuple[Optional[str], bytes, str]:
        """Returns (room id, key, error text); error text empty when the address is good."""
        m = ROOM_PATH_RE.match(request.rel_url.raw_path)
        if m is None:
            return None, b"", "The join path must be /join_room/<32 hex room>/<64 hex key>"
        room_hex, key_hex = m.groups()
        if len(room_hex) != 32:
            return None, b"", "The room identifier must be 32 hexadecimal digits"
        if len(key_hex) != 64:
            return None, b"", "The transport key must be 64 hexadecimal digits"
        pairs = request.rel_url.raw_query_string.split("&")
        keys = [p.split("=", 1)[0] for p in pairs]
        if tuple(keys) != QUERY_KEYS or any("=" not in p for p in pairs):
            return None, b"", "The join query must be op=..&s=..&t=..&n=..&v=.., in that order"
        values = dict(p.split("=", 1) for p in pairs)
        for k in ("op", "s", "v"):
            if not QUERY_TEXT_RE.match(values[k]):
                return None, b"", f"The join query value {k} is not a short plain word"
        for k in ("t", "n"):
            if not U16_RE.match(values[k]) or int(values[k]) > 0xFFFF:
                return None, b"", f"The join query value {k} must be a number from 0 to 65535"
        return room_hex.lower(), bytes.fromhex(key_hex), ""

    async def join_room(self, request: web.Request) -> web.StreamResponse:
        room_id, key, problem = self.check_join(request)
        if problem:
            return web.Response(status=400, text=problem + "\n")
        # aiohttp refuses a message of exactly max_msg_size bytes, hence the + 1.
        ws = web.WebSocketResponse(max_msg_size=MAX_MESSAGE_BYTES + 1, compress=False,
                                   autoclose=True, autoping=True, timeout=CLOSE_GRACE_SECONDS)
        if not ws.can_prepare(request).ok:
            return web.Response(status=400, text="Expected a WebSocket upgrade request\n")
        room = self.rooms.get(room_id)
        if room is None:
            return web.Response(status=404, text="Unknown room\n")
        if room.state != Room.WAITING or len(room.members) >= room.n:
            return web.Response(status=409, text="The room is full\n")
        if key in room.keys:
            return web.Response(status=409, text="This transport key is already in the room\n")
        if self.connections >= self.config.max_connections:
            return web.Response(status=503, text="Too many connections; try again later\n")

        # Reserve the slot before the handshake so concurrent joins cannot overfill.
        cid = room.free_client_id()
        conn = Connection(self, room, cid, key, ws, request)
        room.members[cid] = conn
        room.keys[key] = cid
        self.connections += 1
        try:
            try:
                await ws.prepare(request)
            except web.HTTPException:
                self.depart(conn, clean=True, reason="handshake refused")
                raise
            except Exception as exc:
                log.debug("handshake failed in room %s: %s", room.short, exc)
                self.depart(conn, clean=True, reason="handshake failed")
                return web.Response(status=400, text="WebSocket handshake failed\n")
            conn.opened()
            log.info("%r joined (%d of %d)", conn, len(room.members), room.n)
            if (room.state == Room.WAITING and len(room.members) == room.n
                  and all(c.open for c in room.members.values())):
                self.start_room(room)
            await self.read_loop(conn)
            if conn.closing and conn.writer_task is not None:
                # Let the queued error and close go out before the handler ends.
                with contextlib.suppress(Exception):
                    await asyncio.wait_for(asyncio.shield(conn.writer_task), CLOSE_GRACE_SECONDS)
            return ws
        finally:
            if not conn.gone:
                self.depart(conn, clean=False, reason=f"ClientId({cid}) disconnected")
            if conn.writer_task is not None and not conn.writer_task.done():
                conn.writer_task.cancel()
            conn.finished()
            self.connections -= 1

    async def read_loop(self, conn: Connection) -> None:
        ws = conn.ws
        while True:
            msg = await ws.receive()
            if msg.type in (WSMsgType.BINARY, WSMsgType.TEXT) and len(msg.data) > MAX_MESSAGE_BYTES:
                # aiohttp checks each frame against the limit, but misses a fragmented
                # message whose frames arrive in one read; the whole message is checked here.
                self.depart(conn, clean=False, reason=f"ClientId({conn.client_id}) sent a message "
                                                      f"over {MAX_MESSAGE_BYTES} bytes")
                conn.closing = True
                await ws.close(code=WSCloseCode.MESSAGE_TOO_BIG, message=b"Message too big")
                return
            if msg.type == WSMsgType.BINARY:
                self.route(conn, msg.data)
            elif msg.type == WSMsgType.TEXT:
                conn.send_error("Only binary WebSocketMessage frames are accepted")
            elif msg.type == WSMsgType.CLOSE:
                self.depart(conn, clean=True, reason="closed")
                return
            elif msg.type == WSMsgType.CLOSING:
                # We are closing it ourselves (room closed, shutdown).
                self.depart(conn, clean=True, reason="closed by the relay")
                return
            else:  # CLOSED (no close frame) or ERROR (protocol violation, too big)
                detail = msg.data if msg.type == WSMsgType.ERROR else "connection lost"
                log.info("%r: %s", conn, detail)
                if getattr(msg.data, "code", None) == WSCloseCode.MESSAGE_TOO_BIG:
                    reason = f"ClientId({conn.client_id}) sent a message over {MAX_MESSAGE_BYTES} bytes"
                else:
                    reason = f"ClientId({conn.client_id}) disconnected"
                self.depart(conn, clean=False, reason=reason)
                return

    def route(self, conn: Connection, data: bytes) -> None:
        room = conn.room
        if room.state == Room.CLOSED or conn.closing:
            return
        if room.state != Room.RUNNING:
            conn.send_error("The room has not started yet: wait for the relay's first message")
            return
        try:
            sender, recipient = decode_routed_header(data)
        except DecodeError as exc:
            conn.send_error(f"Malformed message: {exc}")
            return
        if sender != conn.client_id:
            conn.send_error(f"Wrong sender: from is ClientId({sender}), "
                            f"this connection is ClientId({conn.client_id})")
            return
        if recipient == sender:
            conn.send_error("A message cannot be routed to its own sender")
            return
        target = room.members.get(recipient)
        if target is None:
            if recipient in room.departed:
                return  # it finished and left; what it was sent is moot
            conn.send_error(f"Unknown recipient: ClientId({recipient}) is not in the room")
            return
        room.last_activity = asyncio.get_running_loop().time()
        target.send(data)

    # ---- test hooks

    async def hook_create_script(self, request: web.Request) -> web.Response:
        if not self.authorised(request):
            return self.unauthorised()
        try:
            entries = json.loads(await request.read())
            script = [parse_script_entry(e) for e in entries] if isinstance(entries, list) else None
        except (ValueError, TypeError, LookupError) as exc:
            return web.Response(status=400, text=f"Bad script: {exc}\n")
        if script is None:
            return web.Response(status=400, text="Bad script: expected a JSON list\n")
        self.script = script
        return web.json_response({"queued": len(script)})

    async def hook_stats(self, request: web.Request) -> web.Response:
        if not self.authorised(request):
            return self.unauthorised()
        return web.json_response({
            "create_room_requests": self.create_room_requests,
            "rooms": len(self.rooms),
            "connections": self.connections,
        })

    async def hook_reset(self, request: web.Request) -> web.Response:
        if not self.authorised(request):
            return self.unauthorised()
        self.script = []
        self.create_room_requests = 0
        return web.json_response({"reset": True})

    async def hook_close_room(self, request: web.Request) -> web.Response:
        """Closes a room as a party's failure does: every member gets the error and the close.
        A room that is already closed (or never was) is left as it is."""
        if not self.authorised(request):
            return self.unauthorised()
        room = self.rooms.get((await request.read()).decode("ascii", "replace").strip().lower())
        if room is not None:
            self.close_room(room, "Closed by a test hook; the room is closed", WSCloseCode.INTERNAL_ERROR)
        return web.json_response({"closed": room is not None})

    def shut_down(self) -> None:
        for room in list(self.rooms.values()):
            self.close_room(room, "The relay is shutting down", WSCloseCode.GOING_AWAY)


def parse_script_entry(entry: object) -> dict:
    if not isinstance(entry, dict):
        raise ValueError("every entry must be an object")
    unknown = set(entry) - {"status", "body", "content_type", "delay", "body_base64"}
    if unknown:
        raise ValueError(f"unknown fields {sorted(unknown)}")
    status = entry.get("status")
    if type(status) is not int or not 200 <= status <= 599:
        raise ValueError("status must be an integer from 200 to 599")
    content_type = entry.get("content_type", "text/plain")
    if content_type is not None:
        if not isinstance(content_type, str) or re.search(r"[\x00-\x1f\x7f]", content_type):
            raise ValueError("content_type must be a header-safe string or null")
    delay = entry.get("delay", 0)
    if type(delay) not in (int, float) or not 0 <= delay <= 3600:
        raise ValueError("delay must be a number of seconds from 0 to 3600")
    if "body_base64" in entry:
        if "body" in entry:
            raise ValueError("give body or body_base64, not both")
        body = base64.b64decode(entry["body_base64"], validate=True)
    else:
        text = entry.get("body", "")
        if not isinstance(text, str):
            raise ValueError("body must be a string")
        body = text.encode(body_codec(content_type), "surrogatepass")
    return {"status": status, "body": body, "content_type": content_type, "delay": float(delay)}


def body_codec(content_type: Optional[str]) -> str:
    """The codec of the charset parameter when Python knows it, UTF-8 otherwise."""
    if content_type:
        m = re.search(r";\s*charset\s*=\s*\"?([A-Za-z0-9._:\-]+)", content_type, re.I)
        if m:
            with contextlib.suppress(LookupError):
                return codecs.lookup(m.group(1)).name
    return "utf-8"


async def drop_marked_content_type(request: web.Request, response: web.StreamResponse) -> None:
    if response.get("omit_content_type"):
        response.headers.pop("Content-Type", None)


# --------------------------------------------------------------------------
# State directory: API key, local CA and server certificate
# --------------------------------------------------------------------------


def write_file(path: Path, data: bytes, mode: int = 0o600) -> None:
    """Writes atomically; keys and the API key stay readable by the owner only."""
    tmp = path.with_name(path.name + ".tmp")
    with contextlib.suppress(FileNotFoundError):
        tmp.unlink()
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def load_or_make_api_key(state_dir: Path) -> str:
    path = state_dir / "api_key"
    with contextlib.suppress(OSError, UnicodeDecodeError):
        key = path.read_text("ascii").strip()
        if re.fullmatch(r"[A-Za-z0-9_\-]{16,256}", key):
            return key
    key = secrets.token_hex(32)
    write_file(path, (key + "\n").encode())
    return key


def server_names(host: str) -> list[str]:
    names = ["localhost", "127.0.0.1", "::1"]
    if host not in ("", "0.0.0.0", "::") and host not in names:
        names.append(host)
    return names


def ensure_tls(state_dir: Path, names: list[str]) -> tuple[Path, Path, Path]:
    """Makes (once) a local CA and a server certificate; re-issues what is missing or stale."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    ca_path, ca_key_path = state_dir / "ca.pem", state_dir / "ca-key.pem"
    cert_path, key_path = state_dir / "server.pem", state_dir / "server-key.pem"
    now = datetime.datetime.now(datetime.timezone.utc)

    def pem_key(key) -> bytes:
        return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())

    ca_cert = ca_key = None
    with contextlib.suppress(Exception):
        ca_cert = x509.load_pem_x509_certificate(ca_path.read_bytes())
        ca_key = serialization.load_pem_private_key(ca_key_path.read_bytes(), None)
        if ca_cert.not_valid_after.replace(tzinfo=datetime.timezone.utc) < now + datetime.timedelta(days=60):
            ca_cert = None
    if ca_cert is None or ca_key is None:
        ca_key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Lumenar local relay CA"),
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "lumenar-relay")])
        ski = x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key())
        ca_cert = (x509.CertificateBuilder()
                   .subject_name(name).issuer_name(name)
                   .public_key(ca_key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(hours=1))
                   .not_valid_after(now + datetime.timedelta(days=3650))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                   .add_extension(x509.KeyUsage(
                       digital_signature=False, content_commitment=False, key_encipherment=False,
                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
                   .add_extension(ski, critical=False)
                   .sign(ca_key, hashes.SHA256()))
        write_file(ca_key_path, pem_key(ca_key))
        write_file(ca_path, ca_cert.public_bytes(serialization.Encoding.PEM), 0o644)
        with contextlib.suppress(FileNotFoundError):
            cert_path.unlink()
        log.info("made a new local CA at %s", ca_path)

    wanted = set()
    for n in names:
        try:
            wanted.add(ipaddress.ip_address(n))
        except ValueError:
            wanted.add(n.lower())

    def usable(cert) -> bool:
        if cert.issuer != ca_cert.subject:
            return False
        if cert.not_valid_after.replace(tzinfo=datetime.timezone.utc) < now + datetime.timedelta(days=30):
            return False
        san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
        have = set(san.get_values_for_type(x509.IPAddress))
        have |= {d.lower() for d in san.get_values_for_type(x509.DNSName)}
        return wanted <= have

    cert = None
    with contextlib.suppress(Exception):
        cert = x509.load_pem_x509_certificate(cert_path.read_bytes())
        serialization.load_pem_private_key(key_path.read_bytes(), None)
        if not usable(cert):
            cert = None
    if cert is None:
        key = ec.generate_private_key(ec.SECP256R1())
        alt = [x509.IPAddress(w) if not isinstance(w, str) else x509.DNSName(w)
               for w in sorted(wanted, key=str)]
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
                .issuer_name(ca_cert.subject)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(hours=1))
                .not_valid_after(now + datetime.timedelta(days=397))
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.KeyUsage(
                    digital_signature=True, content_commitment=False, key_encipherment=False,
                    data_encipherment=False, key_agreement=False, key_cert_sign=False,
                    crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                .add_extension(x509.SubjectAlternativeName(alt), critical=False)
                .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                               critical=False)
                .sign(ca_key, hashes.SHA256()))
        write_file(key_path, pem_key(key))
        write_file(cert_path, cert.public_bytes(serialization.Encoding.PEM), 0o644)
        log.info("issued a server certificate for %s", ", ".join(str(w) for w in sorted(wanted, key=str)))
    return ca_path, cert_path, key_path


def prepare_state(state_dir: Path, host: str, api_key: Optional[str]) -> tuple[str, Path, Path, Path]:
    state_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
    # Two relays starting on one state directory must not both write it.
    with open(state_dir / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        key = api_key if api_key is not None else load_or_make_api_key(state_dir)
        ca, cert, cert_key = ensure_tls(state_dir, server_names(host))
    return key, ca.resolve(), cert, cert_key


# --------------------------------------------------------------------------
# Process
# --------------------------------------------------------------------------


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description="Local relay for lumenar_wallet_mpc parties (HTTPS + WSS).")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8443, help="0 picks a free port")
    p.add_argument("--state-dir", type=Path, default=Path.home() / ".cache" / "lumenar-relay")
    p.add_argument("--api-key", help="default: a random key kept in the state directory")
    p.add_argument("--room-expiry", type=float, default=900.0,
                   help="seconds a room may wait for all its parties (default 900)")
    p.add_argument("--idle-timeout", type=float, default=300.0,
                   help="seconds a started room may route nothing before it is closed (default 300)")
    p.add_argument("--max-rooms", type=int, default=1024)
    p.add_argument("--max-connections", type=int, default=16384)
    p.add_argument("--max-queue-bytes", type=int, default=64 * 1024 * 1024,
                   help="bytes waiting for one slow reader before it is cut (default 64 MiB)")
    p.add_argument("--test-hooks", action="store_true", help="serve /_test/* (for tests only)")
    p.add_argument("--log-level", default="info", choices=["debug", "info", "warning", "error"])
    args = p.parse_args(argv)
    if not 0 <= args.port <= 65535:
        p.error("--port must be 0..65535")
    if args.api_key is not None and not re.fullmatch(r"[\x21-\x7e]{1,256}", args.api_key):
        p.error("--api-key must be 1 to 256 printable ASCII characters without spaces")
    for name in ("room_expiry", "idle_timeout"):
        if not getattr(args, name) > 0:
            p.error(f"--{name.replace('_', '-')} must be positive")
    for name in ("max_rooms", "max_connections"):
        if getattr(args, name) < 1:
            p.error(f"--{name.replace('_', '-')} must be at least 1")
    if args.max_queue_bytes < MAX_MESSAGE_BYTES + QUEUE_ITEM_OVERHEAD:
        p.error(f"--max-queue-bytes must hold at least one message of {MAX_MESSAGE_BYTES} bytes")
    return args


def raise_file_limit() -> None:
    with contextlib.suppress(ValueError, OSError):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < hard:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def display_host(host: str, port: int) -> str:
    if host in ("", "0.0.0.0"):
        host = "127.0.0.1"
    elif host == "::":
        host = "::1"
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


async def serve(args: argparse.Namespace) -> int:
    api_key, ca, cert, cert_key = prepare_state(args.state_dir.expanduser(), args.host, args.api_key)
    config = Config(host=args.host, port=args.port, state_dir=args.state_dir, api_key=api_key,
                    room_expiry=args.room_expiry, idle_timeout=args.idle_timeout,
                    max_rooms=args.max_rooms, max_connections=args.max_connections,
                    max_queue_bytes=args.max_queue_bytes, test_hooks=args.test_hooks)
    relay = Relay(config)

    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(cert, cert_key)
    tls.set_alpn_protocols(["http/1.1"])

    app = web.Application(client_max_size=1024 * 1024)
    app.on_response_prepare.append(drop_marked_content_type)
    app.router.add_get("/create_room/{n}", relay.create_room, allow_head=False)
    app.router.add_get("/join_room/{room}/{key}", relay.join_room, allow_head=False)
    if config.test_hooks:
        app.router.add_post("/_test/create_script", relay.hook_create_script)
        app.router.add_get("/_test/stats", relay.hook_stats, allow_head=False)
        app.router.add_post("/_test/reset", relay.hook_reset)
        app.router.add_post("/_test/close_room", relay.hook_close_room)

    runner = web.AppRunner(app, access_log=log if args.log_level == "debug" else None,
                           handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, args.host, args.port, ssl_context=tls, shutdown_timeout=2.0)
    try:
        await site.start()
    except OSError as exc:
        print(f"lumenar relay: cannot listen on {args.host}:{args.port}: {exc}", file=sys.stderr)
        await runner.cleanup()
        return 1
    port = site._server.sockets[0].getsockname()[1]  # the real port when --port 0

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    host = display_host(args.host, port)
    print(json.dumps({"host": host, "api_key": api_key, "ca": str(ca)}), flush=True)
    print(f"lumenar relay: listening on https://{host} (rooms: wss://{host}/join_room/...)\n"
          f"  clients trust its local CA with: export LUMENAR_EXTRA_CA_FILE={ca}\n"
          f"  the API key is in the JSON line above"
          f"{'' if args.api_key else ' and in ' + str(args.state_dir / 'api_key')}"
          f"{'; test hooks are ON' if config.test_hooks else ''}",
          file=sys.stderr, flush=True)

    await stop.wait()
    log.info("stopping")
    relay.shut_down()
    # Let the closes go out before the listener and the connections are torn down.
    await asyncio.sleep(0.2)
    await runner.cleanup()
    return 0


def main(argv: Optional[list[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=args.log_level.upper(), stream=sys.stderr,
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    raise_file_limit()
    return asyncio.run(serve(args))


if __name__ == "__main__":
    sys.exit(main())
