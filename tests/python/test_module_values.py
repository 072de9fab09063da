"""The value classes of lumenar_wallet_mpc against independent implementations.

Digests come from hashlib and pycryptodome's Keccak; keys and signatures for the
result classes from python-ecdsa, cryptography and PyNaCl. The result classes
have no constructor, so they are built through the test extension
_lumenar_bridge_probe, which calls the same builders the scheme classes use (its
classes are its own copies of the module's).
"""

import hashlib
import importlib
import os
import random
import sys
from pathlib import Path

import ecdsa
import nacl.signing
import pytest
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

try:  # Debian ships pycryptodome as Cryptodome
    from Cryptodome.Hash import keccak
except ImportError:  # pragma: no cover
    from Crypto.Hash import keccak

BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
MODULE_DIR = BUILD_DIR / "src" / "module"

pytestmark = pytest.mark.skipif(
    not (MODULE_DIR / "_lumenar_bridge_probe.abi3.so").is_file(),
    reason=f"module and test extension not built in {MODULE_DIR} (set LUMENAR_BUILD_DIR)",
)

OVERFLOW = "out of range integral type conversion attempted"


@pytest.fixture(scope="module")
def mods():
    sys.path.insert(0, str(MODULE_DIR))
    try:
        yield importlib.import_module("lumenar_wallet_mpc"), importlib.import_module("_lumenar_bridge_probe")
    finally:
        sys.path.remove(str(MODULE_DIR))


@pytest.fixture(scope="module")
def m(mods):
    return mods[0]


@pytest.fixture(scope="module")
def probe(mods):
    return mods[1]


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).hexdigest()


# ---- PyMessageHash ---------------------------------------------------------------


@pytest.mark.parametrize("length", [0, 1, 55, 56, 64, 135, 136, 137, 271, 272, 1000, 65536])
def test_digests_match_independent_implementations(m, length):
    data = random.Random(length).randbytes(length)
    assert m.PyMessageHash.sha256(data).to_hex() == hashlib.sha256(data).hexdigest()
    assert m.PyMessageHash.keccak256(data).to_hex() == keccak256(data)
    assert m.PyMessageHash.sha256(data=data).as_bytes() == hashlib.sha256(data).digest()


def test_keccak_is_not_sha3(m):
    empty = m.PyMessageHash.keccak256(b"").to_hex()
    assert empty.startswith("c5d24601")
    assert not empty.startswith(hashlib.sha3_256(b"").hexdigest()[:8])


def test_digest_accepts_bytes_subclass(m):
    class B(bytes):
        pass

    assert m.PyMessageHash.sha256(B(b"abc")).to_hex() == hashlib.sha256(b"abc").hexdigest()


@pytest.mark.parametrize("value", [bytearray(b"abc"), "abc", memoryview(b"abc"), [97, 98], 5, None])
@pytest.mark.parametrize("method", ["sha256", "keccak256"])
def test_digest_refuses_anything_but_bytes(m, method, value):
    with pytest.raises(TypeError, match=r"^argument 'data': "):
        getattr(m.PyMessageHash, method)(value)


@pytest.mark.parametrize(
    "text,hexed",
    [
        ("ab" * 32, "ab" * 32),
        ("AB" * 32, "ab" * 32),
        ("0123456789abcdefABCDEF" * 2 + "00" * 10, ("0123456789abcdefabcdef" * 2 + "00" * 10)),
    ],
)
def test_message_hash_from_hex(m, text, hexed):
    h = m.PyMessageHash(text)
    assert h.to_hex() == hexed
    assert h.as_bytes() == bytes.fromhex(hexed)
    assert type(h.as_bytes()) is bytes
    assert m.PyMessageHash(hex_str=text).to_hex() == hexed


@pytest.mark.parametrize(
    "text,error",
    [
        ("", "MessageHash must be exactly 32 bytes"),
        ("0" * 63, "Odd number of digits"),
        ("0" * 66, "MessageHash must be exactly 32 bytes"),
        ("0" * 62, "MessageHash must be exactly 32 bytes"),
        ("0x" + "0" * 62, "Invalid character 'x' at position 1"),
        ("0" * 63 + "g", "Invalid character 'g' at position 63"),
        ("0" * 10 + " " + "0" * 53, "Invalid character ' ' at position 10"),
        ("0" * 3, "Odd number of digits"),  # odd length wins over characters
        ("zz" * 40, "Invalid character 'z' at position 0"),  # characters before length
        ("é" + "0" * 62, "Invalid character 'Ã' at position 0"),  # the byte 0xC3, as a character
    ],
)
def test_message_hash_refuses_bad_hex(m, text, error):
    with pytest.raises(ValueError) as info:
        m.PyMessageHash(text)
    assert str(info.value) == error
    assert info.value.args == (error,)


@pytest.mark.parametrize("value", [b"00" * 32, 5, None, ["00"] * 32])
def test_message_hash_wants_a_str(m, value):
    with pytest.raises(TypeError, match=r"^argument 'hex_str': "):
        m.PyMessageHash(value)


# ---- argument matching (shared by every method) -----------------------------------


@pytest.mark.parametrize(
    "args,kwargs,message",
    [
        ((), {}, "PyInitKeygenResult.__new__() missing 2 required positional arguments: 'keygen_id' and 'keygen_secret'"),
        (("a",), {}, "PyInitKeygenResult.__new__() missing 1 required positional argument: 'keygen_secret'"),
        (("a", [], 1), {}, "PyInitKeygenResult.__new__() takes 2 positional arguments but 3 were given"),
        (("a", []), {"x": 1}, "PyInitKeygenResult.__new__() got an unexpected keyword argument 'x'"),
        (("a",), {"keygen_id": "b", "keygen_secret": []}, "PyInitKeygenResult.__new__() got multiple values for argument 'keygen_id'"),
    ],
)
def test_argument_matching_errors_name_the_method(m, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        m.PyInitKeygenResult(*args, **kwargs)
    assert str(info.value) == message


def test_static_method_argument_errors(m):
    with pytest.raises(TypeError, match=r"^PyMessageHash\.sha256\(\) takes 1 positional argument but 2 were given$"):
        m.PyMessageHash.sha256(b"", b"")
    with pytest.raises(TypeError, match=r"^PyMessageHash\.keccak256\(\) missing 1 required"):
        m.PyMessageHash.keccak256()


# ---- PyInitKeygenResult -----------------------------------------------------------


@pytest.mark.parametrize(
    "secret",
    [[], [0], list(range(256)), tuple(range(32)), bytes(range(32)), bytearray(b"\xff" * 33), range(5), [True, False]],
)
def test_init_keygen_result_stores_any_byte_sequence(m, secret):
    r = m.PyInitKeygenResult("id", secret)
    want = bytes(secret)
    assert r.keygen_id == "id"
    assert r.keygen_secret == list(want)
    assert r.keygen_secret_hex() == want.hex()


def test_init_keygen_result_lists_are_fresh(m):
    r = m.PyInitKeygenResult(keygen_id="ü-id", keygen_secret=[1, 2, 3])
    first = r.keygen_secret
    first.append(9)
    assert r.keygen_secret == [1, 2, 3]
    assert r.keygen_secret is not r.keygen_secret
    assert r.keygen_id == "ü-id"
    for attr in ("keygen_id", "keygen_secret"):
        with pytest.raises(AttributeError):
            setattr(r, attr, "x")


@pytest.mark.parametrize(
    "keygen_id,secret,error,message",
    [
        ("id", "00" * 32, TypeError, "argument 'keygen_secret': Can't extract `str` to `Vec`"),
        ("id", [256], OverflowError, OVERFLOW),
        ("id", [0, -1], OverflowError, OVERFLOW),
        ("id", [2**64], OverflowError, OVERFLOW),
        ("id", 5, TypeError, "argument 'keygen_secret': 'int' object cannot be converted to 'Sequence'"),
        ("id", {1, 2}, TypeError, "argument 'keygen_secret': 'set' object cannot be converted to 'Sequence'"),
        ("id", {0: 1}, TypeError, "argument 'keygen_secret': 'dict' object cannot be converted to 'Sequence'"),
        ("id", ["a"], TypeError, "argument 'keygen_secret': 'str' object cannot be interpreted as an integer"),
        ("id", [1.0], TypeError, "argument 'keygen_secret': 'float' object cannot be interpreted as an integer"),
        (7, [], TypeError, "argument 'keygen_id': 'int' object cannot be converted to 'str'"),
        (b"id", [], TypeError, "argument 'keygen_id': 'bytes' object cannot be converted to 'str'"),
    ],
)
def test_init_keygen_result_argument_errors(m, keygen_id, secret, error, message):
    with pytest.raises(error) as info:
        m.PyInitKeygenResult(keygen_id, secret)
    assert type(info.value) is error
    assert str(info.value) == message


def test_conversion_stops_at_first_bad_parameter(m):
    # keygen_id is converted first: its error wins over keygen_secret's.
    with pytest.raises(TypeError, match="^argument 'keygen_id'"):
        m.PyInitKeygenResult(1, "str")


# ---- conversions the scheme classes will use --------------------------------------


@pytest.mark.parametrize(
    "kind,value,want",
    [
        ("u8", 255, 255),
        ("u8", True, 1),
        ("u16", 65535, 65535),
        ("u16", 0, 0),
        ("u32", 2**32 - 1, 2**32 - 1),
        ("u32_list", [0, 2**31, 2**32 - 1], [0, 2**31, 2**32 - 1]),
        ("u32_list", (), []),
        ("str_list", ("a", "b", "a"), ["a", "b", "a"]),
        ("bytes", bytearray(b"\x00\x01"), [0, 1]),
        ("str", "ünïcode", "ünïcode"),
    ],
)
def test_conversions_accept(probe, kind, value, want):
    assert probe.convert(kind, value) == want


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


@pytest.mark.parametrize(
    "kind,value,error,message",
    [
        ("u16", 65536, OverflowError, OVERFLOW),
        ("u16", -1, OverflowError, OVERFLOW),
        ("u16", Index(70000), OverflowError, OVERFLOW),
        ("u16", 10**30, OverflowError, OVERFLOW),
        ("u16", 1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        ("u16", "3", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
        ("u32", 2**32, OverflowError, OVERFLOW),
        ("u32_list", "12", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
        ("u32_list", [2**32], OverflowError, OVERFLOW),
        ("str_list", "abc", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
        ("str_list", ["a", 1], TypeError, "argument 'value': 'int' object cannot be converted to 'str'"),
        ("message_hash", "00" * 32, TypeError, "argument 'value': 'str' object cannot be converted to 'PyMessageHash'"),
    ],
)
def test_conversions_refuse(probe, kind, value, error, message):
    with pytest.raises(error) as info:
        probe.convert(kind, value)
    assert type(info.value) is error
    assert str(info.value) == message


def test_index_objects_are_integers(probe):
    assert probe.convert("u16", Index(7)) == 7


def test_message_hash_conversion(m, probe):
    probe_hash = probe.classes()[1]
    assert probe.convert("message_hash", probe_hash("Ab" * 32)) == b"\xab" * 32
    # Only the class itself: another class of the same name is refused.
    with pytest.raises(TypeError, match="cannot be converted to 'PyMessageHash'"):
        probe.convert("message_hash", m.PyMessageHash("00" * 32))


# ---- result classes ---------------------------------------------------------------


def test_ecdsa_keygen_result_against_cryptography(probe):
    for seed in range(20):
        key = ec.derive_private_key(random.Random(seed).randrange(1, 2**255), ec.SECP256K1())
        pub = key.public_key()
        uncompressed = pub.public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
        compressed = pub.public_bytes(Encoding.X962, PublicFormat.CompressedPoint)
        r = probe.ecdsa_keygen_result(uncompressed, f"share-{seed}")
        assert r.pubkey_uncompressed == list(uncompressed)
        assert r.pubkey_compressed == list(compressed)
        assert r.secret_share == f"share-{seed}"
        assert r.pubkey_compressed[0] in (2, 3)
        assert r.pubkey_compressed[1:33] == r.pubkey_uncompressed[1:33]


@pytest.mark.parametrize("first,last,prefix", [(4, 0x01, 3), (4, 0xFE, 2), (0, 0x00, 2), (7, 0xFF, 3)])
def test_compressed_form_uses_only_the_last_byte(probe, first, last, prefix):
    raw = bytes([first]) + bytes(range(1, 64)) + bytes([last])
    r = probe.ecdsa_keygen_result(raw, "s")
    assert r.pubkey_compressed == [prefix] + list(range(1, 33))
    assert r.pubkey_uncompressed == list(raw)


def test_ecdsa_signature_against_python_ecdsa(probe):
    for seed in range(20):
        sk = ecdsa.SigningKey.from_secret_exponent(
            random.Random(seed).randrange(1, ecdsa.SECP256k1.order), curve=ecdsa.SECP256k1
        )
        digest = hashlib.sha256(bytes([seed])).digest()
        der = sk.sign_digest_deterministic(digest, hashfunc=hashlib.sha256, sigencode=ecdsa.util.sigencode_der)
        r, s = decode_dss_signature(der)
        v = 27 + seed % 2
        record = r.to_bytes(32, "big") + s.to_bytes(32, "big") + bytes([v]) + der
        sig = probe.ecdsa_signature(record)
        assert bytes(sig.r) == r.to_bytes(32, "big")
        assert bytes(sig.s) == s.to_bytes(32, "big")
        assert sig.v == v
        assert bytes(sig.der) == der
        assert 8 <= len(sig.der) <= 72
        sig.r.append(1)
        assert len(sig.r) == 32


@pytest.mark.parametrize("size,der_len", [(73, 8), (137, 72), (100, 35)])
def test_ecdsa_signature_record_bounds(probe, size, der_len):
    sig = probe.ecdsa_signature(bytes(range(size)))
    assert len(sig.der) == der_len
    assert sig.v == 64


@pytest.mark.parametrize("size", [0, 64, 72, 138])
def test_malformed_signature_record_is_a_panic_not_a_crash(probe, size):
    with pytest.raises(BaseException) as info:
        probe.ecdsa_signature(bytes(size))
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)


def test_ed25519_keygen_result_against_pynacl(probe):
    for seed in range(5):
        vk = nacl.signing.SigningKey(bytes([seed]) * 32).verify_key
        r = probe.ed25519_keygen_result(bytes(vk), "share")
        assert r.pubkey == list(bytes(vk))
        assert r.secret_share == "share"
        with pytest.raises(AttributeError):
            r.pubkey = []


def test_init_keygen_result_from_wrapper_values(probe):
    r = probe.init_keygen_result("8Nbk", bytes(range(32)))
    assert r.keygen_secret_hex() == bytes(range(32)).hex()
    assert r.keygen_id == "8Nbk"


def test_wrapper_error_becomes_karvo_error(probe):
    with pytest.raises(Exception) as info:
        probe.raise_karvo("Error Kind: x")
    e = info.value
    assert type(e).__name__ == "KarvoError" and type(e).__module__ == "lumenar_wallet_mpc"
    assert e.args == ("Executor error: Error Kind: x",)
    assert str(e) == "Executor error: Error Kind: x"


def test_panic_in_a_synchronous_method(probe):
    with pytest.raises(BaseException) as info:
        probe.panic_now("Should never happen")
    assert type(info.value).__name__ == "PanicException"
    assert str(info.value) == "Should never happen"
