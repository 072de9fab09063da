"""Routing between parties, error frames, departures and the size and queue limits."""

import asyncio
import os

import aiohttp

from relay_support import (MAX_MESSAGE, Client, ErrorText, RawWs, Routed, assert_error_then_close, compact,
                           join_room_of, receive, receive_raw, routed)

SIZES = [0, 1, 250, 251, 252, 255, 256, 300, 65535, 65536, 70000]


async def test_frames_are_routed_unchanged_and_in_order(client):
    room = await client.create_room(3)
    a, b, c = await join_room_of(client, room, 3)
    count = 120

    def frames(src, dst, tag):
        return [routed(src.client_id, dst.client_id,
                       bytes([tag]) + i.to_bytes(4, "little") + os.urandom(SIZES[i % len(SIZES)]))
                for i in range(count)]

    from_a, from_c, b_to_a = frames(a, b, 0xA), frames(c, b, 0xC), frames(b, a, 0xB)

    async def send_all(ws, msgs):
        for m in msgs:
            await ws.send_bytes(m)

    async def collect(ws, n):
        return [await receive_raw(ws) for _ in range(n)]

    _, _, _, at_b, at_a = await asyncio.gather(
        send_all(a, from_a), send_all(c, from_c), send_all(b, b_to_a),
        collect(b, 2 * count), collect(a, count))
    # Per sender the order holds and the bytes are exactly what was sent.
    assert [m for m in at_b if m[1:3] == a.client_id.to_bytes(2, "little")] == from_a
    assert [m for m in at_b if m[1:3] == c.client_id.to_bytes(2, "little")] == from_c
    assert at_a == b_to_a
    for ws in (a, b, c):
        await ws.close()


async def test_bad_frames_get_an_error_frame_and_go_nowhere(client):
    room = await client.create_room(2)
    a, b = await join_room_of(client, room, 2)
    me, other = a.client_id, b.client_id
    le = lambda v: v.to_bytes(2, "little")  # noqa: E731
    cases = [
        # (frame, words in the error text)
        (b"", ["Malformed", "Out of bounds"]),
        (b"\x02", ["Malformed", "Invalid discriminant"]),
        (b"\xfc\xfc" + le(me) + le(other) + b"\x00", ["Malformed", "Invalid discriminant"]),
        (b"\xfc\x01" + le(me) + le(other) + b"\x00", ["Malformed", "Invalid varint encoding"]),
        (b"\x00\x05hello", ["Malformed", "Routed"]),
        (b"\x01" + le(me), ["Malformed", "Out of bounds"]),
        (b"\x01" + le(me) + le(other), ["Malformed", "Out of bounds"]),
        (b"\x01\x00\x00" + le(other) + b"\x00", ["Malformed", "Zero value in a NonZero type"]),
        (b"\x01" + le(me) + b"\x00\x00\x00", ["Malformed", "Zero value in a NonZero type"]),
        (b"\x01" + le(me) + le(other) + b"\xfc\x05" + b"\xaa" * 5, ["Malformed", "Invalid varint encoding"]),
        (b"\x01" + le(me) + le(other) + b"\x05\xaa", ["Malformed", "Out of bounds"]),
        (routed(other, other, b"x"), ["Wrong sender", f"ClientId({other})", f"ClientId({me})"]),
        (routed(77, other, b"x"), ["Wrong sender", "ClientId(77)"]),
        (routed(me, 9, b"x"), ["Unknown recipient", "ClientId(9)"]),
        (routed(me, 0xFFFF, b"x"), ["Unknown recipient", "ClientId(65535)"]),
        (routed(me, me, b"x"), ["its own sender"]),
    ]
    for frame, words in cases:
        await a.send_bytes(frame)
        reply = await receive(a)
        assert isinstance(reply, ErrorText), (frame, reply)
        for w in words:
            assert w in reply.text, (frame, reply.text)
    await a.send_str("text frames are not relay messages")
    reply = await receive(a)
    assert isinstance(reply, ErrorText) and "binary" in reply.text

    # The connection is still usable, and nothing of the above reached the other party.
    # Bytes after the payload are forwarded as they came.
    good = routed(me, other, b"ok") + b"trailing"
    await a.send_bytes(good)
    assert await receive_raw(b) == good
    for ws in (a, b):
        await ws.close()


async def test_a_party_that_drops_its_connection_closes_the_room(client):
    room = await client.create_room(3)
    a, b = await client.join(room), await client.join(room)
    crasher = await RawWs.connect(client.relay, client.relay.join_path(room, os.urandom(32)))
    await crasher.first_message()
    for ws in (a, b):
        ws.client_id = (await receive(ws)).to
    await a.send_bytes(routed(a.client_id, b.client_id, b"before"))
    crasher.abort()   # no close frame: the party failed
    assert (await receive(b)).payload == b"before"
    for ws in (a, b):
        await assert_error_then_close(ws, f"ClientId({crasher.client_id})", "disconnected")
    # The room is gone.
    try:
        await client.join(room)
        raise AssertionError("joined a closed room")
    except aiohttp.WSServerHandshakeError as err:
        assert err.status == 404


async def test_a_party_that_leaves_cleanly_lets_the_others_finish(relay, client):
    room = await client.create_room(3)
    a, b, c = await join_room_of(client, room, 3)
    await c.send_bytes(routed(c.client_id, a.client_id, b"last word"))
    await c.close()   # a close frame: it is done
    assert (await receive(a)).payload == b"last word"
    # Frames to the finished party vanish quietly; the rest still flows both ways.
    await a.send_bytes(routed(a.client_id, c.client_id, b"too late"))
    await a.send_bytes(routed(a.client_id, b.client_id, b"to b"))
    assert (await receive(b)).payload == b"to b"
    await b.send_bytes(routed(b.client_id, a.client_id, b"to a"))
    reply = await receive(a)
    assert isinstance(reply, Routed) and reply.payload == b"to a"   # no error frame came first
    await a.close()
    await b.close()
    # Once all left, the room is gone.
    for _ in range(100):
        try:
            ws = await client.join(room)
        except aiohttp.WSServerHandshakeError as err:
            assert err.status == 404
            break
        await ws.close()
        await asyncio.sleep(0.05)
    else:
        raise AssertionError("room still open after all parties left")


async def test_message_size_limit(client):
    room = await client.create_room(3)
    a, b = await client.join(room), await client.join(room)
    big = await RawWs.connect(client.relay, client.relay.join_path(room, os.urandom(32)))
    await big.first_message()
    for ws in (a, b):
        ws.client_id = (await receive(ws)).to

    # A message of exactly 4 MiB goes through whole.
    payload_len = MAX_MESSAGE - 5 - len(compact(MAX_MESSAGE))
    largest = routed(a.client_id, b.client_id, os.urandom(payload_len))
    assert len(largest) == MAX_MESSAGE
    await a.send_bytes(largest)
    assert await receive_raw(b, timeout=30) == largest

    # One byte more, announced in a frame header, closes that connection (1009)...
    big.send_frame(0x2, os.urandom(1000), claimed=MAX_MESSAGE + 1)
    while True:
        opcode, data = await big.recv_frame()
        if opcode == 0x8:
            assert int.from_bytes(data[:2], "big") == 1009
            break
    # ... and the room, which cannot go on without that party.
    for ws in (a, b):
        await assert_error_then_close(ws, f"ClientId({big.client_id})", str(MAX_MESSAGE))
    big.abort()


async def test_fragmented_message_over_the_limit_is_refused(client):
    room = await client.create_room(2)
    a = await RawWs.connect(client.relay, client.relay.join_path(room, os.urandom(32)))
    b = await client.join(room)
    await a.first_message()
    await receive(b)
    half = MAX_MESSAGE // 2 + 1
    a.send_frame(0x2, os.urandom(half), fin=False)
    a.send_frame(0x0, os.urandom(half), fin=True)
    opcode, data = await a.recv_frame(timeout=30)
    assert opcode == 0x8 and int.from_bytes(data[:2], "big") == 1009
    await assert_error_then_close(b, "over")
    a.abort()


async def test_a_reader_that_stalls_is_cut_and_memory_stays_bounded(start_relay):
    relay = start_relay("--max-queue-bytes", str(MAX_MESSAGE + 1024 * 1024))
    client = Client(relay)
    try:
        room = await client.create_room(2)
        sender = await client.join(room)
        staller = await RawWs.connect(relay, relay.join_path(room, os.urandom(32)))
        await staller.first_message()
        sender.client_id = (await receive(sender)).to
        # The staller never reads again. Keep sending until the relay gives up on it.
        chunk = routed(sender.client_id, staller.client_id, os.urandom(1024 * 1024))
        reader = asyncio.ensure_future(receive(sender, timeout=60))
        sent = 0
        while not reader.done() and sent < 2048:
            try:
                await sender.send_bytes(chunk)
            except (ConnectionError, aiohttp.ClientError):
                break   # the relay closed the room, sender included
            sent += 1
            await asyncio.sleep(0)
        reply = await reader
        assert isinstance(reply, ErrorText) and "too slowly" in reply.text, reply
        assert sent < 2048
        # The relay is fine afterwards.
        assert len(await client.create_room(2)) == 32
        staller.abort()
    finally:
        await client.close()
