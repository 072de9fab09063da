"""Room creation, joining and the roster message."""

import os
import re

import aiohttp
import pytest

from relay_support import RELAY_ID, HandshakeRefused, RawWs, decode, decode_roster, receive, receive_raw


async def test_create_room_auth_and_party_count(relay, client):
    url = f"{relay.https}/create_room"
    cases = [
        # (path tail, headers, expected status)
        ("3", {}, 401),
        ("3", relay.auth("wrong"), 401),
        ("3", {"Authorization": relay.api_key}, 401),
        ("3", {"Authorization": "Basic " + relay.api_key}, 401),
        ("3", {"Authorization": "Bearer " + relay.api_key + " "}, 401),
        ("0", relay.auth(), 400),
        ("8193", relay.auth(), 400),
        ("65536", relay.auth(), 400),
        ("03", relay.auth(), 400),
        ("-1", relay.auth(), 400),
        ("+3", relay.auth(), 400),
        ("3.0", relay.auth(), 400),
        ("abc", relay.auth(), 400),
        ("99999999999999999999", relay.auth(), 400),
    ]
    for tail, headers, status in cases:
        async with client.session.get(f"{url}/{tail}", headers=headers, ssl=relay.ssl) as r:
            assert r.status == status, (tail, headers, r.status)
            if status == 401:
                assert r.headers.get("WWW-Authenticate") == "Bearer"

    ids = set()
    for n in (1, 2, 8192):
        async with client.session.get(f"{url}/{n}", headers=relay.auth(), ssl=relay.ssl) as r:
            assert r.status == 200
            assert r.headers["Content-Type"].startswith("text/plain")
            body = await r.read()
            assert re.fullmatch(rb"[0-9a-f]{32}", body), body
            ids.add(body)
    assert len(ids) == 3


async def test_three_party_roster_bytes(client):
    room = await client.create_room(3)
    keys = [os.urandom(32) for _ in range(3)]
    parties = [await client.join(room, key) for key in keys]
    raws = [await receive_raw(ws) for ws in parties]
    firsts = [decode(raw) for raw in raws]
    for ws, first in zip(parties, firsts):
        assert first.sender == RELAY_ID
        roster = dict(decode_roster(first.payload))
        assert roster[first.to] == ws.transport_key   # `to` is the party's own connection
        assert sorted(roster.values()) == sorted(keys)
    assert len({first.to for first in firsts}) == 3
    assert len({first.payload for first in firsts}) == 1  # one roster for everyone

    # Byte for byte: 01, FF FF, own id, compact length, then the count and the
    # (id, key) entries in ascending id order.
    entries = sorted(dict(decode_roster(firsts[0].payload)).items())
    payload = b"\x03" + b"".join(cid.to_bytes(2, "little") + key for cid, key in entries)
    assert len(payload) == 103
    for raw, first in zip(raws, firsts):
        assert raw == b"\x01\xff\xff" + first.to.to_bytes(2, "little") + b"\x67" + payload
    for ws in parties:
        await ws.close()


async def test_roster_of_a_large_room_uses_the_long_count(client):
    n = 300
    room = await client.create_room(n)
    parties = [await RawWs.connect(client.relay, client.relay.join_path(room, os.urandom(32)))
               for _ in range(n)]
    first = await parties[-1].first_message()
    assert first.payload[:3] == b"\xfd" + n.to_bytes(2, "little")
    entries = decode_roster(first.payload)
    assert [cid for cid, _ in entries] == list(range(1, n + 1))
    for p in parties:
        p.abort()


async def test_join_refusals(relay, client):
    room = await client.create_room(2)
    key = os.urandom(32)
    good_query = "op=ecdsa_keygen&s=ec&t=2&n=2&v=v1.0.3"
    refusals = [
        # (path, status)
        (f"/join_room/{'0' * 32}/{key.hex()}?{good_query}", 404),                 # unknown room
        (f"/join_room/{room[:31]}/{key.hex()}?{good_query}", 400),                # short room id
        (f"/join_room/{room}x/{key.hex()}?{good_query}", 400),
        (f"/join_room/{room}/{key.hex()[:63]}?{good_query}", 400),               # short key
        (f"/join_room/{room}/{key.hex()}00?{good_query}", 400),
        (f"/join_room/{room}/{'g' * 64}?{good_query}", 400),
        (f"/join_room/{room}/{key.hex()}", 400),                                  # no query
        (f"/join_room/{room}/{key.hex()}?op=ecdsa_keygen&s=ec&t=2&n=2", 400),     # v missing
        (f"/join_room/{room}/{key.hex()}?s=ec&op=ecdsa_keygen&t=2&n=2&v=v1.0.3", 400),  # order
        (f"/join_room/{room}/{key.hex()}?{good_query}&x=1", 400),
        (f"/join_room/{room}/{key.hex()}?op=ecdsa_keygen&s=ec&t=two&n=2&v=v1.0.3", 400),
        (f"/join_room/{room}/{key.hex()}?op=ecdsa_keygen&s=ec&t=2&n=65536&v=v1.0.3", 400),
        (f"/join_room/{room}/{key.hex()}?op=&s=ec&t=2&n=2&v=v1.0.3", 400),
        (f"/join_room/{room}/{key.hex()}?op=a%20b&s=ec&t=2&n=2&v=v1.0.3", 400),
    ]
    for path, status in refusals:
        with pytest.raises(HandshakeRefused) as info:
            await RawWs.connect(relay, path)
        assert info.value.status == status, path

    async with client.session.get(f"{relay.https}{relay.join_path(room, key)}", ssl=relay.ssl) as r:
        assert r.status == 400   # no upgrade

    # t = 0 and n = 65535 are well-formed; the query's n is not the room's size.
    first = await RawWs.connect(relay, f"/join_room/{room}/{key.hex()}?op=ecdsa_sign&s=ec&t=0&n=65535&v=v1.0.3")
    with pytest.raises(HandshakeRefused) as info:   # same key twice in one room
        await RawWs.connect(relay, relay.join_path(room, key))
    assert info.value.status == 409
    second = await RawWs.connect(relay, relay.join_path(room.upper(), os.urandom(32)))
    await first.first_message()
    await second.first_message()
    with pytest.raises(HandshakeRefused) as info:   # full
        await RawWs.connect(relay, relay.join_path(room, os.urandom(32)))
    assert info.value.status == 409
    # aiohttp's client sees the same refusal before the upgrade.
    with pytest.raises(aiohttp.WSServerHandshakeError) as err:
        await client.join(room)
    assert err.value.status == 409
    first.abort()
    second.abort()


async def test_a_party_leaving_before_the_start_frees_its_place(client):
    room = await client.create_room(2)
    quitter_key = os.urandom(32)
    quitter = await client.join(room, quitter_key)
    await quitter.close()
    crasher = await RawWs.connect(client.relay, client.relay.join_path(room, os.urandom(32)))
    crasher.abort()
    # The same key may come back, and the room starts with whoever is there when it fills.
    a = await client.join(room, quitter_key)
    b = await client.join(room)
    for ws in (a, b):
        first = await receive(ws)
        assert sorted(k for _, k in decode_roster(first.payload)) == sorted([quitter_key, b.transport_key])
    await a.close()
    await b.close()


async def test_certificate_names_localhost(relay):
    # The certificate names localhost too: the hostname verifies with the generated CA.
    async with aiohttp.ClientSession() as s:
        async with s.get(f"https://localhost:{relay.port}/create_room/2", headers=relay.auth(), ssl=relay.ssl) as r:
            room = await r.text()
        key = os.urandom(32)
        ws = await s.ws_connect(f"wss://localhost:{relay.port}{relay.join_path(room, key)}", ssl=relay.ssl)
        await ws.close()
