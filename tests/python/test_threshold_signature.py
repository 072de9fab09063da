"""Threshold ECDSA signatures checked with python-ecdsa.

tools/crypto_probe (under $LUMENAR_BUILD_DIR, default build/ of this checkout)
generates a t-of-n key among n in-process parties and signs a hash with
several signer sets; its answer is the compressed group key and, per set,
r || s || v || DER. Each signature must verify, have a low s, give the
group key back from its recovery byte, and carry the same (r, s) in a
strict DER form.
"""

import random
from pathlib import Path

import pytest
from probe_support import needs, probe_batch, probe_path
from ecdsa import SECP256k1, BadSignatureError, VerifyingKey
from ecdsa.ellipticcurve import PointJacobi
from ecdsa.numbertheory import inverse_mod, square_root_mod_prime
from ecdsa.util import sigdecode_der, sigdecode_string, sigencode_der

PROBE = probe_path("crypto_probe")

pytestmark = needs(PROBE)

N = SECP256k1.order
P = SECP256k1.curve.p()
G = SECP256k1.generator


def probe(*requests):
    return probe_batch(PROBE, *requests)


def threshold_sign(t, n, digest, signer_sets):
    (answer,), status = probe(f"threshold_sign {t} {n} {digest.hex()} {' '.join(signer_sets)}")
    assert status == 0 and not answer.startswith(("BAD", "ERR")), answer
    words = answer.split()
    assert len(words) == 1 + len(signer_sets)
    return bytes.fromhex(words[0]), [bytes.fromhex(w) for w in words[1:]]


def recover(r, s, v, digest):
    """The public key from (r, s) and the recovery byte: bit 0 the parity of
    R's y, bit 1 set when R's x is r + n."""
    x = r + (v >> 1) * N
    assert x < P
    y = square_root_mod_prime((x**3 + 7) % P, P)
    if y % 2 != v & 1:
        y = P - y
    R = PointJacobi(SECP256k1.curve, x, y, 1, N)
    e = int.from_bytes(digest, "big") % N
    return (R * s + G * ((-e) % N)) * inverse_mod(r, N)


def check_signature(sig, digest, public_key):
    vk = VerifyingKey.from_string(public_key, curve=SECP256k1)
    assert 65 + 8 <= len(sig) <= 65 + 72
    r, s, v = int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:64], "big"), sig[64]
    assert 1 <= r < N and 1 <= s <= N // 2, "s is in its low form"
    assert v in (0, 1, 2, 3)

    assert vk.verify_digest(sig[:64], digest, sigdecode=sigdecode_string)

    recovered = recover(r, s, v, digest)
    assert recovered.x() == vk.pubkey.point.x() and recovered.y() == vk.pubkey.point.y()
    if v < 2:  # python-ecdsa's own recovery lists the even-y candidate first
        candidates = VerifyingKey.from_public_key_recovery_with_digest(
            sig[:64], digest, SECP256k1, sigdecode=sigdecode_string
        )
        assert candidates[v].to_string("compressed") == public_key

    der = sig[65:]
    assert sigdecode_der(der, N) == (r, s)
    assert sigencode_der(r, s, N) == der, "DER in its one strict form"
    return vk


CASES = [
    (2, 2, ["1,2"]),
    (2, 3, ["1,2", "1,3", "2,3"]),
    (3, 5, ["1,2,3", "2,4,5", "1,3,5", "1,2,3,4,5"]),
]


@pytest.mark.parametrize("t,n,sets", CASES, ids=[f"{t}of{n}" for t, n, _ in CASES])
def test_every_signer_set_signs_under_the_one_group_key(t, n, sets):
    rng = random.Random(1000 * t + n)
    digest = rng.randbytes(32)
    public_key, signatures = threshold_sign(t, n, digest, sets)
    assert len(public_key) == 33 and public_key[0] in (2, 3)
    for sig in signatures:
        vk = check_signature(sig, digest, public_key)
        other = bytes([digest[0] ^ 1]) + digest[1:]
        with pytest.raises(BadSignatureError):
            vk.verify_digest(sig[:64], other, sigdecode=sigdecode_string)
    # Fresh nonces every time: one hash, as many different signatures as sets.
    assert len({sig[:32] for sig in signatures}) == len(signatures)


def test_edge_hashes_sign_and_verify():
    # The hash is read modulo n: values just below and above the order, the largest, and one.
    digests = [(N - 1).to_bytes(32, "big"), (N + 1).to_bytes(32, "big"), b"\xff" * 32, (1).to_bytes(32, "big")]
    for digest in digests:
        public_key, (sig,) = threshold_sign(2, 3, digest, ["3,1"])
        check_signature(sig, digest, public_key)


def test_refusals():
    digest = bytes(range(32))
    answers, status = probe(
        # Fewer signers than the threshold: the key check of presigning fails.
        f"threshold_sign 2 3 {digest.hex()} 2",
        f"threshold_sign 3 5 {digest.hex()} 1,5",
        # A hash that is zero modulo n is never signed.
        f"threshold_sign 2 3 {bytes(32).hex()} 1,2",
        f"threshold_sign 2 3 {N.to_bytes(32, 'big').hex()} 1,2",
    )
    assert status == 0
    assert answers == ["ERR Global check failed"] * 2 + ["ERR The message hash cannot be zero"] * 2
