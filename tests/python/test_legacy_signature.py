"""Legacy-generation (v1.1.0) signatures checked with python-ecdsa.

tools/crypto_probe (under $LUMENAR_BUILD_DIR, default build/ of this checkout)
generates a t-of-n key of the legacy generation among n in-process parties,
derives every share along a path and signs a hash with several signer sets
through the legacy protocol (pairwise multipliers, joint modular inverse);
its answer is the compressed group key, its chain code and, per set,
r || s || v || DER. The key a signature must verify under is derived here,
by BIP32 public derivation with hmac and python-ecdsa, not by the engine.
Each signature must verify, have a low s, give that key back from its
recovery byte, and carry the same (r, s) in a strict DER form.
"""

import hashlib
import hmac
import random

import pytest
from probe_support import needs, probe_batch, probe_path
from ecdsa import SECP256k1, BadSignatureError, VerifyingKey
from ecdsa.util import sigdecode_string
from test_threshold_signature import check_signature

PROBE = probe_path("crypto_probe")

pytestmark = needs(PROBE)

N = SECP256k1.order
G = SECP256k1.generator


def legacy_sign(t, n, digest, path, signer_sets):
    path_arg = ",".join(str(i) for i in path) or "-"
    (answer,), status = probe_batch(PROBE, f"legacy_sign {t} {n} {digest.hex()} {path_arg} {' '.join(signer_sets)}")
    assert status == 0 and not answer.startswith(("BAD", "ERR")), answer
    words = answer.split()
    assert len(words) == 2 + len(signer_sets)
    return bytes.fromhex(words[0]), bytes.fromhex(words[1]), [bytes.fromhex(w) for w in words[2:]]


def derive_public(public_key, chain_code, path):
    """BIP32 public child derivation (CKDpub) along non-hardened indices."""
    point = VerifyingKey.from_string(public_key, curve=SECP256k1).pubkey.point
    for index in path:
        assert index < 2**31
        compressed = VerifyingKey.from_public_point(point, curve=SECP256k1).to_string("compressed")
        i = hmac.new(chain_code, compressed + index.to_bytes(4, "big"), hashlib.sha512).digest()
        tweak = int.from_bytes(i[:32], "big")
        assert 0 < tweak < N
        point = point + G * tweak
        chain_code = i[32:]
    return VerifyingKey.from_public_point(point, curve=SECP256k1).to_string("compressed")


CASES = [
    (1, 1, ["1"]),
    (1, 3, ["2", "3"]),
    (2, 2, ["1,2"]),
    (2, 3, ["1,2", "1,3", "2,3"]),
    (3, 5, ["1,2,3", "2,4,5", "1,3,5"]),
]


@pytest.mark.parametrize("path", [[], [7, 0x7FFFFFFF]], ids=["root", "derived"])
@pytest.mark.parametrize("t,n,sets", CASES, ids=[f"{t}of{n}" for t, n, _ in CASES])
def test_every_signer_set_signs_under_the_derived_key(t, n, sets, path):
    rng = random.Random(1000 * t + n + len(path))
    digest = rng.randbytes(32)
    root_key, chain_code, signatures = legacy_sign(t, n, digest, path, sets)
    assert len(root_key) == 33 and root_key[0] in (2, 3) and len(chain_code) == 32
    public_key = derive_public(root_key, chain_code, path)
    for sig in signatures:
        vk = check_signature(sig, digest, public_key)
        other = bytes([digest[0] ^ 1]) + digest[1:]
        with pytest.raises(BadSignatureError):
            vk.verify_digest(sig[:64], other, sigdecode=sigdecode_string)
    assert len({sig[:32] for sig in signatures}) == len(signatures), "a fresh nonce per signature"


def test_edge_hashes_sign_and_a_zero_hash_is_refused():
    for digest in [(N - 1).to_bytes(32, "big"), (N + 1).to_bytes(32, "big"), b"\xff" * 32]:
        public_key, _, (sig,) = legacy_sign(2, 3, digest, [], ["3,1"])
        check_signature(sig, digest, public_key)
    # Zero modulo n: presigning completes, then every signer refuses.
    answers, status = probe_batch(
        PROBE, f"legacy_sign 2 3 {bytes(32).hex()} - 1,2", f"legacy_sign 2 3 {N.to_bytes(32, 'big').hex()} - 2,3"
    )
    assert status == 0
    assert answers == ["ERR Unknown error in signing"] * 2
