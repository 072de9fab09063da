"""Legacy-generation (v1.1.0) keys and their extraction checked with
python-ecdsa and the base58 module.

tools/crypto_probe (under $LUMENAR_BUILD_DIR, default build/ of this checkout)
generates a t-of-n key of the legacy generation among n in-process parties
and extracts it with a set of t of them to one target; its answer is the
compressed group key, the extended private key as text and every party's
share. The text must be a Base58Check root xprv whose key is the group key's
private key, and every t shares must interpolate to that key.
"""

import itertools
import shutil
import subprocess
from pathlib import Path

import base58
import pytest
from probe_support import needs, probe_batch, probe_path
from ecdsa import SECP256k1, SigningKey
from ecdsa.numbertheory import inverse_mod

PROBE = probe_path("crypto_probe")

pytestmark = needs(PROBE)

N = SECP256k1.order


def probe(*requests):
    return probe_batch(PROBE, *requests)


def derive_key(context, data):
    """BLAKE3 in key-derivation mode, from b3sum rather than the engine."""
    done = subprocess.run(["b3sum", "--derive-key", context, "--no-names", "--raw"], input=data,
                          capture_output=True, check=True)
    return done.stdout


def text_label(label):
    """A child label as it enters a tag: one length byte, then the text."""
    raw = label.encode()
    assert len(raw) < 252
    return bytes([len(raw)]) + raw


def child_tag(parent, label):
    return derive_key("UC_TAG KARVO v0.1", parent + text_label(label))


def interpolate(shares):
    """The value at zero of the polynomial through (id, share) pairs."""
    total = 0
    for i, x in shares:
        num, den = 1, 1
        for j, _ in shares:
            if j != i:
                num = num * j % N
                den = den * (j - i) % N
        total = (total + x * num * inverse_mod(den, N)) % N
    return total


@pytest.mark.parametrize("t,n,target,signers", [(2, 3, 3, "1,3"), (3, 5, 2, "2,4,5"), (1, 1, 1, "1")])
def test_the_extracted_key_is_the_group_key_and_the_shares_interpolate_to_it(t, n, target, signers):
    (answer,), status = probe(f"legacy_extract {t} {n} {target} {signers}")
    assert status == 0 and not answer.startswith(("BAD", "ERR")), answer
    words = answer.split()
    assert len(words) == 2 + n
    public_key, xprv, shares = bytes.fromhex(words[0]), words[1], [int(w, 16) for w in words[2:]]

    record = base58.b58decode_check(xprv)
    assert len(record) == 78
    assert record[:4] == bytes.fromhex("0488ade4")
    assert record[4] == 0 and record[5:9] == bytes(4) and record[9:13] == bytes(4), "a root key"
    assert record[45] == 0
    if shutil.which("b3sum"):
        # The probe's sessions start on the root tag (the derivation over eight
        # zero bytes); the key is generated on its "ECDSA Keygen" child, whose
        # "BIP32 Chaincode" child tag is the chain code.
        root = derive_key("UC_TAG KARVO v0.1", bytes(8))
        assert record[13:45] == child_tag(child_tag(root, "ECDSA Keygen"), "BIP32 Chaincode")
    key = int.from_bytes(record[46:], "big")
    assert 0 < key < N
    assert SigningKey.from_secret_exponent(key, curve=SECP256k1).get_verifying_key().to_string("compressed") == public_key

    for subset in itertools.combinations(range(1, n + 1), t):
        assert interpolate([(i, shares[i - 1]) for i in subset]) == key, subset


def test_an_extraction_by_more_parties_than_the_threshold_is_refused():
    (answer,), status = probe("legacy_extract 2 3 1 1,2,3")
    assert status == 0
    assert answer == "ERR Expected 2 participants, but received 3"
