"""The relay process: state directory and TLS, limits, expiry, test hooks, stopping."""

import asyncio
import base64
import os
import re
import ssl
import stat
from pathlib import Path

import aiohttp
import pytest
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec

from relay_support import Client, HandshakeRefused, RawWs, assert_error_then_close, join_room_of


def test_state_dir_is_made_once_and_reused(start_relay, tmp_path):
    state = tmp_path / "state"
    first = start_relay(state_dir=state)
    assert set(first.info) == {"host", "api_key", "ca"}
    assert re.fullmatch(r"127\.0\.0\.1:\d+", first.host)
    assert Path(first.ca).is_absolute() and Path(first.ca).parent == state
    ca_pem = Path(first.ca).read_bytes()
    assert first.stop() == 0
    assert first.stdout_rest == b""  # exactly one line on stdout

    second = start_relay(state_dir=state)
    assert second.api_key == first.api_key
    assert Path(second.ca).read_bytes() == ca_pem
    assert second.port != 0
    # Private keys and the API key are for the owner only.
    for name in ("api_key", "ca-key.pem", "server-key.pem"):
        assert stat.S_IMODE((state / name).stat().st_mode) == 0o600, name

    # The CA is a CA, the server certificate names both local addresses.
    ca = x509.load_pem_x509_certificate(ca_pem)
    assert ca.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
    server = x509.load_pem_x509_certificate((state / "server.pem").read_bytes())
    san = server.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert "localhost" in san.get_values_for_type(x509.DNSName)
    assert "127.0.0.1" in {str(ip) for ip in san.get_values_for_type(x509.IPAddress)}
    ca.public_key().verify(server.signature, server.tbs_certificate_bytes,
                           ec.ECDSA(server.signature_hash_algorithm))

    third = start_relay("--api-key", "given-key", state_dir=state)
    assert third.api_key == "given-key"
    assert (state / "api_key").read_text().strip() == first.api_key


async def test_tls_is_real(relay):
    async with aiohttp.ClientSession() as s:
        # Without the generated CA the certificate is not trusted.
        with pytest.raises(aiohttp.ClientConnectorCertificateError):
            await s.get(f"{relay.https}/create_room/2", headers=relay.auth(), ssl=ssl.create_default_context())
        # Plain HTTP on the TLS port gets no room.
        with pytest.raises(aiohttp.ClientError):
            async with s.get(f"http://{relay.host}/create_room/2", headers=relay.auth()) as r:
                assert r.status != 200


async def test_room_and_connection_limits(start_relay):
    relay = start_relay("--max-rooms", "2", "--max-connections", "2")
    client = Client(relay)
    try:
        big = await client.create_room(3)
        await client.create_room(1)
        async with client.session.get(f"{relay.https}/create_room/1", headers=relay.auth(), ssl=relay.ssl) as r:
            assert r.status == 503
        a = await RawWs.connect(relay, relay.join_path(big, os.urandom(32)))
        b = await RawWs.connect(relay, relay.join_path(big, os.urandom(32)))
        with pytest.raises(HandshakeRefused) as info:
            await RawWs.connect(relay, relay.join_path(big, os.urandom(32)))
        assert info.value.status == 503
        a.abort()
        b.abort()
    finally:
        await client.close()


async def test_rooms_that_never_fill_expire_and_idle_rooms_close(start_relay):
    relay = start_relay("--room-expiry", "1", "--idle-timeout", "1", "--test-hooks")
    client = Client(relay)
    try:
        room = await client.create_room(3)
        lonely = await client.join(room)
        await assert_error_then_close(lonely, "expired", "3 parties")
        with pytest.raises(aiohttp.WSServerHandshakeError) as err:
            await client.join(room)
        assert err.value.status == 404

        never_joined = await client.create_room(2)
        for _ in range(200):
            await asyncio.sleep(0.1)
            async with client.session.get(f"{relay.https}/_test/stats", headers=relay.auth(),
                                          ssl=relay.ssl) as r:
                if (await r.json())["rooms"] == 0:
                    break
        else:
            raise AssertionError("a room nobody joined did not expire")
        with pytest.raises(aiohttp.WSServerHandshakeError) as err:
            await client.join(never_joined)
        assert err.value.status == 404

        # A started room in which nothing moves is closed too.
        room = await client.create_room(2)
        a, b = await join_room_of(client, room, 2)
        for ws in (a, b):
            await assert_error_then_close(ws, "idle")
    finally:
        await client.close()


async def test_test_hooks(start_relay):
    relay = start_relay("--test-hooks")
    client = Client(relay)
    s = client.session
    url = f"{relay.https}/create_room/3"

    async def stats():
        async with s.get(f"{relay.https}/_test/stats", headers=relay.auth(), ssl=relay.ssl) as r:
            assert r.status == 200
            return await r.json()

    async def post_script(entries, headers=None):
        async with s.post(f"{relay.https}/_test/create_script", json=entries,
                          headers=relay.auth() if headers is None else headers, ssl=relay.ssl) as r:
            return r.status

    try:
        # Every hook wants the key.
        assert await post_script([], headers={}) == 401
        for method, path in (("GET", "stats"), ("POST", "reset")):
            async with s.request(method, f"{relay.https}/_test/{path}", ssl=relay.ssl) as r:
                assert r.status == 401
        # Bad scripts are refused whole.
        for bad in ({"status": 200}, [{"status": 99}], [{"status": "200"}], [{"body": "x"}],
                    [{"status": 200, "delay": -1}], [{"status": 200, "extra": 1}],
                    [{"status": 200, "body": "x", "body_base64": "eA=="}],
                    [{"status": 200, "content_type": "text/plain\r\nX: y"}]):
            assert await post_script(bad) == 400, bad

        mixed = "0123456789ABCDEF0123456789abcdef"
        raw = b"0" * 31 + b"\xff"
        assert await post_script([
            {"status": 503, "body": "busy"},
            {"status": 200, "body": mixed, "content_type": "text/plain; charset=utf-16le"},
            {"status": 200, "body_base64": base64.b64encode(raw).decode()},
            {"status": 204, "body": ""},
            {"status": 200, "body": "x", "content_type": None},
            {"status": 200, "body": "late", "delay": 5},
        ]) == 200
        replies = []
        for _ in range(5):
            # Canned replies are served whatever the key: they stand in for the whole server.
            async with s.get(url, ssl=relay.ssl) as r:
                replies.append((r.status, r.headers.get("Content-Type"), await r.read()))
        assert replies == [
            (503, "text/plain", b"busy"),
            (200, "text/plain; charset=utf-16le", mixed.encode("utf-16-le")),
            (200, "text/plain", raw),
            (204, "text/plain", b""),
            (200, None, b"x"),
        ]
        with pytest.raises(asyncio.TimeoutError):   # the delayed reply outlasts a short client limit
            async with s.get(url, ssl=relay.ssl, timeout=aiohttp.ClientTimeout(total=0.5)) as r:
                await r.read()
        # The script is used up: normal behaviour again.
        async with s.get(url, ssl=relay.ssl) as r:
            assert r.status == 401
        room = await client.create_room(3)
        ws = await client.join(room)
        assert await stats() == {"create_room_requests": 8, "rooms": 1, "connections": 1}
        await ws.close()

        # Reset clears the counter and the script.
        assert await post_script([{"status": 500, "body": "no"}]) == 200
        async with s.post(f"{relay.https}/_test/reset", headers=relay.auth(), ssl=relay.ssl) as r:
            assert r.status == 200
        assert len(await client.create_room(2)) == 32
        st = await stats()
        assert st["create_room_requests"] == 1

        # Closing a room ends it for every member as a failure does; a closed room stays closed.
        async def close_room(room_id: str) -> dict:
            async with s.post(f"{relay.https}/_test/close_room", data=room_id, headers=relay.auth(),
                              ssl=relay.ssl) as r:
                assert r.status == 200
                return await r.json()

        room = await client.create_room(2)
        members = await join_room_of(client, room, 2)
        assert await close_room(room.upper()) == {"closed": True}
        for ws in members:
            await assert_error_then_close(ws, "Closed by a test hook; the room is closed")
        assert await close_room(room) == {"closed": False}
    finally:
        await client.close()


async def test_hooks_are_absent_unless_asked_for(start_relay):
    relay = start_relay()
    async with aiohttp.ClientSession() as s:
        for method, path in (("GET", "stats"), ("POST", "reset"), ("POST", "create_script"), ("POST", "close_room")):
            async with s.request(method, f"{relay.https}/_test/{path}", headers=relay.auth(), ssl=relay.ssl) as r:
                assert r.status in (404, 405)


async def test_sigterm_closes_rooms_and_exits_cleanly(start_relay):
    relay = start_relay()
    client = Client(relay)
    try:
        room = await client.create_room(2)
        a, b = await join_room_of(client, room, 2)
        waiting = await client.join(await client.create_room(2))
        stopping = asyncio.get_running_loop().run_in_executor(None, relay.stop)
        for ws in (a, b, waiting):
            await assert_error_then_close(ws, "shutting down")
        assert await stopping == 0
    finally:
        await client.close()
