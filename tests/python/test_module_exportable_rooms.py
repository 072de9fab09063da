"""PyExportableEd25519 in rooms of the local relay (TLS on loopback, its own CA).

The key is sampled and dealt by tools/exportable_dealer (the sampling side,
which the module does not have), run beside the module's parties. Every
signature is checked with PyNaCl under the seed's RFC 8032 public key, which
must also be the key every party reports; every export must give back the
dealt or imported seed. Parties run as tasks of one event loop and as
separate processes. Errors are tables naming the exact texts.
"""

import asyncio
import itertools
import json
import os
import subprocess
import sys
import threading
from pathlib import Path

import nacl.exceptions
import nacl.signing
import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from probe_support import needs, probe_path  # noqa: E402
from test_module_ecdsa import EXTENSION, OOR, outcome  # noqa: E402
from test_module_ecdsa_rooms import m, relay, run_parties  # noqa: E402,F401  (fixtures)

DEALER = probe_path("exportable_dealer")

pytestmark = [
    pytest.mark.skipif(not EXTENSION.is_file(), reason=f"{EXTENSION} not built (set LUMENAR_BUILD_DIR)"),
    needs(DEALER),
    pytest.mark.timeout(300),
]

RFC8032_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
RFC8032_PUBLIC = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
ROOM = "0123456789abcdef" * 2
SECRET = list(range(32))
MPC8 = "MPC error -8: Error Kind: Error in MPC Executor, Context: "


def public_key_of(seed: bytes) -> bytes:
    return bytes(nacl.signing.SigningKey(seed).verify_key)


def verifies(key: bytes, message: bytes, signature: bytes) -> bool:
    try:
        nacl.signing.VerifyKey(key).verify(message, signature)
        return True
    except nacl.exceptions.BadSignatureError:
        return False


class Dealer:
    """tools/exportable_dealer, one process for the module's tests: one room per request."""

    def __init__(self, relay):
        self.relay = relay
        self.proc = subprocess.Popen([str(DEALER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1, env=dict(os.environ, LUMENAR_EXTRA_CA_FILE=relay.ca))
        self.lock = threading.Lock()

    def request(self, words):
        with self.lock:
            self.proc.stdin.write(" ".join(words) + "\n")
            return self.proc.stdout.readline().rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0


@pytest.fixture(scope="module")
def dealer(relay):
    d = Dealer(relay)
    yield d
    d.close()


async def deal(dealer, room, n, t, person, receiver_ids, version=None):
    """The dealer's run: (seed, public key, its own share) or ("ERR", text)."""
    words = [dealer.relay.host, room, str(n), str(t), bytes(person.keygen_secret).hex(), ",".join(receiver_ids)]
    answer = await asyncio.get_running_loop().run_in_executor(None, dealer.request, words + ([version] if version else []))
    if answer.startswith("ERR "):
        return "ERR", answer[4:]
    seed, key, share = answer.split(" ")
    return bytes.fromhex(seed), bytes.fromhex(key), share


async def received_key(m, relay, dealer, n, t):
    """A key dealt to n - 1 module parties; the dealer's share last. (e, people, seed, shares)"""
    e = m.PyExportableEd25519(relay.host)
    people = [e.init_keygen() for _ in range(n)]
    ids = [p.keygen_id for p in people]
    room = await e.create_room(n, relay.api_key)
    dealt, *received = await asyncio.gather(
        deal(dealer, room, n, t, people[-1], ids[:-1]),
        *(e.receive_key(room, n, t, p.keygen_secret, ids) for p in people[:-1]))
    seed, dealer_key, dealer_share = dealt
    assert dealer_key == public_key_of(seed)
    for r in received:
        assert bytes(r.pubkey) == dealer_key
        assert bytes(e.derive_pubkey(r.secret_share, [])) == dealer_key
    return e, people, seed, [r.secret_share for r in received] + [dealer_share]


async def sign(e, relay, shares, message, path=()):
    room = await e.create_room(len(shares), relay.api_key)
    return await asyncio.gather(*(e.sign(room, s, message, list(path)) for s in shares))


async def export(e, relay, shares, target):
    room = await e.create_room(len(shares), relay.api_key)
    return await asyncio.gather(*(e.export_full_private_key(room, s, target) for s in shares),
                                return_exceptions=True)


@pytest.mark.parametrize("n,t", [(3, 2), (5, 3)])
def test_received_key_signs_with_every_signer_set_and_exports_the_dealt_seed(m, relay, dealer, n, t):
    async def main():
        e, people, seed, shares = await received_key(m, relay, dealer, n, t)
        key = public_key_of(seed)
        for signers in itertools.combinations(range(n), t):
            message = b"exportable " + bytes(signers)
            sigs = await sign(e, relay, [shares[i] for i in signers], message)
            assert all(s == sigs[0] for s in sigs) and len(sigs[0]) == 64
            assert verifies(key, message, bytes(sigs[0]))
        # The path is accepted and ignored; an empty message signs.
        sigs = await sign(e, relay, shares[:t], b"", path=[1, 2])
        assert verifies(key, b"", bytes(sigs[0]))

        # Export to party 1: with a threshold of holders, then with all.
        target = e.export_id(shares[0])
        assert target == people[0].keygen_id
        for holders in (shares[:t], shares):
            got = await export(e, relay, holders, target)
            assert got[0] == seed.hex() + key.hex()
            assert all(g is None for g in got[1:])

    asyncio.run(main())


def test_refresh_then_sign_and_export(m, relay, dealer):
    async def main():
        e, people, seed, shares = await received_key(m, relay, dealer, 3, 2)
        room = await e.create_room(3, relay.api_key)
        fresh = await asyncio.gather(*(e.refresh(room, s) for s in shares))
        key = public_key_of(seed)
        assert all(bytes(f.pubkey) == key for f in fresh)
        new = [f.secret_share for f in fresh]
        assert set(new).isdisjoint(shares)
        assert all(e.export_id(a) != e.export_id(b) for a, b in zip(new, shares))
        sigs = await sign(e, relay, [new[0], new[2]], b"after refresh")
        assert verifies(key, b"after refresh", bytes(sigs[0]))
        got = await export(e, relay, [new[1], new[2]], e.export_id(new[2]))
        assert got == [None, seed.hex() + key.hex()]

    asyncio.run(main())


def test_import_of_an_rfc8032_seed_then_sign_and_export(m, relay):
    async def main():
        e = m.PyExportableEd25519(relay.host)
        people = [e.init_keygen() for _ in range(3)]
        ids = [p.keygen_id for p in people]
        room = await e.create_room(3, relay.api_key)
        results = await asyncio.gather(
            e.import_private_key_recipient(room, 2, people[0].keygen_secret, ids),
            e.import_private_key_importer(room, 2, RFC8032_SEED, True, people[1].keygen_secret, ids),
            e.import_private_key_recipient(room, 2, people[2].keygen_secret, ids))
        assert all(bytes(r.pubkey) == RFC8032_PUBLIC for r in results)
        shares = [r.secret_share for r in results]
        sigs = await sign(e, relay, [shares[0], shares[2]], b"abc")
        assert verifies(RFC8032_PUBLIC, b"abc", bytes(sigs[0]))
        got = await export(e, relay, [shares[0], shares[2]], e.export_id(shares[2]))
        assert got == [None, RFC8032_SEED.hex() + RFC8032_PUBLIC.hex()]

    asyncio.run(main())


def test_failures_in_the_room(m, relay, dealer):
    async def main():
        e, people, seed, shares = await received_key(m, relay, dealer, 3, 2)

        # A tampered share at the export: the target fails, never returns a wrong seed.
        raw = bytearray(bytes.fromhex(shares[1]))
        raw[32] ^= 1  # the last byte of the secp256k1 share of the masked seed
        got = await export(e, relay, [shares[0], raw.hex()], people[0].keygen_id)
        assert isinstance(got[0], RuntimeError)
        assert str(got[0]) == ("karvo_exportable_ed25519_export_full_private_key failed: " + MPC8 +
                               "Executor Failed: `Reconstruction failed - shares mismatch to the public key.`")
        assert got[1] is None

        # The target holds a share but is not in the room: every party stops alike.
        got = await export(e, relay, shares[:2], people[2].keygen_id)
        for g in got:
            assert isinstance(g, RuntimeError) and "doesn't exist in the party list" in str(g)

        # A stranger in the signing room: nobody signs.
        other = await received_key(m, relay, dealer, 2, 2)
        room = await e.create_room(3, relay.api_key)
        got = await asyncio.gather(*(e.sign(room, s, b"x", []) for s in (shares[0], shares[1], other[3][0])),
                                   return_exceptions=True)
        assert all(isinstance(g, RuntimeError) and str(g).startswith("karvo_exportable_ed25519_sign failed: MPC error -8")
                   for g in got)

        # A dealer at v1.1.0: no handler is registered at or below it.
        fresh = [e.init_keygen() for _ in range(3)]
        ids = [p.keygen_id for p in fresh]
        room = await e.create_room(3, relay.api_key)
        dealt, *received = await asyncio.gather(
            deal(dealer, room, 3, 2, fresh[2], ids[:2], version="v1.1.0"),
            *(e.receive_key(room, 3, 2, p.keygen_secret, ids) for p in fresh[:2]), return_exceptions=True)
        assert dealt[0] == "ERR" and dealt[1] == "Received an unexpected version: v1.1.0"
        for r in received:
            assert str(r) == "karvo_exportable_ed25519_receive_key failed: " + MPC8 + \
                "Received an unexpected version: v1.1.0"

    asyncio.run(main())


# ---- parties as separate processes ------------------------------------------------------------

PARTY = r"""
import asyncio, json, sys
import lumenar_wallet_mpc as m
job = json.loads(sys.argv[1])
e = m.PyExportableEd25519(job["host"])
async def main():
    if job["op"] == "receive":
        r = await e.receive_key(job["room"], job["n"], job["t"], bytes.fromhex(job["secret"]), job["ids"])
        return {"pubkey": bytes(r.pubkey).hex(), "share": r.secret_share}
    if job["op"] == "sign":
        return {"sig": bytes(await e.sign(job["room"], job["share"], bytes.fromhex(job["message"]), [])).hex()}
    return {"key": await e.export_full_private_key(job["room"], job["share"], job["to"])}
print(json.dumps(asyncio.run(main())))
"""


async def new_room(e, relay, n):
    return await e.create_room(n, relay.api_key)


def test_parties_as_separate_processes(m, relay, dealer):
    e = m.PyExportableEd25519(relay.host)
    people = [e.init_keygen() for _ in range(3)]
    ids = [p.keygen_id for p in people]

    async def receive():
        room = await e.create_room(3, relay.api_key)
        jobs = [dict(op="receive", room=room, n=3, t=2, secret=bytes(p.keygen_secret).hex(), ids=ids)
                for p in people[:2]]
        loop = asyncio.get_running_loop()
        parties = loop.run_in_executor(None, run_parties, relay, jobs, PARTY)
        return await asyncio.gather(deal(dealer, room, 3, 2, people[2], ids[:2]), parties)

    (seed, key, dealer_share), received = asyncio.run(receive())
    assert all(bytes.fromhex(r["pubkey"]) == key == public_key_of(seed) for r in received)
    shares = [r["share"] for r in received] + [dealer_share]

    room = asyncio.run(new_room(e, relay, 2))
    sigs = run_parties(relay, [dict(op="sign", room=room, share=s, message=b"procs".hex()) for s in shares[1:]],
                       PARTY)
    assert sigs[0] == sigs[1] and verifies(key, b"procs", bytes.fromhex(sigs[0]["sig"]))

    room = asyncio.run(new_room(e, relay, 2))
    got = run_parties(relay, [dict(op="export", room=room, share=s, to=ids[0]) for s in shares[:2]], PARTY)
    assert got == [{"key": seed.hex() + key.hex()}, {"key": None}]


# ---- argument checks and the engine's refusals, without a room ----------------------------------

def call(e, method, **kwargs):
    return getattr(e, method)(**kwargs)


def good(method):
    return {
        "receive_key": dict(room_uuid=ROOM, n=3, t=2, keygen_secret=SECRET, keygen_ids=["x"]),
        "sign": dict(room_uuid=ROOM, secret_share="s", message=b"m", _derivation_path=[]),
        "refresh": dict(room_uuid=ROOM, secret_share="s"),
        "export_full_private_key": dict(room_uuid=ROOM, secret_share="s", export_to="x"),
        "import_private_key_recipient": dict(room_uuid=ROOM, threshold=2, keygen_secret=SECRET, keygen_ids=["x"]),
        "import_private_key_importer": dict(room_uuid=ROOM, threshold=2, private_key=SECRET, _is_raw=False,
                                            keygen_secret=SECRET, keygen_ids=["x"]),
    }[method]


def sync_prefix(function, code, kind):
    return f"karvo_exportable_ed25519_{function} failed (sync): MPC error {code}: Error Kind: {kind}"


# (method, changed arguments, exception, exact text or its start when it ends with "…")
AWAIT_ERRORS = [
    ("receive_key", dict(n=0, t=0, keygen_secret=[]), "ValueError", "n must be > 0"),
    ("receive_key", dict(t=0), "ValueError", "t must be > 0"),
    ("receive_key", dict(keygen_secret=[1]), "ValueError", "keygen_secret must be 32 bytes"),
    ("import_private_key_importer", dict(private_key=[1], keygen_secret=[1]), "ValueError",
     "keygen_secret must be 32 bytes"),
    ("import_private_key_importer", dict(private_key=[1]), "ValueError", "private_key must be 32 bytes"),
    ("import_private_key_recipient", dict(keygen_secret=[]), "ValueError", "keygen_secret must be 32 bytes"),
    ("refresh", dict(room_uuid="nope"), "RuntimeError", sync_prefix("refresh", -1, "Invalid UUID") + "…"),
    ("import_private_key_recipient", dict(threshold=0), "RuntimeError",
     sync_prefix("import_private_key_recipient", -6, "Invalid number of parties") + "…"),
    ("import_private_key_importer", dict(threshold=0), "RuntimeError",
     sync_prefix("import_private_key_importer", -6, "Invalid number of parties") + "…"),
    ("receive_key", dict(keygen_ids=["not base58 0OIl"]), "RuntimeError",
     sync_prefix("receive_key", -10, "Invalid keygenId") + "…"),
    ("sign", dict(secret_share="zz"), "RuntimeError", sync_prefix("sign", -3, "Invalid secret Share") + "…"),
    ("export_full_private_key", dict(), "RuntimeError",
     sync_prefix("export_full_private_key", -3, "Invalid secret Share") + "…"),
]


def test_checks_and_refusals_at_the_await(m, relay):
    e = m.PyExportableEd25519(relay.host)

    async def main():
        for method, changes, kind, text in AWAIT_ERRORS:
            got = await outcome(call(e, method, **dict(good(method), **changes)))
            assert got[0] == kind, (method, changes, got)
            if text.endswith("…"):
                assert got[1].startswith(text[:-1]), (method, changes, got)
            else:
                assert got[1] == text, (method, changes, got)

        # t above n: refused by the engine before any room, through the callback.
        people = [e.init_keygen() for _ in range(2)]
        got = await outcome(e.receive_key(ROOM, 2, 3, people[0].keygen_secret, [people[1].keygen_id]))
        assert got == ("RuntimeError", "karvo_exportable_ed25519_receive_key failed: " + MPC8 +
                       "Executor Failed: `Threshold 3 is greater than the number of parties 2`")

    asyncio.run(main())


def test_argument_types_and_the_local_methods(m, relay):
    e = m.PyExportableEd25519(relay.host)
    with pytest.raises(TypeError):
        e.sign(ROOM, "s", b"m", "12")  # a str is no path, even an ignored one
    with pytest.raises(TypeError):
        e.import_private_key_importer(ROOM, 2, SECRET, 1, SECRET, ["x"])  # _is_raw takes a bool only
    with pytest.raises(OverflowError, match=OOR):
        e.receive_key(ROOM, 65536, 2, SECRET, ["x"])
    with pytest.raises(TypeError):
        e.receive_key(ROOM, 3, 2, "secret", ["x"])
    with pytest.raises(RuntimeError) as r:
        e.derive_pubkey("zz", [1])
    assert str(r.value).startswith("get_pubkey failed: MPC error -3: Error Kind: Invalid secret Share, Context: ")
    with pytest.raises(RuntimeError) as r:
        e.export_id("")
    assert str(r.value).startswith("export_id failed: MPC error -3: ")

    async def bad_host():
        return await outcome(m.PyExportableEd25519("bad host").create_room(2, "k"))
    kind, text = asyncio.run(bad_host())
    assert kind == "RuntimeError" and text.startswith("create_room failed: "), text

    docs = {name: getattr(m.PyExportableEd25519, name).__doc__ for name in dir(m.PyExportableEd25519)
            if not name.startswith("_")}
    assert docs["sign"].endswith("_derivation_path: accepted for API compatibility, ignored (no derivation support)")
    assert docs["import_private_key_importer"].endswith(
        "_is_raw: accepted for API compatibility (ExportableEd25519 always uses raw/hex encoding)")
    assert m.PyExportableEd25519.__text_signature__ == "(host_url)"
