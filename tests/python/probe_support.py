"""A probe of tools/ behind its line protocol: one request per line, words
separated by spaces (bytes as hex, "-" for an empty argument), one answer
per line; "BAD <why>" answers a malformed request."""

import os
import subprocess
from pathlib import Path

import pytest


class Probe:
    def __init__(self, path):
        self.proc = subprocess.Popen([str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def __call__(self, *args):
        words = [a.hex() if isinstance(a, (bytes, bytearray)) else str(a) for a in args]
        words = [w if w else "-" for w in words]
        self.proc.stdin.write(" ".join(words) + "\n")
        answer = self.proc.stdout.readline().rstrip("\n")
        assert not answer.startswith("BAD "), answer
        return answer

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0


REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", REPO / "build"))


def probe_path(name):
    """A probe of the build that LUMENAR_BUILD_DIR names (default: build/ of this checkout)."""
    return BUILD_DIR / "tools" / name


def needs(path):
    """Skips a module's tests while its probe is not built."""
    return pytest.mark.skipif(not path.is_file(), reason=f"{path} not built (set LUMENAR_BUILD_DIR to a build with it)")


def probe_batch(path, *requests):
    """Every request in one run of the probe: its answers, one per request, and its exit status."""
    done = subprocess.run(
        [str(path)], input="".join(r + "\n" for r in requests), capture_output=True, text=True, timeout=120
    )
    answers = done.stdout.splitlines()
    assert len(answers) == len(requests), done.stderr
    return answers, done.returncode
