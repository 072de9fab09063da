"""Cross-checks of the C++ primitives against independent implementations.

The C++ side is tools/crypto_probe, found under $LUMENAR_BUILD_DIR
(default build/ of this checkout); every check compares it on seeded random
inputs of many lengths with Python's libraries or the b3sum command.
"""

import hashlib
import hmac
import random
import shutil
import subprocess
from pathlib import Path

import base58
import pytest
from probe_support import Probe, needs, probe_path
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

try:  # Debian ships pycryptodome as Cryptodome
    from Cryptodome.Hash import keccak
except ImportError:  # pragma: no cover
    from Crypto.Hash import keccak

PROBE = probe_path("crypto_probe")

pytestmark = needs(PROBE)

P = 2**255 - 19
ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


@pytest.fixture(scope="module")
def probe():
    p = Probe(PROBE)
    yield p
    p.close()


@pytest.fixture
def rng():
    return random.Random(0x1DE4)


def rand_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


# Every length up to a few blocks (Keccak's rate is 136, BLAKE2s' block 64),
# then a few longer ones.
LENGTHS = list(range(0, 300)) + [555, 1000, 4096, 10007]


def test_keccak256_matches_pycryptodome(probe, rng):
    for n in LENGTHS:
        data = rand_bytes(rng, n)
        assert probe("keccak256", data) == keccak.new(digest_bits=256, data=data).hexdigest(), n


def test_hashes_match_hashlib(probe, rng):
    for n in LENGTHS:
        data = rand_bytes(rng, n)
        assert probe("ripemd160", data) == hashlib.new("ripemd160", data).hexdigest(), n
        assert probe("blake2s", data) == hashlib.blake2s(data).hexdigest(), n
        assert probe("sha256", data) == hashlib.sha256(data).hexdigest(), n
        assert probe("sha512", data) == hashlib.sha512(data).hexdigest(), n


def test_macs_match_python_hmac(probe, rng):
    # Keys longer than the 64-byte (BLAKE2s) or 128-byte (SHA-512) block are hashed first.
    for key_len in [0, 1, 31, 32, 63, 64, 65, 127, 128, 129, 200]:
        for n in [0, 1, 64, 65, 1000]:
            key, data = rand_bytes(rng, key_len), rand_bytes(rng, n)
            assert probe("hmac_blake2s", key, data) == hmac.new(key, data, hashlib.blake2s).hexdigest()
            assert probe("hmac_sha512", key, data) == hmac.new(key, data, hashlib.sha512).hexdigest()


def test_base58_matches_the_base58_module(probe, rng):
    for n in range(0, 120):
        zeros = rng.choice([0, 0, 1, 2, 5])
        data = bytes(zeros) + rand_bytes(rng, n)
        text = base58.b58encode(data).decode()
        assert probe("b58enc", data) == text
        assert probe("b58dec", text or "-") == data.hex()
        checked = base58.b58encode_check(data).decode()
        assert probe("b58check_enc", data) == checked
        assert probe("b58check_dec", checked, len(data)) == data.hex()


def test_base58_refuses_what_the_base58_module_refuses(probe, rng):
    alphabet = ALPHABET
    for _ in range(200):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 40)))
        pos = rng.randrange(len(text))
        bad = text[:pos] + rng.choice("0OIl+/") + text[pos + 1 :]
        with pytest.raises(ValueError):
            base58.b58decode(bad)
        assert probe("b58dec", bad).startswith("ERR provided string contained invalid character")
        # A checked text with one character changed fails its checksum.
        checked = base58.b58encode_check(rand_bytes(rng, 20)).decode()
        i = rng.randrange(len(checked))
        other = alphabet[(alphabet.index(checked[i]) + 1) % 58]
        tampered = checked[:i] + other + checked[i + 1 :]
        with pytest.raises(ValueError):
            base58.b58decode_check(tampered)
        assert probe("b58check_dec", tampered, 100).startswith("ERR ")


@pytest.mark.skipif(shutil.which("b3sum") is None, reason="b3sum command not installed")
def test_blake3_matches_b3sum(probe, rng, tmp_path):
    def b3sum(data, *flags, key=None):
        path = tmp_path / "input"
        path.write_bytes(data)
        out = subprocess.run(
            ["b3sum", "--no-names", "--num-threads", "1", *flags, str(path)],
            input=key, capture_output=True, check=True,
        )
        return out.stdout.decode().strip()

    for n in [0, 1, 63, 64, 65, 1023, 1024, 1025, 2049, 8193, 20000]:
        data = rand_bytes(rng, n)
        out_len = rng.choice([1, 16, 32, 33, 64, 65, 200, 1000])
        key = rand_bytes(rng, 32)
        context = "".join(rng.choice("abcXYZ 0123-_.:") for _ in range(rng.randrange(0, 60)))
        assert probe("blake3", data, out_len) == b3sum(data, "--length", str(out_len)), n
        assert probe("blake3_keyed", key, data, out_len) == b3sum(
            data, "--keyed", "--length", str(out_len), key=key
        ), n
        assert probe("blake3_derive", context.encode(), data, out_len) == b3sum(
            data, f"--derive-key={context}", "--length", str(out_len)
        ), n


def x25519_reference(scalar, point):
    """The shared value, or None where the library refuses an all-zero result."""
    try:
        return X25519PrivateKey.from_private_bytes(scalar).exchange(X25519PublicKey.from_public_bytes(point))
    except ValueError:
        return None


def test_x25519_matches_cryptography(probe, rng):
    for _ in range(100):
        scalar, point = rand_bytes(rng, 32), rand_bytes(rng, 32)
        expected = x25519_reference(scalar, point)
        assert expected is not None
        assert probe("x25519", scalar, point) == expected.hex()
        public = X25519PrivateKey.from_private_bytes(scalar).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        assert probe("x25519_base", scalar) == public.hex()


# The u-coordinates of order 8 (cr.yp.to/ecdh.html), as integers.
ORDER8 = [
    325606250916557431795983626356110631294008115727848805560023387167927233504,
    39382357235489614581723060781553021112529911719440698176882885853963445705823,
]
LOW_ORDER = [0, 1, *ORDER8, P - 1, P, P + 1, ORDER8[0] + P, ORDER8[1] + P, 2 * P - 1, 2 * P, 2 * P + 1]


def test_x25519_low_order_points(probe, rng):
    encodings = [v.to_bytes(32, "little") for v in LOW_ORDER]
    for enc in encodings:
        assert probe("x25519_low_order", enc) == "1", enc.hex()
    for _ in range(50):
        assert probe("x25519_low_order", rand_bytes(rng, 32)) == "0"
    # Where the reference refuses an all-zero secret, the probe returns it.
    for enc in encodings:
        for high in (0, 0x80):
            point = enc[:31] + bytes([enc[31] | high])
            scalar = rand_bytes(rng, 32)
            expected = x25519_reference(scalar, point)
            assert probe("x25519", scalar, point) == (expected or bytes(32)).hex(), point.hex()


def test_aead_and_stream_match_cryptography(probe, rng):
    for n in [0, 1, 15, 16, 17, 63, 64, 65, 200, 1000, 4097, 70000]:
        key, nonce = rand_bytes(rng, 32), rand_bytes(rng, 12)
        ad, data = rand_bytes(rng, rng.choice([0, 1, 12, 100])), rand_bytes(rng, n)
        sealed = ChaCha20Poly1305(key).encrypt(nonce, data, ad)
        assert probe("aead_seal", key, nonce, ad, data) == sealed.hex(), n
        assert probe("aead_open", key, nonce, ad, sealed) == data.hex(), n
        tampered = bytearray(sealed)
        tampered[rng.randrange(len(tampered))] ^= 1 << rng.randrange(8)
        assert probe("aead_open", key, nonce, ad, bytes(tampered)) == "ERR tag mismatch"
        counter = rng.choice([0, 1, 7, 2**31])
        full_nonce = counter.to_bytes(4, "little") + nonce
        stream = Cipher(algorithms.ChaCha20(key, full_nonce), None).encryptor().update(data)
        assert probe("chacha20", key, nonce, counter, data) == stream.hex(), n
