"""PyEd25519 in rooms of the local relay (TLS on loopback, its own CA).

Parties run as concurrent tasks of one event loop. Every signature is
checked with PyNaCl and cryptography; derived keys against the independent
derivation of test_frost_cross; the exported key decoded here.
"""

import asyncio
import sys
from pathlib import Path

import base58
import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from test_frost_cross import B, L, derive, encode, mul, verifies  # noqa: E402
from test_module_ecdsa import EXTENSION  # noqa: E402
from test_module_ecdsa_rooms import m, relay  # noqa: E402,F401  (fixtures)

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
