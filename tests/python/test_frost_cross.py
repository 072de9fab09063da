"""FROST Ed25519 of in-process parties against independent Ed25519 code.

The C++ side is tools/frost_probe under $LUMENAR_BUILD_DIR (default
build/ of this checkout). Signatures are checked with PyNaCl (libsodium) and
`cryptography` (OpenSSL); the child-key derivation is implemented again
below from its definition, with its own Edwards arithmetic, and compared
field by field; imports against RFC 8032 and PyNaCl; extraction against the
group key and the extended-key layout.
"""

import hashlib
import hmac
import itertools
import random
from pathlib import Path

import base58
import pytest
from probe_support import Probe, needs, probe_path
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from nacl.signing import SigningKey, VerifyKey

try:  # Debian ships pycryptodome as Cryptodome
    from Cryptodome.Hash import RIPEMD160
except ImportError:  # pragma: no cover
    from Crypto.Hash import RIPEMD160

PROBE = probe_path("frost_probe")

pytestmark = needs(PROBE)

# ---- Edwards25519, affine, from RFC 8032 ----

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, -1, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)
IDENTITY = (0, 1)


def add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + x2 * y1) * pow(1 + t, -1, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, -1, P) % P
    return (x3, y3)


def mul(k, point):
    acc = IDENTITY
    while k:
        if k & 1:
            acc = add(acc, point)
        point = add(point, point)
        k >>= 1
    return acc


def decode(b):
    y = int.from_bytes(b, "little") & ((1 << 255) - 1)
    sign = b[31] >> 7
    assert y < P
    u, v = (y * y - 1) % P, (D * y * y + 1) % P
    x = u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P
    if v * x * x % P != u:
        assert v * x * x % P == (-u) % P
        x = x * SQRT_M1 % P
    if x & 1 != sign:
        x = (-x) % P
    return (x, y)


def encode(point):
    x, y = point
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


B = decode(bytes.fromhex("5866666666666666666666666666666666666666666666666666666666666666"))


def ripemd160(data):
    return RIPEMD160.new(data).digest()


def derive(key, chain, path):
    """Non-hardened derivation: HMAC-SHA512, HKDF-expanded, tweak mod l."""
    point, depth, child, fingerprint, tweak = decode(key), 0, 0, bytes(4), 0
    for index in path:
        fingerprint = ripemd160(hashlib.sha256(encode(point)).digest())[:4]
        child = index
        if depth == 255:
            return None
        depth += 1
        if index >= 2**31:
            return None
        prk = hmac.new(chain, encode(point) + index.to_bytes(4, "big"), hashlib.sha512).digest()
        t1 = hmac.new(prk, b"\x01", hashlib.sha512).digest()
        t2 = hmac.new(prk, t1 + b"\x02", hashlib.sha512).digest()
        step = int.from_bytes(t2, "little") % L
        if step == 0:
            return None
        chain = t1[:32]
        tweak = (tweak + step) % L
        point = add(point, mul(step, B))
        if point == IDENTITY:
            return None
    return encode(point), chain, tweak, depth, child, fingerprint


# ---- The probe ----


@pytest.fixture(scope="module")
def probe():
    p = Probe(PROBE)
    yield p
    p.close()


@pytest.fixture
def rng():
    return random.Random(0xF0057)


def joined(values):
    return ",".join(str(v) for v in values)


def verifies(key, message, signature):
    """Both independent verifiers, each raising on a bad signature."""
    VerifyKey(key).verify(message, signature)
    Ed25519PublicKey.from_public_bytes(key).verify(signature, message)
    return True


def allowed_sets(t, n):
    return [c for k in range(t, n + 1) for c in itertools.combinations(range(1, n + 1), k)]


@pytest.mark.parametrize("t,n", [(1, 1), (2, 2), (2, 3), (3, 5)])
def test_every_allowed_signer_set_signs_a_standard_signature(probe, rng, t, n):
    key, chain = probe("keygen", t, n).split()
    assert decode(bytes.fromhex(key)) != IDENTITY
    for i, signers in enumerate(allowed_sets(t, n)):
        message = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 32, 200])))
        path = [] if i % 2 == 0 else [rng.randrange(2**31) for _ in range(rng.randrange(1, 4))]
        derived, signature = probe("sign", joined(signers), message, joined(path)).split()
        expected = derive(bytes.fromhex(key), bytes.fromhex(chain), path)
        assert derived == expected[0].hex()
        assert verifies(bytes.fromhex(derived), message, bytes.fromhex(signature))


def test_reshare_keeps_the_key_for_new_sets_and_thresholds(probe, rng):
    key, chain = probe("keygen", 2, 3).split()
    # Old holders 3, 1 and 2 at new ids 1, 2 and 5; newcomers at 3 and 4.
    assert probe("reshare", 3, "3,1,0,0,2").split() == [key, chain]
    for signers in [(1, 2, 3), (2, 4, 5), (1, 2, 3, 4, 5)]:
        message = bytes(rng.getrandbits(8) for _ in range(17))
        derived, signature = probe("sign", joined(signers), message, "-").split()
        assert derived == key
        assert verifies(bytes.fromhex(key), message, bytes.fromhex(signature))
    # Two of the new 3-of-5 holders are too few to sign.
    assert probe("sign", "1,2", b"x", "-").startswith("ERR ")


def test_derivation_matches_an_independent_implementation(probe, rng):
    cases = [[], [0], [2**31 - 1], [2**31], [5, 2**31 + 7, 1], [rng.randrange(2**31) for _ in range(8)]]
    cases += [[7] * 255, [7] * 256]
    for i in range(12):
        cases.append([rng.randrange(2**31) for _ in range(rng.randrange(1, 6))])
    for path in cases:
        seed = bytes(rng.getrandbits(8) for _ in range(32))
        chain = bytes(rng.getrandbits(8) for _ in range(32))
        key = bytes(SigningKey(seed).verify_key)
        expected = derive(key, chain, path)
        answer = probe("derive", key, chain, joined(path))
        if expected is None:
            assert answer == "ERR none", path[:3]
            continue
        child, child_chain, tweak, depth, number, fingerprint = answer.split()
        assert child == expected[0].hex()
        assert child_chain == expected[1].hex()
        assert int.from_bytes(bytes.fromhex(tweak), "little") == expected[2]
        assert (int(depth), int(number), fingerprint) == (expected[3], expected[4], expected[5].hex())


RFC8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"),
    ("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"),
]


def test_import_of_seeds_and_raw_scalars(probe, rng):
    for seed, public in RFC8032:
        key, scalar = probe("import", "seed", bytes.fromhex(seed)).split()
        assert key == public == bytes(SigningKey(bytes.fromhex(seed)).verify_key).hex()
        clamped = bytearray(hashlib.sha512(bytes.fromhex(seed)).digest()[:32])
        clamped[0] &= 0xF8
        clamped[31] = (clamped[31] & 0x3F) | 0x40
        assert int.from_bytes(bytes.fromhex(scalar), "little") == int.from_bytes(clamped, "little") % L
    for value, ok in [(L, False), (L - 1, True), (0, False), (2**256 - 1, False), (rng.randrange(1, L), True)]:
        answer = probe("import", "raw", value.to_bytes(32, "little"))
        if not ok:
            assert answer == "ERR invalid"
            continue
        key, scalar = answer.split()
        assert int.from_bytes(bytes.fromhex(scalar), "little") == value
        assert key == encode(mul(value, B)).hex()


def test_extraction_gives_the_key_behind_the_group_key(probe):
    key, chain = probe("keygen", 2, 3).split()
    for signers in ["1,3", "2,3", "1,2"]:
        scalar, text = probe("extract", signers).split()
        x = int.from_bytes(bytes.fromhex(scalar), "little")
        assert encode(mul(x, B)).hex() == key
        record = base58.b58decode_check(text)
        assert len(record) == 78
        assert record[:13] == bytes.fromhex("0420b900" "00" "00000000" "00000000")
        assert record[13:45].hex() == chain
        assert record[45] == 0
        assert record[46:].hex() == scalar
