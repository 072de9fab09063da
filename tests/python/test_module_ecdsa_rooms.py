"""PyEcdsa in rooms of the local relay (TLS on loopback, its own CA).

Parties run as concurrent tasks of one event loop and as separate
processes. Every key and signature is checked with python3-ecdsa and
cryptography; derivations against an independent BIP32 implementation
(test_module_ecdsa); the relay's own counters show what reached it.
"""

import asyncio
import hashlib
import importlib
import json
import os
import random
import ssl
import subprocess
import sys
import textwrap
import time
import urllib.request
from pathlib import Path

import base58
import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed
from ecdsa import SECP256k1, VerifyingKey
from ecdsa.ellipticcurve import Point
from ecdsa.util import sigdecode_der

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from test_module_ecdsa import EXTENSION, MODULE_DIR, derive_pub, point_bytes, point_of  # noqa: E402

pytestmark = [
    pytest.mark.skipif(not EXTENSION.is_file(), reason=f"{EXTENSION} not built (set LUMENAR_BUILD_DIR)"),
    pytest.mark.timeout(300),
]

G = SECP256k1.generator
N = SECP256k1.order
P = SECP256k1.curve.p()


class Relay:
    """The local relay with test hooks, ended with this process even if it dies."""

    def __init__(self, base: Path):
        import ctypes
        import signal

        libc = ctypes.CDLL(None, use_errno=True)
        self.log_path = base / "relay.log"
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(HERE.parents[1] / "relay" / "lumenar_relay.py"), "--port", "0",
             "--state-dir", str(base / "state"), "--test-hooks"],
            stdout=subprocess.PIPE, stderr=open(self.log_path, "wb"),
            preexec_fn=lambda: libc.prctl(1, signal.SIGTERM))  # PR_SET_PDEATHSIG
        line = self.proc.stdout.readline()
        assert line, self.log_path.read_text()
        info = json.loads(line)
        self.host, self.api_key, self.ca = info["host"], info["api_key"], info["ca"]
        self.https = f"https://{self.host}"

    def auth(self):
        return {"Authorization": "Bearer " + self.api_key}

    def stop(self) -> int:
        self.proc.terminate()
        try:
            return self.proc.wait(15)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.stdout.close()


@pytest.fixture(scope="module")
def relay(tmp_path_factory):
    proc = Relay(tmp_path_factory.mktemp("ecdsa-relay"))
    saved = os.environ.get("LUMENAR_EXTRA_CA_FILE")
    os.environ["LUMENAR_EXTRA_CA_FILE"] = proc.ca  # the engine's one opt-in for a local CA
    yield proc
    if saved is None:
        os.environ.pop("LUMENAR_EXTRA_CA_FILE", None)
    else:
        os.environ["LUMENAR_EXTRA_CA_FILE"] = saved
    assert proc.stop() == 0, proc.log_path.read_text()


@pytest.fixture(scope="module")
def m(relay):
    sys.path.insert(0, str(MODULE_DIR))
    try:
        yield importlib.import_module("lumenar_wallet_mpc")
    finally:
        sys.path.remove(str(MODULE_DIR))


def relay_stats(relay):
    request = urllib.request.Request(f"{relay.https}/_test/stats", headers=relay.auth())
    context = ssl.create_default_context(cafile=relay.ca)
    with urllib.request.urlopen(request, context=context, timeout=10) as r:
        return json.loads(r.read())


async def eventually(relay, condition, limit=60.0):
    deadline = time.monotonic() + limit
    while True:
        stats = await asyncio.to_thread(relay_stats, relay)
        if condition(stats):
            return stats
        assert time.monotonic() < deadline, f"relay never reached the state: {stats}"
        await asyncio.sleep(0.02)


# ---- independent checks --------------------------------------------------------------------

def parse_share(text: str) -> dict:
    """The fields of a stored share of format 3 (the current generation)."""
    raw = bytes.fromhex(text)
    assert int.from_bytes(raw[:4], "little") == 3
    return dict(secret=int.from_bytes(raw[4:36], "big"), pubkey=raw[36:69], chain=raw[69:101],
                party_id=int.from_bytes(raw[101:103], "little"), t=int.from_bytes(raw[103:105], "little"),
                n=int.from_bytes(raw[105:107], "little"))


def check_key(result):
    full, short = bytes(result.pubkey_uncompressed), bytes(result.pubkey_compressed)
    point = point_of(full)  # refuses a point off the curve
    assert short == point_bytes(point) and full == point_bytes(point, compressed=False)
    return point


def recover(digest: bytes, r: int, s: int, recid: int):
    x = r + (recid >> 1) * N
    y = pow((x * x * x + 7) % P, (P + 1) // 4, P)
    if y & 1 != recid & 1:
        y = P - y
    R = Point(SECP256k1.curve, x, y, N)
    e = int.from_bytes(digest, "big") % N
    return ((R * s + G * ((-e) % N)) * pow(r, -1, N)).to_affine()


def check_signature(pubkey65: bytes, digest: bytes, sig):
    r, s = int.from_bytes(bytes(sig.r), "big"), int.from_bytes(bytes(sig.s), "big")
    der = bytes(sig.der)
    assert 8 <= len(der) <= 72 and sigdecode_der(der, N) == (r, s)
    assert VerifyingKey.from_string(pubkey65, curve=SECP256k1).verify_digest(der, digest, sigdecode=sigdecode_der)
    ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256K1(), pubkey65).verify(
        der, digest, ec.ECDSA(Prehashed(hashes.SHA256())))
    assert 27 <= sig.v <= 30
    assert point_bytes(recover(digest, r, s, sig.v - 27), compressed=False) == pubkey65


# ---- parties ---------------------------------------------------------------------------------------

async def keygen(e, relay, n=3, t=2):
    ids = [e.init_keygen() for _ in range(n)]
    room = await e.create_room(n, relay.api_key)
    results = await asyncio.gather(*[e.keygen(room, n, t, k.keygen_secret, [x.keygen_id for x in ids]) for k in ids])
    return ids, results


async def sign(e, relay, shares, msg_hash, path=()):
    room = await e.create_room(len(shares), relay.api_key)
    return await asyncio.gather(*[e.sign(room, s, msg_hash, list(path)) for s in shares])


@pytest.fixture(scope="module")
def key(m, relay):
    """One 2-of-3 key: the identities and the keygen results, in party order."""
    e = m.PyEcdsa(relay.host)
    return asyncio.run(keygen(e, relay))


def test_keygen_gives_every_party_a_share_of_one_key(m, key):
    ids, results = key
    point = check_key(results[0])
    assert all(bytes(r.pubkey_uncompressed) == bytes(results[0].pubkey_uncompressed) for r in results)
    fields = [parse_share(r.secret_share) for r in results]
    assert sorted(f["party_id"] for f in fields) == [1, 2, 3]
    assert {(f["t"], f["n"], f["chain"], f["pubkey"]) for f in fields} == {(2, 3, fields[0]["chain"], point_bytes(point))}
    # Any two shares interpolate to the key; one alone does not.
    by_id = {f["party_id"]: f["secret"] for f in fields}
    for a, b in [(1, 2), (1, 3), (2, 3)]:
        secret = (by_id[a] * b * pow(b - a, -1, N) + by_id[b] * a * pow(a - b, -1, N)) % N
        assert point_bytes(G * secret) == point_bytes(point)
    e = m.PyEcdsa("unused")
    for k, r in zip(ids, results):
        assert e.export_id(r.secret_share) == k.keygen_id
        full, short = e.derive_pubkey(r.secret_share, [])
        assert bytes(full) == bytes(r.pubkey_uncompressed) and bytes(short) == bytes(r.pubkey_compressed)


def test_every_pair_signs(m, relay, key):
    _, results = key
    e = m.PyEcdsa(relay.host)
    pubkey = bytes(results[0].pubkey_uncompressed)
    messages = [b"", b"pay 1 BTC to bob", os.urandom(1000)]

    async def main():
        for i, (a, b) in enumerate([(0, 1), (1, 2), (2, 0)]):
            data = messages[i]
            for h, digest in [(m.PyMessageHash.sha256(data), hashlib.sha256(data).digest()),
                              (m.PyMessageHash(digest_hex := os.urandom(32).hex()), bytes.fromhex(digest_hex))]:
                sigs = await sign(e, relay, [results[a].secret_share, results[b].secret_share], h)
                assert bytes(sigs[0].r) == bytes(sigs[1].r) and bytes(sigs[0].der) == bytes(sigs[1].der)
                check_signature(pubkey, digest, sigs[0])

    asyncio.run(main())


def test_sign_along_a_derivation_path(m, relay, key):
    """Two processes sign with a child key; the parent checks it against BIP32."""
    _, results = key
    e = m.PyEcdsa(relay.host)
    fields = parse_share(results[0].secret_share)
    path = [0, 7, 2**31 - 1]
    child = point_bytes(derive_pub(point_of(fields["pubkey"]), fields["chain"], path), compressed=False)
    assert bytes(e.derive_pubkey(results[1].secret_share, path)[0]) == child
    digest = hashlib.sha256(b"derived").digest()
    room = asyncio.run(new_room(e, relay, 2))
    sigs = run_parties(relay, [dict(op="sign", room=room, share=r.secret_share, hash=digest.hex(), path=path)
                               for r in (results[0], results[2])])
    assert sigs[0] == sigs[1]
    check_signature(child, digest, Sig(sigs[0]))


def test_signing_sessions_run_concurrently_on_one_object(m, relay, key):
    _, results = key
    e = m.PyEcdsa(relay.host)
    pubkey = bytes(results[0].pubkey_uncompressed)
    digests = [os.urandom(32) for _ in range(4)]

    async def main():
        rooms = [await e.create_room(2, relay.api_key) for _ in digests]
        # Both parties of every session through the one object: a session
        # only ends once both of its parties run, so the calls cannot have
        # been taken one after the other.
        futures = [e.sign(room, results[i].secret_share, m.PyMessageHash(d.hex()), [])
                   for room, d in zip(rooms, digests) for i in (0, 1)]
        return await asyncio.gather(*futures)

    sigs = asyncio.run(main())
    for i, d in enumerate(digests):
        check_signature(pubkey, d, sigs[2 * i])


def test_refresh_keeps_the_key_and_replaces_the_shares(m, relay, key):
    _, results = key
    e = m.PyEcdsa(relay.host)

    async def main():
        room = await e.create_room(3, relay.api_key)
        fresh = await asyncio.gather(*[e.refresh(room, r.secret_share) for r in results])
        digest = os.urandom(32)
        sigs = await sign(e, relay, [fresh[0].secret_share, fresh[2].secret_share], m.PyMessageHash(digest.hex()))
        return fresh, digest, sigs

    fresh, digest, sigs = asyncio.run(main())
    pubkey = bytes(results[0].pubkey_uncompressed)
    for old, new in zip(results, fresh):
        assert bytes(new.pubkey_uncompressed) == pubkey
        assert new.secret_share != old.secret_share
        assert parse_share(new.secret_share)["secret"] != parse_share(old.secret_share)["secret"]
        assert parse_share(new.secret_share)["chain"] == parse_share(old.secret_share)["chain"]
    check_signature(pubkey, digest, sigs[0])


def test_reshare_to_a_new_party(m, relay, key):
    ids, results = key
    e = m.PyEcdsa(relay.host)
    newcomer = e.init_keygen()
    new_set = [ids[0].keygen_id, ids[1].keygen_id, newcomer.keygen_id]

    async def main():
        room = await e.create_room(3, relay.api_key)
        moved = await asyncio.gather(
            e.reshare_remaining_party(room, 2, results[0].secret_share, new_set),
            e.reshare_remaining_party(room, 2, results[1].secret_share, new_set),
            e.reshare_new_party(room, 2, newcomer.keygen_secret, new_set))
        digest = os.urandom(32)
        sigs = await sign(e, relay, [moved[0].secret_share, moved[2].secret_share], m.PyMessageHash(digest.hex()))
        return moved, digest, sigs

    moved, digest, sigs = asyncio.run(main())
    pubkey = bytes(results[0].pubkey_uncompressed)
    assert all(bytes(r.pubkey_uncompressed) == pubkey for r in moved)
    # Resharing gives every party a fresh transport key, and so a new export identifier.
    new_ids = {e.export_id(r.secret_share) for r in moved}
    assert len(new_ids) == 3 and not new_ids & ({k.keygen_id for k in ids} | {newcomer.keygen_id})
    assert parse_share(moved[2].secret_share)["chain"] == parse_share(results[0].secret_share)["chain"]
    check_signature(pubkey, digest, sigs[0])


def test_import_then_export_gives_the_key_back(m, relay):
    e = m.PyEcdsa(relay.host)
    private = random.randrange(1, N)
    parties = [e.init_keygen() for _ in range(3)]
    ids = [p.keygen_id for p in parties]

    async def main():
        room = await e.create_room(3, relay.api_key)
        made = await asyncio.gather(
            e.import_private_key_importer(room, 2, list(private.to_bytes(32, "big")), parties[0].keygen_secret, ids),
            e.import_private_key_recipient(room, 2, parties[1].keygen_secret, ids),
            e.import_private_key_recipient(room, 2, parties[2].keygen_secret, ids))
        digest = os.urandom(32)
        sigs = await sign(e, relay, [made[1].secret_share, made[2].secret_share], m.PyMessageHash(digest.hex()))
        room = await e.create_room(2, relay.api_key)
        target = e.export_id(made[2].secret_share)  # import refreshed the transport keys
        exported = await asyncio.gather(*[e.export_full_private_key(room, r.secret_share, target) for r in made[1:]])
        return made, digest, sigs, exported

    made, digest, sigs, exported = asyncio.run(main())
    pubkey = point_bytes(G * private, compressed=False)
    assert all(bytes(r.pubkey_uncompressed) == pubkey for r in made)
    check_signature(pubkey, digest, sigs[0])
    # An imported key carries a chain code of zeros.
    assert bytes(e.derive_pubkey(made[0].secret_share, [9])[0]) == point_bytes(
        derive_pub(G * private, bytes(32), [9]), compressed=False)
    assert exported[0] is None
    record = base58.b58decode_check(exported[1])
    assert record[:4] == bytes.fromhex("0488ade4") and record[13:45] == bytes(32)
    assert int.from_bytes(record[46:], "big") == private


def test_export_to_one_party(m, relay, key):
    ids, results = key
    e = m.PyEcdsa(relay.host)
    target = e.export_id(results[2].secret_share)

    async def main():
        # Extraction runs with exactly t parties, the target among them.
        room = await e.create_room(3, relay.api_key)
        too_many = await asyncio.gather(*[e.export_full_private_key(room, r.secret_share, target) for r in results],
                                        return_exceptions=True)
        room = await e.create_room(2, relay.api_key)
        exported = await asyncio.gather(*[e.export_full_private_key(room, r.secret_share, target)
                                          for r in (results[0], results[2])])
        return too_many, exported

    too_many, exported = asyncio.run(main())
    assert [(type(x).__name__, str(x)) for x in too_many] == [
        ("KarvoError", "Executor error: Error Kind: Error in MPC Executor, Context: Executor Failed: "
                       "`Expected 2 participants, but received 3`")] * 3
    assert exported[0] is None and isinstance(exported[1], str)
    exported = [None, None, exported[1]]
    record = base58.b58decode_check(exported[2])
    fields = parse_share(results[2].secret_share)
    assert record[:4] == bytes.fromhex("0488ade4") and record[13:45] == fields["chain"] and record[45] == 0
    private = int.from_bytes(record[46:], "big")
    assert point_bytes(G * private, compressed=False) == bytes(results[0].pubkey_uncompressed)
    # The exported key derives the children that the shares derive.
    for path in ([], [3], [1, 2, 3]):
        child = e.derive_private_key_from_xpriv(exported[2], path)
        assert point_bytes(G * int.from_bytes(bytes(child), "big"), compressed=False) == bytes(
            e.derive_pubkey(results[0].secret_share, path)[0])


# ---- parties in separate processes ------------------------------------------------------------------

PARTY = r"""
import asyncio, json, sys
import lumenar_wallet_mpc as m
job = json.loads(sys.argv[1])
e = m.PyEcdsa(job["host"])
async def main():
    if job["op"] == "keygen":
        r = await e.keygen(job["room"], job["n"], job["t"], bytes.fromhex(job["secret"]), job["ids"])
        return {"pubkey": bytes(r.pubkey_uncompressed).hex(), "share": r.secret_share}
    s = await e.sign(job["room"], job["share"], m.PyMessageHash(job["hash"]), job["path"])
    return {"r": bytes(s.r).hex(), "s": bytes(s.s).hex(), "v": s.v, "der": bytes(s.der).hex()}
print(json.dumps(asyncio.run(main())))
"""


class Sig:
    """A signature as a party process reported it."""

    def __init__(self, fields):
        self.r, self.s, self.v = bytes.fromhex(fields["r"]), bytes.fromhex(fields["s"]), fields["v"]
        self.der = bytes.fromhex(fields["der"])


def run_parties(relay, jobs, script=PARTY):
    """Each job in its own interpreter running script; their JSON answers in job order."""
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR), LUMENAR_EXTRA_CA_FILE=relay.ca)
    procs = [subprocess.Popen(["/usr/bin/python3", "-c", script, json.dumps(dict(job, host=relay.host))], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/") for job in jobs]
    try:
        done = [p.communicate(timeout=240) for p in procs]
    finally:
        for p in procs:  # a party left waiting for a failed one
            if p.poll() is None:
                p.kill()
                p.wait()
    for p, (stdout, stderr) in zip(procs, done):
        assert p.returncode == 0, stderr
    return [json.loads(stdout) for stdout, _ in done]


async def new_room(e, relay, n):
    return await e.create_room(n, relay.api_key)


def test_parties_as_separate_processes(m, relay):
    e = m.PyEcdsa(relay.host)
    parties = [e.init_keygen() for _ in range(3)]
    ids = [p.keygen_id for p in parties]
    room = asyncio.run(new_room(e, relay, 3))
    keys = run_parties(relay, [dict(op="keygen", room=room, n=3, t=2, secret=p.keygen_secret_hex(), ids=ids)
                               for p in parties])
    pubkey = bytes.fromhex(keys[0]["pubkey"])
    assert all(k["pubkey"] == keys[0]["pubkey"] for k in keys)
    point_of(pubkey)

    digest = hashlib.sha256(b"from two processes").digest()
    room = asyncio.run(new_room(e, relay, 2))
    sigs = run_parties(relay, [dict(op="sign", room=room, share=k["share"], hash=digest.hex(), path=[])
                               for k in (keys[0], keys[2])])

    check_signature(pubkey, digest, Sig(sigs[0]))


# ---- cancellation, closed loops, exit ---------------------------------------------------------------

def test_cancelled_party_does_not_disturb_the_session(m, relay):
    """Cancelled after its engine call, a party's session still runs to its end."""
    e = m.PyEcdsa(relay.host)
    ids = [e.init_keygen() for _ in range(3)]
    all_ids = [k.keygen_id for k in ids]

    async def main():
        room = await e.create_room(3, relay.api_key)
        # Quiet relay first, so its counters speak of this room only.
        before = await eventually(relay, lambda s: s["connections"] == 0)
        mine = e.keygen(room, 3, 2, ids[0].keygen_secret, all_ids)
        second = e.keygen(room, 3, 2, ids[1].keygen_secret, all_ids)
        # Both have joined: this party's engine call was made. The room waits for the third.
        await eventually(relay, lambda s: s["connections"] == 2)
        assert mine.cancel()
        with pytest.raises(asyncio.CancelledError):
            await mine
        third = e.keygen(room, 3, 2, ids[2].keygen_secret, all_ids)
        done = await asyncio.gather(second, third)
        # Every connection of the room, the cancelled party's included, closes
        # normally and the room goes.
        await eventually(relay, lambda s: s["connections"] == 0 and s["rooms"] == before["rooms"] - 1)
        return done

    done = asyncio.run(main())
    assert bytes(done[0].pubkey_uncompressed) == bytes(done[1].pubkey_uncompressed)
    check_key(done[0])


def test_awaitable_never_awaited_still_runs(m, relay):
    e = m.PyEcdsa(relay.host)

    async def main():
        before = await asyncio.to_thread(relay_stats, relay)
        e.create_room(2, relay.api_key)
        await eventually(relay, lambda s: s["create_room_requests"] == before["create_room_requests"] + 1)

    asyncio.run(main())


def run_child(relay, code):
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR), LUMENAR_EXTRA_CA_FILE=relay.ca)
    return subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=240, cwd="/")


def test_late_result_after_the_loop_closed(relay):
    # Party 1 starts in a loop that is closed before the session can finish;
    # party 2 then completes it in a second loop. Party 1's late result finds
    # its loop closed: reported on stderr, nothing else happens.
    r = run_child(relay, f"""
        import asyncio, time, lumenar_wallet_mpc as m
        e = m.PyEcdsa({relay.host!r})
        ids = [e.init_keygen() for _ in range(2)]
        async def new_room():
            return await e.create_room(2, {relay.api_key!r})
        room = asyncio.run(new_room())
        loop = asyncio.new_event_loop()
        async def first():
            return e.keygen(room, 2, 2, ids[0].keygen_secret, [k.keygen_id for k in ids])
        orphan = loop.run_until_complete(first())
        loop.close()
        async def second_party():
            return await e.keygen(room, 2, 2, ids[1].keygen_secret, [k.keygen_id for k in ids])
        second = asyncio.run(second_party())
        time.sleep(1)
        print(len(second.pubkey_compressed), "pending" if not orphan.done() else "done")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["33", "pending"]
    assert "Event loop is closed" in r.stderr


@pytest.mark.parametrize("wait", [0.0, 0.05, 0.3])
def test_exit_in_the_middle_of_sessions(m, relay, wait):
    r = run_child(relay, f"""
        import asyncio, lumenar_wallet_mpc as m
        e = m.PyEcdsa({relay.host!r})
        ids = [e.init_keygen() for _ in range(3)]
        async def main():
            room = await e.create_room(3, {relay.api_key!r})
            futures = [e.keygen(room, 3, 2, k.keygen_secret, [x.keygen_id for x in ids]) for k in ids]
            await asyncio.sleep({wait})
            return futures
        asyncio.run(main())
        print("exiting")
    """)
    assert (r.returncode, r.stdout, r.stderr) == (0, "exiting\n", "")
    # The relay is unharmed: a new key still comes out.
    ids, results = asyncio.run(keygen(m.PyEcdsa(relay.host), relay, n=2, t=2))
    check_key(results[0])


def test_example_program(relay):
    example = HERE.parents[1] / "examples" / "ecdsa_2of3.py"
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR), LUMENAR_RELAY_HOST=relay.host, LUMENAR_API_KEY=relay.api_key)
    env.pop("LUMENAR_EXTRA_CA_FILE", None)
    r = subprocess.run(["/usr/bin/python3", str(example), "--ca-file", relay.ca, "--message", "hello"], env=env,
                       capture_output=True, text=True, timeout=240, cwd="/")
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    assert lines[-1] == "python3-ecdsa: the signature verifies under the group public key"
    assert lines[3] == f"message 'hello', SHA-256 {hashlib.sha256(b'hello').hexdigest()}"
    # Without a relay it says what is missing.
    env.pop("LUMENAR_RELAY_HOST")
    r = subprocess.run(["/usr/bin/python3", str(example)], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "relay host" in r.stderr
