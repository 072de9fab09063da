"""The legacy multiplier and signature, recomputed apart from the engine.

The C++ tests write one honest run's wire out; the scripts in legacy_reference/
recompute it with b3sum, `cryptography` and `ecdsa` alone and print one
verdict per check.
"""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from probe_support import BUILD_DIR, needs

TESTS = BUILD_DIR / "src" / "ecdsa_legacy" / "ecdsa_legacy_tests"
SCRIPTS = Path(__file__).parent / "legacy_reference"


def recompute(tmp_path, gtest_filter, env, script, *args):
    dump = subprocess.run([str(TESTS), f"--gtest_filter={gtest_filter}"], cwd=tmp_path,
                          env={**os.environ, **env}, capture_output=True, text=True, timeout=120)
    assert dump.returncode == 0, dump.stdout[-2000:]
    done = subprocess.run([sys.executable, str(SCRIPTS / script), *args], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@needs(TESTS)
@pytest.mark.parametrize("count", ["1", "2", "4"])
def test_multiplier_preprocessing_matches_a_recomputation(tmp_path, count):
    out = recompute(tmp_path, "*TwoPartyMul*WireDump*", {"LEGACY_WIRE_DUMP": "wire.txt", "LEGACY_WIRE_COUNT": count},
                    "multiplier.py", count)
    verdicts = [line for line in out.splitlines() if line.split(":")[-1].split()[:1] in (["True"], ["False"])]
    assert len(verdicts) >= 6, out
    assert "False" not in out, out


@needs(TESTS)
def test_three_signer_signature_matches_a_recomputation(tmp_path):
    out = recompute(tmp_path, "*SignTest.WireDump*", {"LEGACY_SIGN_DUMP": "sign.txt"}, "signature.py")
    assert "messages on tags not derived here: 0" in out, out
    for check in ("commitments recomputed: True", "V = Phi*G: True", "record r,s,v: True True True", "DER: True",
                  "verifies: True"):
        assert check in out, out
    assert "False" not in out, out
