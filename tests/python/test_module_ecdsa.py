"""PyEcdsa without a relay: its surface, argument conversion, its own checks,
the engine's argument errors, the local methods against an independent
secp256k1 / BIP32 implementation, and what cancelling does.

Key shares for the local methods are written here from the stored format
(format 3: u32 LE 3, secret, compressed key, chain code, party id, t, n,
transport secret, party map), so nothing depends on a room.
"""

import asyncio
import hashlib
import hmac
import importlib
import inspect
import os
import random
import struct
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import base58
import pytest
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from ecdsa import SECP256k1, VerifyingKey

BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
MODULE_DIR = BUILD_DIR / "src" / "module"
EXTENSION = MODULE_DIR / "lumenar_wallet_mpc.abi3.so"

pytestmark = [
    pytest.mark.skipif(not EXTENSION.is_file(), reason=f"{EXTENSION} not built (set LUMENAR_BUILD_DIR)"),
    pytest.mark.timeout(120),
]

G = SECP256k1.generator
N = SECP256k1.order
OOR = "out of range integral type conversion attempted"
NO_HOST = "127.0.0.1:9"  # nothing listens there: runs that get as far as the network fail fast
ROOM = "0123456789abcdef" * 2


@pytest.fixture(scope="module")
def m():
    sys.path.insert(0, str(MODULE_DIR))
    try:
        yield importlib.import_module("lumenar_wallet_mpc")
    finally:
        sys.path.remove(str(MODULE_DIR))


@pytest.fixture(scope="module")
def ecdsa(m):
    return m.PyEcdsa(NO_HOST)


def run(coro):
    return asyncio.run(coro)


async def outcome(future):
    """(exception type name, text) or ("ok", value) of an awaited Future."""
    try:
        return "ok", await future
    except Exception as e:  # noqa: BLE001
        return type(e).__name__, str(e)


# ---- independent secp256k1 / BIP32 ------------------------------------------------

def point_bytes(P, compressed=True):
    x, y = P.x(), P.y()
    if compressed:
        return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")
    return b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


def point_of(sec1: bytes):
    return VerifyingKey.from_string(sec1, curve=SECP256k1).pubkey.point


def ckd_pub(K, chain: bytes, i: int):
    digest = hmac.new(chain, point_bytes(K) + i.to_bytes(4, "big"), hashlib.sha512).digest()
    tweak = int.from_bytes(digest[:32], "big")
    assert tweak < N
    return (G * tweak + K).to_affine(), digest[32:]


def ckd_priv(k: int, chain: bytes, i: int):
    digest = hmac.new(chain, point_bytes(G * k) + i.to_bytes(4, "big"), hashlib.sha512).digest()
    return (int.from_bytes(digest[:32], "big") + k) % N, digest[32:]


def derive_pub(K, chain, path):
    for i in path:
        K, chain = ckd_pub(K, chain, i)
    return K


def derive_priv(k, chain, path):
    for i in path:
        k, chain = ckd_priv(k, chain, i)
    return k


def xprv(key: int, chain: bytes, version=bytes.fromhex("0488ade4"), depth=0, length=78) -> str:
    record = version + bytes([depth]) + bytes(4) + bytes(4) + chain + b"\x00" + key.to_bytes(32, "big")
    return base58.b58encode_check(record[:length]).decode()


def x25519_public(secret: bytes) -> bytes:
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def keygen_id(secret: bytes) -> str:
    return base58.b58encode(x25519_public(secret)).decode()


def compact(n: int) -> bytes:
    if n <= 251:
        return bytes([n])
    k = (n.bit_length() + 7) // 8
    return bytes([251 + k]) + n.to_bytes(k, "little")


def make_share(secret=None, chain=None, party_id=1, t=1, n=1, transport=None, others=()):
    """A stored ECDSA share (format 3) as its text; `others` are (party id, transport key)."""
    secret = secret if secret is not None else random.randrange(1, N)
    chain = chain if chain is not None else os.urandom(32)
    transport = transport if transport is not None else os.urandom(32)
    entries = sorted([(party_id, x25519_public(transport)), *others])
    body = (struct.pack("<I", 3) + secret.to_bytes(32, "big") + point_bytes(G * secret) + chain
            + struct.pack("<HHH", party_id, t, n) + transport + compact(len(entries))
            + b"".join(struct.pack("<H", i) + k for i, k in entries))
    return body.hex()


# ---- surface --------------------------------------------------------------------------

METHODS = [
    ("init_keygen", "()"),
    ("create_room", "(n, api_key)"),
    ("keygen", "(room_uuid, n, t, keygen_secret, keygen_ids)"),
    ("sign", "(room_uuid, secret_share, msg_hash, derivation_path)"),
    ("derive_pubkey", "(secret_share, derivation_path)"),
    ("refresh", "(room_uuid, secret_share)"),
    ("export_id", "(secret_share)"),
    ("export_full_private_key", "(room_uuid, secret_share, export_to)"),
    ("derive_private_key_from_xpriv", "(xpriv, derivation_path)"),
    ("import_private_key_importer", "(room_uuid, threshold, private_key, keygen_secret, keygen_ids)"),
    ("import_private_key_recipient", "(room_uuid, threshold, keygen_secret, keygen_ids)"),
    ("reshare_new_party", "(room_uuid, new_threshold, keygen_secret, keygen_ids)"),
    ("reshare_remaining_party", "(room_uuid, new_threshold, secret_share, keygen_ids)"),
]
KEY_PRODUCING = {"keygen", "refresh", "reshare_new_party", "reshare_remaining_party",
                 "import_private_key_importer", "import_private_key_recipient"}
NO_CONFIRMATION = KEY_PRODUCING - {"keygen"}


def test_class_surface(m):
    cls = m.PyEcdsa
    assert m.__all__.index("PyEcdsa") == 6
    assert cls.__text_signature__ == "(host_url)"
    assert [n for n in vars(cls) if not n.startswith("_")] == [n for n, _ in METHODS]
    for name, sig in METHODS:
        method = vars(cls)[name]
        params = sig[1:-1]
        assert method.__text_signature__ == "($self" + (", " + params if params else "") + ")", name
        assert str(inspect.signature(getattr(cls(""), name))) == sig
        doc = method.__doc__ or ""
        # Key-producing operations say what cancelling does; those replacing a
        # share also that nothing confirms success to every party.
        assert ("Cancelling the awaitable before the operation has begun starts nothing" in doc) == (name in KEY_PRODUCING)
        assert ("There is no confirmation round" in doc) == (name in NO_CONFIRMATION)
    # No attribute shows the host.
    assert not [n for n in dir(cls("h")) if "host" in n]


def test_constructor_arguments(m):
    assert type(m.PyEcdsa("anything at all")) is m.PyEcdsa
    assert type(m.PyEcdsa(host_url="")) is m.PyEcdsa
    for args, kwargs in [((1,), {}), ((b"h",), {}), ((None,), {})]:
        with pytest.raises(TypeError, match="^argument 'host_url': "):
            m.PyEcdsa(*args, **kwargs)
    for args, kwargs in [((), {}), (("a", "b"), {}), ((), {"host": "a"})]:
        with pytest.raises(TypeError, match="PyEcdsa"):
            m.PyEcdsa(*args, **kwargs)


# ---- argument conversion ----------------------------------------------------------------

class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


SECRET = list(range(32))
IDS = ["id"]


def good_args(m, method):
    """Arguments that convert, for each method (their content is refused later)."""
    h = m.PyMessageHash("00" * 32)
    return {
        "create_room": dict(n=2, api_key="k"),
        "keygen": dict(room_uuid=ROOM, n=3, t=2, keygen_secret=SECRET, keygen_ids=IDS),
        "sign": dict(room_uuid=ROOM, secret_share="s", msg_hash=h, derivation_path=[]),
        "refresh": dict(room_uuid=ROOM, secret_share="s"),
        "export_full_private_key": dict(room_uuid=ROOM, secret_share="s", export_to="x"),
        "import_private_key_importer": dict(room_uuid=ROOM, threshold=2, private_key=SECRET, keygen_secret=SECRET,
                                            keygen_ids=IDS),
        "import_private_key_recipient": dict(room_uuid=ROOM, threshold=2, keygen_secret=SECRET, keygen_ids=IDS),
        "reshare_new_party": dict(room_uuid=ROOM, new_threshold=2, keygen_secret=SECRET, keygen_ids=IDS),
        "reshare_remaining_party": dict(room_uuid=ROOM, new_threshold=2, secret_share="s", keygen_ids=IDS),
        "derive_pubkey": dict(secret_share="s", derivation_path=[]),
        "export_id": dict(secret_share="s"),
        "derive_private_key_from_xpriv": dict(xpriv="x", derivation_path=[]),
    }[method]


# (method, parameter, value, exception, exact text or None for "the prefix only")
BAD_VALUES = [
    ("keygen", "room_uuid", 1, TypeError, None),
    ("keygen", "room_uuid", b"00", TypeError, None),
    ("keygen", "n", 65536, OverflowError, OOR),
    ("keygen", "n", -1, OverflowError, OOR),
    ("keygen", "n", 2**70, OverflowError, OOR),
    ("keygen", "t", Index(70000), OverflowError, OOR),
    ("keygen", "n", "3", TypeError, None),
    ("keygen", "t", 2.0, TypeError, None),
    ("keygen", "keygen_secret", "00" * 32, TypeError, "argument 'keygen_secret': Can't extract `str` to `Vec`"),
    ("keygen", "keygen_secret", [0] * 31 + [256], OverflowError, OOR),
    ("keygen", "keygen_secret", [-1], OverflowError, OOR),
    ("keygen", "keygen_secret", [1.5], TypeError, None),
    ("keygen", "keygen_secret", ["a"], TypeError, None),
    ("keygen", "keygen_secret", 7, TypeError, None),
    ("keygen", "keygen_secret", {1, 2}, TypeError, None),
    ("keygen", "keygen_ids", "abc", TypeError, "argument 'keygen_ids': Can't extract `str` to `Vec`"),
    ("keygen", "keygen_ids", [b"abc"], TypeError, None),
    ("keygen", "keygen_ids", [1], TypeError, None),
    ("create_room", "n", 65536, OverflowError, OOR),
    ("create_room", "api_key", None, TypeError, None),
    ("sign", "msg_hash", "00" * 32, TypeError, None),
    ("sign", "msg_hash", bytes(32), TypeError, None),
    ("sign", "secret_share", 3, TypeError, None),
    ("sign", "derivation_path", [2**32], OverflowError, OOR),
    ("sign", "derivation_path", [-1], OverflowError, OOR),
    ("sign", "derivation_path", "0/1", TypeError, "argument 'derivation_path': Can't extract `str` to `Vec`"),
    ("refresh", "secret_share", ["s"], TypeError, None),
    ("export_full_private_key", "export_to", 5, TypeError, None),
    ("import_private_key_importer", "threshold", 65536, OverflowError, OOR),
    ("import_private_key_importer", "private_key", "k" * 32, TypeError,
     "argument 'private_key': Can't extract `str` to `Vec`"),
    ("import_private_key_importer", "private_key", [300] * 32, OverflowError, OOR),
    ("import_private_key_recipient", "keygen_ids", ("a", 1), TypeError, None),
    ("reshare_new_party", "new_threshold", -5, OverflowError, OOR),
    ("reshare_remaining_party", "new_threshold", "2", TypeError, None),
    ("derive_pubkey", "derivation_path", "12", TypeError, "argument 'derivation_path': Can't extract `str` to `Vec`"),
    ("derive_pubkey", "derivation_path", [4294967296], OverflowError, OOR),
    ("derive_pubkey", "secret_share", None, TypeError, None),
    ("export_id", "secret_share", 1, TypeError, None),
    ("derive_private_key_from_xpriv", "xpriv", b"xprv", TypeError, None),
    ("derive_private_key_from_xpriv", "derivation_path", [1, None], TypeError, None),
]


@pytest.mark.parametrize("method,param,value,exc,text", BAD_VALUES,
                         ids=[f"{m}-{p}-{i}" for i, (m, p, *_r) in enumerate(BAD_VALUES)])
def test_conversion_failures_raise_at_the_call(m, ecdsa, method, param, value, exc, text):
    async def main():
        kwargs = dict(good_args(m, method), **{param: value})
        with pytest.raises(exc) as info:
            getattr(ecdsa, method)(**kwargs)
        if text is not None:
            assert str(info.value) == text
        elif exc is TypeError:
            assert str(info.value).startswith(f"argument '{param}': ")

    run(main())


def test_parameters_convert_in_signature_order(m, ecdsa):
    async def main():
        # room_uuid is converted before n, n before keygen_secret.
        with pytest.raises(TypeError, match="^argument 'room_uuid': "):
            ecdsa.keygen(1, -1, 2, "str", 5)
        with pytest.raises(OverflowError):
            ecdsa.keygen(ROOM, -1, 2, "str", 5)
        with pytest.raises(TypeError, match="^argument 'keygen_secret': "):
            ecdsa.keygen(ROOM, 3, 2, "str", 5)

    run(main())


@pytest.mark.parametrize("call", [
    lambda e: e.keygen(ROOM, 3, 2, SECRET),
    lambda e: e.keygen(ROOM, 3, 2, SECRET, IDS, 1),
    lambda e: e.keygen(ROOM, 3, 2, SECRET, IDS, room=1),
    lambda e: e.keygen(ROOM, 3, 2, SECRET, keygen_ids=IDS, n=3),
    lambda e: e.sign(),
    lambda e: e.init_keygen(1),
    lambda e: e.export_id(share="x"),
])
def test_argument_count_and_names(ecdsa, call):
    async def main():
        with pytest.raises(TypeError) as info:
            call(ecdsa)
        assert "PyEcdsa." in str(info.value)

    run(main())


def test_self_must_be_a_pyecdsa(m):
    for name, _ in METHODS:
        with pytest.raises(TypeError):
            getattr(m.PyEcdsa, name)(object())


@pytest.mark.parametrize("name", [n for n, _ in METHODS if n not in
                                  ("init_keygen", "derive_pubkey", "export_id", "derive_private_key_from_xpriv")])
def test_asynchronous_methods_need_a_running_loop(m, ecdsa, name):
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        getattr(ecdsa, name)(**good_args(m, name))
    # Conversion comes first.
    with pytest.raises(TypeError):
        getattr(ecdsa, name)(**dict(good_args(m, name), room_uuid=1) if name != "create_room" else dict(n="x", api_key=""))


def test_accepted_forms_reach_the_engine(m, ecdsa):
    """Every accepted form converts; the empty host then fails in the engine, at the await."""
    e = m.PyEcdsa("")
    bad_host = "Invalid host URL: Error Kind: Invalid host URL, Context: Invalid host address: empty string"
    h = m.PyMessageHash("ab" * 32)

    async def main():
        calls = [
            e.keygen(ROOM, Index(3), True, bytes(range(32)), ("a", "b")),
            e.keygen(room_uuid=ROOM, n=3, t=2, keygen_secret=bytearray(32), keygen_ids=[]),
            e.keygen(ROOM, 3, 2, tuple(range(32)), IDS),
            e.sign(ROOM, "s", h, (0, 2**32 - 1)),
            e.sign(ROOM, "s", msg_hash=h, derivation_path=range(3)),
            e.create_room(65535, ""),
        ]
        return [await outcome(f) for f in calls]

    assert run(main()) == [("KarvoError", bad_host)] * 6


# ---- the Python layer's checks ------------------------------------------------------------

S31, S32 = list(range(31)), list(range(32))

# (method, arguments, ValueError text): checked in the body, raised at the await.
VALUE_CHECKS = [
    ("create_room", (0, "k"), "n must be > 0"),
    ("keygen", (ROOM, 0, 0, S31, []), "n must be > 0"),
    ("keygen", (ROOM, 0, 2, S32, []), "n must be > 0"),
    ("keygen", (ROOM, 3, 0, S31, []), "t must be > 0"),
    ("keygen", (ROOM, 3, 2, S31, []), "keygen_secret must be 32 bytes"),
    ("keygen", (ROOM, 3, 2, S32 + [0], []), "keygen_secret must be 32 bytes"),
    ("keygen", (ROOM, 3, 2, [], []), "keygen_secret must be 32 bytes"),
    ("import_private_key_importer", (ROOM, 0, S31, S31, []), "threshold must be > 0"),
    ("import_private_key_importer", (ROOM, 2, S31, S31, []), "private_key must be 32 bytes"),
    ("import_private_key_importer", (ROOM, 2, S32, S31, []), "keygen_secret must be 32 bytes"),
    ("import_private_key_recipient", (ROOM, 0, S31, []), "threshold must be > 0"),
    ("import_private_key_recipient", (ROOM, 2, [], []), "keygen_secret must be 32 bytes"),
    ("reshare_new_party", (ROOM, 0, S31, []), "threshold must be > 0"),
    ("reshare_new_party", (ROOM, 2, S31, []), "keygen_secret must be 32 bytes"),
    ("reshare_remaining_party", (ROOM, 0, "s", []), "threshold must be > 0"),
]


def test_own_checks_fail_at_the_await(m):
    # The host is unusable too: the Python-layer checks come before the engine's.
    e = m.PyEcdsa("")

    async def main():
        futures = [getattr(e, name)(*args) for name, args, _ in VALUE_CHECKS]  # nothing raises here
        assert all(isinstance(f, asyncio.Future) for f in futures)
        return [await outcome(f) for f in futures]

    assert run(main()) == [("ValueError", text) for _, _, text in VALUE_CHECKS]


# ---- the engine's argument errors, as KarvoError at the await ---------------------------------

def test_engine_argument_errors(m):
    good = m.PyEcdsa(NO_HOST)
    me = m.PyEcdsa(NO_HOST).init_keygen()
    share = make_share()
    zero = [0] * 32
    h = m.PyMessageHash("00" * 32)
    kind = {
        -1: "Invalid UUID: Error Kind: Invalid UUID, Context: ",
        -2: "Invalid host URL: Error Kind: Invalid host URL, Context: Invalid host address: ",
        -3: "Invalid secret share: Error Kind: Invalid secret Share, Context: ",
        -6: "Invalid number of parties: Error Kind: Invalid number of parties, Context: ",
        -8: "Executor error: Error Kind: Error in MPC Executor, Context: ",
        -9: "Invalid keygen keypair: Error Kind: Invalid keypair from initKeygen, Context: ",
        -10: "Invalid keygen ID: Error Kind: Invalid keygenId, Context: ",
    }
    cases = [  # (call, code, context or None for "any")
        (lambda: m.PyEcdsa("").keygen(ROOM, 3, 2, S32, IDS), -2, "empty string"),
        (lambda: m.PyEcdsa("a b").refresh("zz", "bad"), -2, "invalid uri character"),
        (lambda: m.PyEcdsa("").create_room(2, "k"), -2, "empty string"),
        (lambda: good.create_room(8193, "k"), -8, "invalid number of parties: 8193 (must be between 1..=8192)"),
        (lambda: good.keygen("abc", 3, 2, S32, IDS), -1, "Odd number of digits"),
        (lambda: good.keygen("ab" * 15, 3, 2, S32, IDS), -1, "Invalid string length, expected 32 characters, found: 30"),
        (lambda: good.sign("0x" + "0" * 30, "bad", h, []), -1, "Invalid character 'x' at position 1"),
        (lambda: good.keygen(ROOM, 9000, 2, S32, IDS), -6, "invalid number of parties: 9000 (must be between 1..=8192)"),
        (lambda: good.keygen(ROOM, 3, 8193, S32, IDS), -6, "invalid number of parties: 8193 (must be between 1..=8192)"),
        (lambda: good.keygen(ROOM, 3, 2, zero, IDS), -9, "Invalid keypair: Invalid private key"),
        (lambda: good.keygen(ROOM, 3, 2, S32, [me.keygen_id, ""]), -10,
         "Invalid key length, expected 32 bytes, found: 0"),
        (lambda: good.keygen(ROOM, 3, 2, S32, ["1" * 32]), -10, "Invalid key: Invalid Public Key."),
        (lambda: good.keygen(ROOM, 3, 2, S32, ["abc0def"]), -10,
         "Invalid bs58 encoding: provided string contained invalid character '0' at byte 3"),
        (lambda: good.keygen(ROOM, 3, 2, S32, ["z" * 50]), -10,
         "Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small"),
        (lambda: good.sign(ROOM, "abc", h, []), -3, "Invalid hex encoding"),
        (lambda: good.sign(ROOM, "", h, [1]), -3, "Invalid secret share: Out of bounds"),
        (lambda: good.refresh(ROOM, "04000000"), -3, "Invalid secret share: Invalid discriminant"),
        (lambda: good.export_full_private_key(ROOM, share, ""), -10, "Invalid key length, expected 32 bytes, found: 0"),
        (lambda: good.export_full_private_key(ROOM, "zz", ""), -3, "Invalid hex encoding"),
        (lambda: good.import_private_key_importer(ROOM, 8193, S32, S32, IDS), -6,
         "invalid number of parties: 8193 (must be between 1..=8192)"),
        (lambda: good.import_private_key_importer(ROOM, 2, S32, zero, IDS), -9, "Invalid keypair: Invalid private key"),
        (lambda: good.import_private_key_recipient(ROOM, 2, S32, ["0"]), -10,
         "Invalid bs58 encoding: provided string contained invalid character '0' at byte 0"),
        (lambda: good.reshare_new_party(ROOM, 9999, S32, IDS), -6, "invalid number of parties: 9999 (must be between 1..=8192)"),
        (lambda: good.reshare_remaining_party(ROOM, 2, share[:-2], []), -3, None),
        (lambda: good.reshare_remaining_party(ROOM, 2, share, [""]), -10, "Invalid key length, expected 32 bytes, found: 0"),
    ]

    async def main():
        return [await outcome(call()) for call, _, _ in cases]

    for (_, code, context), got in zip(cases, run(main())):
        assert got[0] == "KarvoError", got
        assert got[1].startswith(kind[code]), (code, got)
        if context is not None:
            assert got[1] == kind[code] + context


def test_failures_before_any_connection(m):
    """Runs that fail in their local preparation: no room, no network."""
    e = m.PyEcdsa(NO_HOST)
    me, other, stranger = (os.urandom(32) for _ in range(3))
    others = [(2, x25519_public(other)), (3, x25519_public(os.urandom(32)))]
    share = make_share(transport=me, t=2, n=3, others=others)
    executor = "Executor error: Error Kind: Error in MPC Executor, Context: "
    missing = f"Current party missing in remaining parties, transport key: `{keygen_id(me)}`"

    async def main():
        return [await outcome(f) for f in [
            e.export_full_private_key(ROOM, share, keygen_id(stranger)),
            e.reshare_remaining_party(ROOM, 2, share, []),
            e.reshare_remaining_party(ROOM, 2, share, [keygen_id(other)]),
            e.reshare_remaining_party(ROOM, 2, share, [keygen_id(me), keygen_id(stranger)]),
            e.reshare_new_party(ROOM, 2, list(me), [keygen_id(other)]),
            e.reshare_new_party(ROOM, 2, list(me), []),
        ]]

    got = run(main())
    assert got[0] == ("KarvoError", executor + f"The provided public key(`{keygen_id(stranger)}`) "
                                               "doesn't exist in the party list")
    assert got[1] == ("KarvoError", executor + "invalid number of parties: 0 (must be between 1..=8192)")
    assert got[2] == ("KarvoError", executor + missing)
    assert got[3] == ("KarvoError", executor + "Insufficient number of remaining parties for reshare: `1`, "
                                               "need at least `2`")
    assert got[4] == got[5] == ("KarvoError", executor + missing)


def test_derivation_index_out_of_range_fails_at_the_await():
    # In a child process: whatever the engine does with it, this process must survive.
    share = make_share(t=2, n=2, others=[(2, x25519_public(os.urandom(32)))])
    r = run_child(f"""
        import asyncio, lumenar_wallet_mpc as m
        e = m.PyEcdsa({NO_HOST!r})
        async def main():
            future = e.sign({ROOM!r}, {share!r}, m.PyMessageHash.sha256(b"x"), [1, 2**31])
            try:
                await future
            except m.KarvoError as err:
                print(err)
        asyncio.run(main())
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("Executor error: Error Kind: Error in MPC Executor, Context: "
                               "The derivation path contains an invalid derivation")


def test_unusable_host_fails_asynchronous_methods_only(m):
    e = m.PyEcdsa("not a host")
    share = make_share()

    async def main():
        return await outcome(e.refresh(ROOM, share))

    kind, text = run(main())
    assert (kind, text) == ("KarvoError",
                            "Invalid host URL: Error Kind: Invalid host URL, Context: Invalid host address: "
                            "invalid uri character")
    assert len(e.derive_pubkey(share, [])[0]) == 65
    assert e.export_id(share)
    assert len(e.init_keygen().keygen_secret) == 32


# ---- synchronous methods against independent computations ------------------------------------

def test_init_keygen_is_an_x25519_identity(ecdsa):
    seen = set()
    for _ in range(20):
        made = ecdsa.init_keygen()
        secret = bytes(made.keygen_secret)
        assert len(secret) == 32 and made.keygen_secret_hex() == secret.hex()
        assert made.keygen_id == keygen_id(secret)
        seen.add(secret)
    assert len(seen) == 20


def test_export_id_names_the_shares_transport_key(ecdsa):
    made = ecdsa.init_keygen()
    share = make_share(transport=bytes(made.keygen_secret), t=2, n=2,
                       others=[(2, x25519_public(os.urandom(32)))])
    assert ecdsa.export_id(share) == made.keygen_id
    assert ecdsa.export_id(share.upper()) == made.keygen_id
    # A shares's export identifier is its holder's, not the first party's.
    other = os.urandom(32)
    assert ecdsa.export_id(make_share(party_id=2, transport=other, t=2, n=2,
                                      others=[(1, x25519_public(os.urandom(32)))])) == keygen_id(other)


def test_derive_pubkey_matches_bip32_public_derivation(ecdsa):
    rng = random.Random(5)
    for case in range(12):
        secret = rng.randrange(1, N)
        chain = rng.randbytes(32)
        path = [rng.randrange(0, 2**31) for _ in range(case % 5)]
        if case == 3:
            path = [0, 2**31 - 1]
        share = make_share(secret=secret, chain=chain)
        uncompressed, compressed = ecdsa.derive_pubkey(share, path)
        expected = derive_pub(G * secret, chain, path)
        assert bytes(uncompressed) == point_bytes(expected, compressed=False), path
        assert bytes(compressed) == point_bytes(expected), path


def test_derive_pubkey_errors(ecdsa):
    share = make_share()
    prefix = ("Invalid derivation element: Error Kind: Invalid derivation path: elements must be between "
              "0 and ((2^31) - 1), Context: ")
    with pytest.raises(Exception) as info:
        ecdsa.derive_pubkey(share, [5, 2**31])
    assert type(info.value).__name__ == "KarvoError" and str(info.value).startswith(prefix)
    for bad, context in [("", "Invalid secret share: Out of bounds"), ("abc", "Invalid hex encoding"),
                         ("05000000", "Invalid secret share: Invalid discriminant")]:
        with pytest.raises(Exception) as info:
            ecdsa.derive_pubkey(bad, [])
        assert info.value.args == ("Invalid secret share: Error Kind: Invalid secret Share, Context: " + context,)
    with pytest.raises(Exception) as info:
        ecdsa.export_id("")
    assert str(info.value) == "Invalid secret share: Error Kind: Invalid secret Share, Context: Invalid secret share: Out of bounds"


# BIP32 test vector 2's master key (checked against its seed), and test
# vector 1's m/0H and its non-hardened child m/0H/1.
BIP32_SEED = bytes.fromhex(
    "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542")
BIP32_MASTER = ("xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3Lq"
                "FtT2emdEXVYsCzC2U")
BIP32_0H = ("xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvk"
            "zY7d2bhkJ7")
BIP32_0H_1 = ("xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnR"
              "nrVA1xe8fs")


def test_derive_private_key_from_xpriv_bip32_vectors(ecdsa):
    digest = hmac.new(b"Bitcoin seed", BIP32_SEED, hashlib.sha512).digest()
    master = base58.b58decode_check(BIP32_MASTER)
    assert master[46:] == digest[:32] and master[13:45] == digest[32:]
    assert bytes(ecdsa.derive_private_key_from_xpriv(BIP32_MASTER, [])) == master[46:]
    parent, child = base58.b58decode_check(BIP32_0H), base58.b58decode_check(BIP32_0H_1)
    assert bytes(ecdsa.derive_private_key_from_xpriv(BIP32_0H, [1])) == child[46:]
    # The independent derivation of these tests agrees with the published vector.
    assert derive_priv(int.from_bytes(parent[46:], "big"), parent[13:45], [1]).to_bytes(32, "big") == child[46:]


def test_derive_private_key_from_xpriv_matches_bip32(ecdsa):
    rng = random.Random(11)
    for case in range(12):
        key = rng.randrange(1, N)
        chain = rng.randbytes(32)
        path = [rng.randrange(0, 2**31) for _ in range(case % 5)]
        # Depth, fingerprint and child number do not matter.
        text = xprv(key, chain, depth=case)
        got = ecdsa.derive_private_key_from_xpriv(text, path)
        assert isinstance(got, list) and len(got) == 32
        child = derive_priv(key, chain, path)
        assert bytes(got) == child.to_bytes(32, "big"), path
        # The child key belongs to the public derivation of the same key.
        assert point_bytes(G * child) == point_bytes(derive_pub(G * key, chain, path))


def test_derive_private_key_from_xpriv_errors(ecdsa):
    prefix = "Invalid extended private key: Error Kind: Invalid Extended Private Key(xpriv) string, Context: "
    good = xprv(5, bytes(32))
    cases = [
        ("", prefix + "Invalid base58 encoding: "),
        ("abc0", prefix + "Invalid base58 encoding: "),
        (good[:-1] + ("1" if good[-1] != "1" else "2"), prefix + "Invalid base58 encoding: "),
        (xprv(5, bytes(32), length=77), prefix + "Invalid decoded xpriv length, expected 78 bytes, got 77"),
        (xprv(5, bytes(32), version=bytes.fromhex("0488b21e")), prefix + "Invalid version: "),
        (xprv(N, bytes(32)), prefix + "The encoded private key is invalid"),
    ]
    for text, expected in cases:
        with pytest.raises(Exception) as info:
            ecdsa.derive_private_key_from_xpriv(text, [])
        assert type(info.value).__name__ == "KarvoError"
        assert str(info.value).startswith(expected), (text, str(info.value))
    with pytest.raises(Exception) as info:
        ecdsa.derive_private_key_from_xpriv(good, [2**31])
    assert info.value.args == ("Invalid derivation element: Error Kind: Invalid derivation path: elements must be "
                               "between 0 and ((2^31) - 1)",)


# ---- cancellation --------------------------------------------------------------------------------
#
# The test extension _lumenar_bridge_probe carries its own copy of PyEcdsa on
# its own module runtime, which it can hold still: a body spawned meanwhile
# cannot begin, so the test decides whether cancelling comes first.

@pytest.fixture(scope="module")
def probe():
    if not (MODULE_DIR / "_lumenar_bridge_probe.abi3.so").is_file():
        pytest.skip("test extension _lumenar_bridge_probe not built")
    sys.path.insert(0, str(MODULE_DIR))
    try:
        yield importlib.import_module("_lumenar_bridge_probe")
    finally:
        sys.path.remove(str(MODULE_DIR))


def wait_for(condition, limit=30.0):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "condition never became true"
        time.sleep(0.005)


def test_cancelled_before_the_body_begins_starts_nothing(probe):
    ecdsa_class = probe.ecdsa_class()
    e = ecdsa_class("")  # an engine call would fail on this host: the checks show whether one was made

    async def main():
        before_finished, before_skipped = probe.stats()[1], probe.skipped()
        probe.block_runtime()
        try:
            cancelled = [e.keygen(ROOM, 3, 2, S32, IDS), e.create_room(2, "k"), e.refresh(ROOM, "s"),
                         e.import_private_key_importer(ROOM, 2, S32, S32, IDS)]
            kept = e.create_room(2, "k")
            for f in cancelled:
                assert f.cancel()
            await asyncio.sleep(0)  # the done-callbacks run
        finally:
            probe.unblock_runtime()
        # The one left alone ran and met the engine's host check.
        assert await outcome(kept) == ("KarvoError", "Invalid host URL: Error Kind: Invalid host URL, Context: "
                                                     "Invalid host address: empty string")
        await asyncio.to_thread(wait_for, lambda: probe.stats()[1] == before_finished + 5)
        assert probe.skipped() == before_skipped + 4
        assert all(f.cancelled() for f in cancelled)

    run(main())


def test_cancelled_after_the_body_began_only_stops_waiting(probe):
    e = probe.ecdsa_class()(NO_HOST)

    async def main():
        before = probe.stats()
        before_skipped = probe.skipped()
        # Nobody listens at the host: the engine retries its connection for
        # many seconds, so the body is still waiting when it is cancelled.
        f = e.keygen(ROOM, 2, 2, S32, [keygen_id(os.urandom(32))])
        await asyncio.sleep(0.05)
        f.cancel()
        with pytest.raises(asyncio.CancelledError):
            await f
        await asyncio.to_thread(wait_for, lambda: probe.stats()[1] == before[1] + 1)
        assert probe.skipped() == before_skipped
        assert probe.stats()[3] == before[3] + 1  # its outcome was dropped

    run(main())


def run_child(code, **env):
    child_env = dict(os.environ, PYTHONPATH=str(MODULE_DIR), **env)
    return subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent(code)], env=child_env,
                          capture_output=True, text=True, timeout=120, cwd="/")


@pytest.mark.parametrize("wait,status", [(0.0, 0), (0.01, 3), (0.2, 0)])
def test_exit_with_operations_in_flight(wait, status):
    # Engine sessions still retrying their connection when the interpreter
    # exits: no crash, no hang, and the exit status and output survive.
    r = run_child(f"""
        import asyncio, sys, lumenar_wallet_mpc as m
        e = m.PyEcdsa({NO_HOST!r})
        ids = [e.init_keygen() for _ in range(3)]
        async def main():
            fs = [e.keygen({ROOM!r}, 3, 2, k.keygen_secret, [x.keygen_id for x in ids]) for k in ids]
            fs.append(e.create_room(3, "k"))
            await asyncio.sleep({wait})
            fs[0].cancel()
            return fs
        asyncio.run(main())
        print("exiting", end="")
        sys.exit({status})
    """)
    assert (r.returncode, r.stdout, r.stderr) == (status, "exiting", "")
