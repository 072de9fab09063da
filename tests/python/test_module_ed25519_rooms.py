"""PyEd25519 in rooms of the local relay (TLS on loopback, its own CA).

Parties run as concurrent tasks of one event loop and as separate
processes. Every signature is checked with PyNaCl and cryptography; derived
keys against the independent derivation of test_frost_cross; the exported
key decoded here. Argument conversion, the class's own checks and the
engine's refusals are tables, each row naming the exact error.
"""

import asyncio
import inspect
import sys
from pathlib import Path

import base58
import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from test_frost_cross import B, L, derive, encode, mul, verifies  # noqa: E402
from test_module_ecdsa import EXTENSION, OOR, Index, outcome  # noqa: E402
from test_module_ecdsa_rooms import m, relay, run_parties  # noqa: E402,F401  (fixtures)

pytestmark = [
    pytest.mark.skipif(not EXTENSION.is_file(), reason=f"{EXTENSION} not built (set LUMENAR_BUILD_DIR)"),
    pytest.mark.timeout(300),
]

RFC8032_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
RFC8032_PUBLIC = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")


def chain_of(share: str) -> bytes:
    raw = bytes.fromhex(share)
    assert int.from_bytes(raw[:4], "little") == 2
    return raw[36:68]


async def parties(ed, count):
    return [ed.init_keygen() for _ in range(count)]


async def keygen(m, relay, n, t):
    ed = m.PyEd25519(relay.host)
    people = await parties(ed, n)
    ids = [p.keygen_id for p in people]
    room = await ed.create_room(n, relay.api_key)
    results = await asyncio.gather(*(ed.keygen(room, n, t, p.keygen_secret, ids) for p in people))
    return ed, people, results


def test_keygen_sign_derive_export_refresh(m, relay):
    async def main():
        ed, people, keys = await keygen(m, relay, 3, 2)
        group = bytes(keys[0].pubkey)
        assert len(group) == 32 and all(bytes(k.pubkey) == group for k in keys)
        shares = [k.secret_share for k in keys]

        # Every allowed signer set; an empty message; a path.
        for signers, message, path in [([0, 1], b"", []), ([0, 2], b"m" * 40, []), ([1, 2], b"x", [7, 1]),
                                       ([0, 1, 2], b"all", [])]:
            room = await ed.create_room(len(signers), relay.api_key)
            sigs = await asyncio.gather(*(ed.sign(room, shares[i], message, path) for i in signers))
            assert all(s == sigs[0] for s in sigs) and len(sigs[0]) == 64
            key = group
            if path:
                key = bytes(ed.derive_pubkey(shares[0], path))
                assert key == derive(group, chain_of(shares[0]), path)[0]
            assert verifies(key, message, bytes(sigs[0]))

        # Export to party 2 with parties 1 and 2.
        room = await ed.create_room(2, relay.api_key)
        target = ed.export_id(shares[1])
        assert target == people[1].keygen_id
        got = await asyncio.gather(*(ed.export_full_private_key(room, shares[i], target) for i in (0, 1)))
        assert got[0] is None
        record = base58.b58decode_check(got[1])
        assert len(record) == 78 and record[:4] == bytes.fromhex("0420b900")
        assert record[13:45] == chain_of(shares[0])
        scalar = int.from_bytes(record[46:78], "little")
        assert scalar < L and encode(mul(scalar, B)) == group

        # More holders than the threshold: the specified error at every party.
        room = await ed.create_room(3, relay.api_key)
        failed = await asyncio.gather(*(ed.export_full_private_key(room, s, target) for s in shares),
                                      return_exceptions=True)
        for e in failed:
            assert isinstance(e, m.KarvoError) and "Invalid number of parties: expected 2, got 3" in str(e)

        # Refresh, then the new shares sign; the key stays.
        room = await ed.create_room(3, relay.api_key)
        fresh = await asyncio.gather(*(ed.refresh(room, s) for s in shares))
        assert all(bytes(f.pubkey) == group for f in fresh)
        room = await ed.create_room(2, relay.api_key)
        sigs = await asyncio.gather(*(ed.sign(room, fresh[i].secret_share, b"new", []) for i in (0, 2)))
        assert verifies(group, b"new", bytes(sigs[0]))

    asyncio.run(main())


def test_import_of_an_rfc8032_seed_then_sign(m, relay):
    async def main():
        ed = m.PyEd25519(relay.host)
        people = await parties(ed, 3)
        ids = [p.keygen_id for p in people]
        room = await ed.create_room(3, relay.api_key)
        results = await asyncio.gather(
            ed.import_private_key_importer(room, 2, RFC8032_SEED, False, people[0].keygen_secret, ids),
            *(ed.import_private_key_recipient(room, 2, p.keygen_secret, ids) for p in people[1:]))
        assert all(bytes(r.pubkey) == RFC8032_PUBLIC for r in results)
        room = await ed.create_room(2, relay.api_key)
        sigs = await asyncio.gather(*(ed.sign(room, results[i].secret_share, b"abc", []) for i in (1, 2)))
        assert verifies(RFC8032_PUBLIC, b"abc", bytes(sigs[0]))

    asyncio.run(main())


def test_argument_checks(m, relay):
    ed = m.PyEd25519(relay.host)
    secret = list(range(32))
    value_errors = [
        (lambda: ed.create_room(0, "k"), "n must be > 0"),
        (lambda: ed.keygen("r", 0, 0, secret, []), "n must be > 0"),
        (lambda: ed.keygen("r", 3, 0, secret, []), "t must be > 0"),
        (lambda: ed.keygen("r", 3, 2, secret[:31], []), "keygen_secret must be 32 bytes"),
        (lambda: ed.reshare_new_party("r", 0, secret, []), "threshold must be > 0"),
        (lambda: ed.reshare_new_party("r", 2, secret[:3], []), "keygen_secret must be 32 bytes"),
        (lambda: ed.reshare_remaining_party("r", 0, "s", []), "threshold must be > 0"),
        (lambda: ed.import_private_key_importer("r", 0, [1] * 10, True, secret, []), "threshold must be > 0"),
        (lambda: ed.import_private_key_importer("r", 2, [1] * 10, False, [1] * 10, []),
         "private_key must be 32 bytes"),
        (lambda: ed.import_private_key_importer("r", 2, secret, False, [1] * 10, []),
         "keygen_secret must be 32 bytes"),
        (lambda: ed.import_private_key_recipient("r", 0, secret, []), "threshold must be > 0"),
        (lambda: ed.import_private_key_recipient("r", 2, secret[:1], []), "keygen_secret must be 32 bytes"),
    ]

    async def main():
        for make, text in value_errors:
            with pytest.raises(ValueError) as e:
                await make()
            assert str(e.value) == text

        type_errors = [
            lambda: ed.import_private_key_importer("r", 2, secret, 1, secret, []),
            lambda: ed.sign("r", "s", "a str message", []),
            lambda: ed.keygen("r", 3, 2, "secret", []),
            lambda: ed.keygen("r", 3, 2, secret, "ids"),
        ]
        for make in type_errors:
            with pytest.raises(TypeError):
                make()
        for make in [lambda: ed.keygen("r", 65536, 2, secret, []), lambda: ed.derive_pubkey("s", [2**32])]:
            with pytest.raises(OverflowError):
                make()

    asyncio.run(main())
    with pytest.raises(m.KarvoError) as e:
        ed.derive_pubkey("zz", [])
    assert str(e.value).startswith("Invalid secret share: ")
    assert len(m.PyEd25519.__dict__) and "derive_private_key_from_xpriv" not in dir(m.PyEd25519)


# ---- parties as separate processes ------------------------------------------------------------

PARTY = r"""
import asyncio, json, sys
import lumenar_wallet_mpc as m
job = json.loads(sys.argv[1])
ed = m.PyEd25519(job["host"])
async def main():
    if job["op"] == "keygen":
        r = await ed.keygen(job["room"], job["n"], job["t"], bytes.fromhex(job["secret"]), job["ids"])
        return {"pubkey": bytes(r.pubkey).hex(), "share": r.secret_share}
    sig = await ed.sign(job["room"], job["share"], bytes.fromhex(job["message"]), job["path"])
    return {"sig": bytes(sig).hex()}
print(json.dumps(asyncio.run(main())))
"""


def test_parties_as_separate_processes(m, relay):
    ed = m.PyEd25519(relay.host)
    people = [ed.init_keygen() for _ in range(3)]
    ids = [p.keygen_id for p in people]
    room = asyncio.run(new_room(ed, relay, 3))
    keys = run_parties(relay, [dict(op="keygen", room=room, n=3, t=2, secret=p.keygen_secret_hex(), ids=ids)
                               for p in people], PARTY)
    group = bytes.fromhex(keys[0]["pubkey"])
    assert len(group) == 32 and all(k["pubkey"] == keys[0]["pubkey"] for k in keys)
    assert len({k["share"] for k in keys}) == 3

    # Parties 1 and 3 sign, each in its own interpreter; one along a path.
    message = b"from two processes"
    for path in ([], [5, 2**31 - 1]):
        room = asyncio.run(new_room(ed, relay, 2))
        sigs = run_parties(relay, [dict(op="sign", room=room, share=k["share"], message=message.hex(), path=path)
                                   for k in (keys[0], keys[2])], PARTY)
        assert sigs[0] == sigs[1]
        key = group if not path else derive(group, chain_of(keys[0]["share"]), path)[0]
        assert verifies(key, message, bytes.fromhex(sigs[0]["sig"]))


async def new_room(ed, relay, n):
    return await ed.create_room(n, relay.api_key)


# ---- surface: each method's stored text signature and the names it takes --------------------------

# In the order of each class's method table; PyExportableEd25519 also with its doc bodies.
ED25519_METHODS = [
    ("init_keygen($self)", None),
    ("create_room($self, n, api_key)", None),
    ("keygen($self, room_uuid, n, t, keygen_secret, keygen_ids)", None),
    ("sign($self, room_uuid, secret_share, message, derivation_path)", None),
    ("derive_pubkey($self, secret_share, derivation_path)", None),
    ("refresh($self, room_uuid, secret_share)", None),
    ("export_id($self, secret_share)", None),
    ("export_full_private_key($self, room_uuid, secret_share, export_to)", None),
    ("import_private_key_importer($self, room_uuid, threshold, private_key, is_raw, keygen_secret, keygen_ids)", None),
    ("import_private_key_recipient($self, room_uuid, threshold, keygen_secret, keygen_ids)", None),
    ("reshare_new_party($self, room_uuid, new_threshold, keygen_secret, keygen_ids)", None),
    ("reshare_remaining_party($self, room_uuid, new_threshold, secret_share, keygen_ids)", None),
]
EXPORTABLE_METHODS = [
    ("init_keygen($self)", "Shared with regular Ed25519 \u2014 uses the MPC init_keygen primitive."),
    ("create_room($self, n, api_key)", "Shared with regular Ed25519 \u2014 uses `karvo_create_room`."),
    ("receive_key($self, room_uuid, n, t, keygen_secret, keygen_ids)",
     "Client-side key generation for ExportableEd25519.\n"
     "The server calls sampleKey; this client calls receiveKey.\n"
     "\n"
     "keygen_secret: 32 raw bytes from init_keygen\n"
     "keygen_ids: base58 IDs from all other parties"),
    ("sign($self, room_uuid, secret_share, message, _derivation_path)",
     "Sign a message using ExportableEd25519.\n"
     "\n"
     "message: raw bytes of the message to sign (will be hex-encoded for C SDK)\n"
     "_derivation_path: accepted for API compatibility, ignored (no derivation support)"),
    ("derive_pubkey($self, secret_share, _derivation_path)",
     "Get the public key for a secret share (synchronous).\n"
     "_derivation_path: accepted for API compatibility, ignored."),
    ("export_id($self, secret_share)", "Get the export ID for a key share (synchronous)."),
    ("refresh($self, room_uuid, secret_share)", "Refresh key shares without changing the public key."),
    ("export_full_private_key($self, room_uuid, secret_share, export_to)",
     "Export the full private key. Exporter receives a hex string; others get None."),
    ("import_private_key_recipient($self, room_uuid, threshold, keygen_secret, keygen_ids)",
     "Import a private key \u2014 recipient side (no private key, receives a share)."),
    ("import_private_key_importer($self, room_uuid, threshold, private_key, _is_raw, keygen_secret, keygen_ids)",
     "Import a private key \u2014 importer side (holds the private key).\n"
     "\n"
     "private_key: 32 raw bytes of the Ed25519 private key\n"
     "_is_raw: accepted for API compatibility (ExportableEd25519 always uses raw/hex encoding)"),
]


@pytest.mark.parametrize("class_name,methods", [("PyEd25519", ED25519_METHODS),
                                                ("PyExportableEd25519", EXPORTABLE_METHODS)])
def test_method_text_signatures(m, class_name, methods):
    cls = getattr(m, class_name)
    assert [n for n in vars(cls) if not n.startswith("_")] == [sig.split("(")[0] for sig, _ in methods]
    for sig, doc in methods:
        name, params = sig[:-1].split("(")
        method = vars(cls)[name]
        assert method.__text_signature__ == f"({params})", name
        shown = [p for p in params.split(", ") if p != "$self"]
        bound = getattr(cls(""), name)
        assert str(inspect.signature(bound)) == f"({', '.join(shown)})", name
        if doc is not None:
            assert method.__doc__ == doc, name
        # Every name the signature shows is one the method takes by keyword:
        # the call gets as far as converting its first argument.
        if shown:
            with pytest.raises(TypeError, match=f"^argument '{shown[0]}': "):
                bound(**{p: object() for p in shown})


# ---- argument conversion: at the call, before any awaitable exists ------------------------------

ROOM = "0123456789abcdef" * 2
SECRET = list(range(32))
IDS = ["id"]


def good_args(method):
    """Arguments that convert, for each method (their content is refused later)."""
    return {
        "create_room": dict(n=2, api_key="k"),
        "keygen": dict(room_uuid=ROOM, n=3, t=2, keygen_secret=SECRET, keygen_ids=IDS),
        "sign": dict(room_uuid=ROOM, secret_share="s", message=b"m", derivation_path=[]),
        "derive_pubkey": dict(secret_share="s", derivation_path=[]),
        "refresh": dict(room_uuid=ROOM, secret_share="s"),
        "export_id": dict(secret_share="s"),
        "export_full_private_key": dict(room_uuid=ROOM, secret_share="s", export_to="x"),
        "import_private_key_importer": dict(room_uuid=ROOM, threshold=2, private_key=SECRET, is_raw=False,
                                            keygen_secret=SECRET, keygen_ids=IDS),
        "import_private_key_recipient": dict(room_uuid=ROOM, threshold=2, keygen_secret=SECRET, keygen_ids=IDS),
        "reshare_new_party": dict(room_uuid=ROOM, new_threshold=2, keygen_secret=SECRET, keygen_ids=IDS),
        "reshare_remaining_party": dict(room_uuid=ROOM, new_threshold=2, secret_share="s", keygen_ids=IDS),
    }[method]


def str_refused(param):
    return f"argument '{param}': Can't extract `str` to `Vec`"


# (method, parameter, value, exact text or None for "the parameter's prefix")
TYPE_ERRORS = [
    ("create_room", "api_key", None, None),
    ("create_room", "n", "2", None),
    ("keygen", "room_uuid", 1, None),
    ("keygen", "room_uuid", b"00", None),
    ("keygen", "t", 2.0, None),
    ("keygen", "keygen_secret", "00" * 32, str_refused("keygen_secret")),
    ("keygen", "keygen_secret", [1.5], None),
    ("keygen", "keygen_secret", 7, None),
    ("keygen", "keygen_ids", "abc", str_refused("keygen_ids")),
    ("keygen", "keygen_ids", [b"id"], None),
    ("sign", "secret_share", 3, None),
    ("sign", "message", "a str message", str_refused("message")),
    ("sign", "message", [1, "a"], None),
    ("sign", "message", 7, None),
    ("sign", "derivation_path", "0/1", str_refused("derivation_path")),
    ("sign", "derivation_path", [1, None], None),
    ("derive_pubkey", "secret_share", None, None),
    ("derive_pubkey", "derivation_path", "12", str_refused("derivation_path")),
    ("refresh", "secret_share", ["s"], None),
    ("export_id", "secret_share", 1, None),
    ("export_full_private_key", "export_to", 5, None),
    ("import_private_key_importer", "private_key", "k" * 32, str_refused("private_key")),
    # is_raw is a bool only: no int, no None, no text.
    ("import_private_key_importer", "is_raw", 1, None),
    ("import_private_key_importer", "is_raw", 0, None),
    ("import_private_key_importer", "is_raw", None, None),
    ("import_private_key_importer", "is_raw", "True", None),
    ("import_private_key_recipient", "keygen_ids", ("a", 1), None),
    ("reshare_new_party", "keygen_secret", "x", str_refused("keygen_secret")),
    ("reshare_remaining_party", "new_threshold", "2", None),
    ("reshare_remaining_party", "secret_share", b"s", None),
]

# (method, parameter, value): each raises OverflowError with the conversion's fixed text.
OVERFLOW_ERRORS = [
    ("create_room", "n", 65536),
    ("keygen", "n", 65536),
    ("keygen", "n", -1),
    ("keygen", "t", 2**70),
    ("keygen", "t", Index(70000)),
    ("keygen", "keygen_secret", [0] * 31 + [256]),
    ("keygen", "keygen_secret", [-1]),
    ("sign", "message", [256]),
    ("sign", "message", [0, -1]),
    ("sign", "derivation_path", [2**32]),
    ("sign", "derivation_path", [-1]),
    ("derive_pubkey", "derivation_path", [0, 2**32]),
    ("import_private_key_importer", "threshold", 65536),
    ("import_private_key_importer", "private_key", [300] * 32),
    ("import_private_key_recipient", "threshold", -1),
    ("import_private_key_recipient", "keygen_secret", [256] * 32),
    ("reshare_new_party", "new_threshold", 65536),
    ("reshare_remaining_party", "new_threshold", -5),
]


def row_ids(rows):
    return [f"{r[0]}-{r[1]}-{i}" for i, r in enumerate(rows)]


@pytest.mark.parametrize("method,param,value,text", TYPE_ERRORS, ids=row_ids(TYPE_ERRORS))
def test_type_errors_at_the_call(m, method, param, value, text):
    ed = m.PyEd25519("")

    async def main():  # a running loop, so only the conversion can refuse
        with pytest.raises(TypeError) as info:
            getattr(ed, method)(**dict(good_args(method), **{param: value}))
        if text is None:
            assert str(info.value).startswith(f"argument '{param}': ")
        else:
            assert str(info.value) == text

    asyncio.run(main())


@pytest.mark.parametrize("call,text", [
    (lambda m: m.PyEd25519(5), "argument 'host_url': "),
    (lambda m: m.PyEd25519(b"host"), "argument 'host_url': "),
    (lambda m: m.PyEd25519("").keygen(ROOM, 3, 2, SECRET), "PyEd25519.keygen"),
    (lambda m: m.PyEd25519("").sign(ROOM, "s", b"", [], 1), "PyEd25519.sign"),
    (lambda m: m.PyEd25519("").sign(ROOM, "s", msg_hash=b"", derivation_path=[]), "PyEd25519.sign"),
    (lambda m: m.PyEd25519("").import_private_key_importer(ROOM, 2, SECRET, SECRET, IDS),
     "PyEd25519.import_private_key_importer"),
    (lambda m: m.PyEd25519("").init_keygen(1), "PyEd25519.init_keygen"),
    (lambda m: m.PyEd25519.export_id(object(), "s"), None),
    (lambda m: m.PyEd25519.sign(object(), ROOM, "s", b"", []), None),
], ids=["host-int", "host-bytes", "missing", "surplus", "unknown-name", "is_raw-missing", "no-args",
        "foreign-self", "foreign-self-async"])
def test_call_shape_errors(m, call, text):
    async def main():
        with pytest.raises(TypeError) as info:
            call(m)
        if text is not None and text.startswith("argument"):
            assert str(info.value).startswith(text)
        elif text is not None:
            assert text in str(info.value)

    asyncio.run(main())


@pytest.mark.parametrize("method,param,value", OVERFLOW_ERRORS, ids=row_ids(OVERFLOW_ERRORS))
def test_overflow_errors_at_the_call(m, method, param, value):
    ed = m.PyEd25519("")

    async def main():
        with pytest.raises(OverflowError) as info:
            getattr(ed, method)(**dict(good_args(method), **{param: value}))
        assert str(info.value) == OOR

    asyncio.run(main())


def test_parameters_convert_in_signature_order(m):
    ed = m.PyEd25519("")

    async def main():
        with pytest.raises(TypeError, match="^argument 'room_uuid': "):
            ed.import_private_key_importer(1, -1, "k", 1, "s", "ids")
        with pytest.raises(OverflowError):
            ed.import_private_key_importer(ROOM, -1, "k", 1, "s", "ids")
        with pytest.raises(TypeError, match="^argument 'private_key': "):
            ed.import_private_key_importer(ROOM, 2, "k", 1, "s", "ids")
        with pytest.raises(TypeError, match="^argument 'is_raw': "):
            ed.import_private_key_importer(ROOM, 2, SECRET, 1, "s", "ids")
        with pytest.raises(TypeError, match="^argument 'keygen_secret': "):
            ed.import_private_key_importer(ROOM, 2, SECRET, True, "s", "ids")
        with pytest.raises(TypeError, match="^argument 'keygen_ids': "):
            ed.import_private_key_importer(ROOM, 2, SECRET, True, SECRET, "ids")

    asyncio.run(main())


ASYNCHRONOUS = ["create_room", "keygen", "sign", "refresh", "export_full_private_key", "import_private_key_importer",
                "import_private_key_recipient", "reshare_new_party", "reshare_remaining_party"]


@pytest.mark.parametrize("method", ASYNCHRONOUS)
def test_asynchronous_methods_need_a_running_loop(m, method):
    ed = m.PyEd25519("")
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        getattr(ed, method)(**good_args(method))
    # The local methods need none.
    with pytest.raises(m.KarvoError):
        ed.export_id("")


# ---- the class's own checks: at the await, before the engine ---------------------------------

S10, S31, S32 = list(range(10)), list(range(31)), list(range(32))

# (method, arguments, ValueError text). Where two checks fail, the first listed wins.
VALUE_ERRORS = [
    ("create_room", (0, ""), "n must be > 0"),
    ("keygen", (ROOM, 0, 2, S32, []), "n must be > 0"),
    ("keygen", (ROOM, 3, 0, S31, []), "t must be > 0"),
    ("keygen", (ROOM, 3, 2, S32 + [0], []), "keygen_secret must be 32 bytes"),
    ("keygen", (ROOM, 3, 2, b"", []), "keygen_secret must be 32 bytes"),
    ("import_private_key_importer", (ROOM, 0, S10, True, S10, []), "threshold must be > 0"),
    ("import_private_key_importer", (ROOM, 2, [], True, S32, []), "private_key must be 32 bytes"),
    ("import_private_key_importer", (ROOM, 2, S32 + [1], False, S32, []), "private_key must be 32 bytes"),
    ("import_private_key_importer", (ROOM, 2, bytes(32), True, S32 + [1], []), "keygen_secret must be 32 bytes"),
    ("import_private_key_recipient", (ROOM, 0, S31, []), "threshold must be > 0"),
    ("import_private_key_recipient", (ROOM, 2, S32 + [0], []), "keygen_secret must be 32 bytes"),
    ("reshare_new_party", (ROOM, 0, S31, []), "threshold must be > 0"),
    ("reshare_new_party", (ROOM, 2, bytearray(33), []), "keygen_secret must be 32 bytes"),
    ("reshare_remaining_party", (ROOM, 0, "", []), "threshold must be > 0"),
]


@pytest.mark.parametrize("method,args,text", VALUE_ERRORS, ids=row_ids(VALUE_ERRORS))
def test_value_errors_at_the_await(m, method, args, text):
    # The host is unusable: the class's checks come before the engine's.
    ed = m.PyEd25519("")

    async def main():
        future = getattr(ed, method)(*args)  # nothing raises here
        assert isinstance(future, asyncio.Future)
        return await outcome(future)

    assert asyncio.run(main()) == ("ValueError", text)


# ---- the engine's refusals, as KarvoError ---------------------------------------------------

@pytest.fixture(scope="module")
def pair(m, relay):
    """The results of a 2-of-2 key generation."""
    return asyncio.run(keygen(m, relay, 2, 2))[2]


BAD_HOST = "Invalid host URL: Error Kind: Invalid host URL, Context: Invalid host address: empty string"
BAD_SHARE = "Invalid secret share: Error Kind: Invalid secret Share, Context: "
BAD_ELEMENT = ("Invalid derivation element: Error Kind: Invalid derivation path: elements must be between "
               "0 and ((2^31) - 1), Context: ")
EXECUTOR = "Executor error: Error Kind: Error in MPC Executor, Context: "


@pytest.mark.parametrize("call,text", [
    # Every accepted form converts and reaches the engine, which refuses the empty host.
    (lambda ed, share: ed.create_room(65535, ""), BAD_HOST),
    (lambda ed, share: ed.keygen(ROOM, Index(3), True, bytes(32), ("a", "b")), BAD_HOST),
    (lambda ed, share: ed.keygen(ROOM, 2, 5, bytearray(32), []), BAD_HOST),  # t above n passes the class
    (lambda ed, share: ed.sign(ROOM, share, bytearray(b"m"), (0, 2**32 - 1)), BAD_HOST),
    (lambda ed, share: ed.sign(ROOM, share, [], range(3)), BAD_HOST),
    (lambda ed, share: ed.import_private_key_importer(ROOM, 2, S32, True, S32, []), BAD_HOST),
    (lambda ed, share: ed.import_private_key_importer(ROOM, 2, S32, False, S32, []), BAD_HOST),
    (lambda ed, share: ed.refresh(ROOM, share), BAD_HOST),
    (lambda ed, share: ed.reshare_remaining_party(ROOM, 65535, share, []), BAD_HOST),
], ids=["create_room", "keygen-forms", "keygen-t-above-n", "sign-path-bounds", "sign-empty", "import-raw",
        "import-seed", "refresh", "reshare-remaining"])
def test_engine_refusals_at_the_await(m, pair, call, text):
    ed = m.PyEd25519("")

    async def main():
        future = call(ed, pair[0].secret_share)
        assert isinstance(future, asyncio.Future)
        return await outcome(future)

    assert asyncio.run(main()) == ("KarvoError", text)


def test_engine_refusals_of_a_share_and_a_path(m, relay, pair):
    ed, keys = m.PyEd25519(relay.host), pair
    share = keys[0].secret_share
    # The local methods raise at the call.
    for call, prefix in [(lambda: ed.derive_pubkey(share, [5, 2**31]), BAD_ELEMENT),
                         (lambda: ed.derive_pubkey("", []), BAD_SHARE),
                         (lambda: ed.export_id("zz"), BAD_SHARE),
                         (lambda: ed.export_id(share[:-2]), BAD_SHARE)]:
        with pytest.raises(m.KarvoError) as info:
            call()
        assert str(info.value).startswith(prefix)

    async def main():
        # The signing run refuses a hardened index at every party; a bad share before any room.
        room = await ed.create_room(2, relay.api_key)
        hardened = await asyncio.gather(*(outcome(ed.sign(room, k.secret_share, b"m", [2**31])) for k in keys))
        bad_share = await outcome(ed.sign(room, "zz", b"m", []))
        return hardened, bad_share

    hardened, bad_share = asyncio.run(main())
    for kind, text in hardened:
        assert kind == "KarvoError" and text.startswith(EXECUTOR), text
    assert bad_share[0] == "KarvoError" and bad_share[1].startswith(BAD_SHARE)
