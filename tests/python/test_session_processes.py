"""Sessions whose parties are separate processes, through the local relay.

Starts relay/lumenar_relay.py, creates a room over HTTPS, and runs one
tools/session_demo process per party (under $LUMENAR_BUILD_DIR, default
build/ of this checkout), each given only its own transport secret and the others'
public keys. Every process must end well and report the same session: its
PartyId from the keys' bytewise order, the others' greetings, a coin tossed
by all, and one generated ECDSA key.
"""

import os
import ssl
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, NoEncryption, PrivateFormat, PublicFormat
from ecdsa import SECP256k1, VerifyingKey

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "relay"))
from relay_support import RelayProcess  # noqa: E402

BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
DEMO = BUILD_DIR / "tools" / "session_demo"

pytestmark = pytest.mark.skipif(
    not DEMO.is_file(), reason=f"{DEMO} not built (set LUMENAR_BUILD_DIR to a build with session_demo)"
)


@pytest.fixture(scope="module")
def relay(tmp_path_factory):
    base = tmp_path_factory.mktemp("process-relay")
    proc = RelayProcess(base / "state", [], base / "relay.log")
    yield proc
    assert proc.stop() == 0, proc.log_path.read_text()


def create_room(relay, n):
    request = urllib.request.Request(f"{relay.https}/create_room/{n}", headers=relay.auth())
    https = urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=relay.ca))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), https)
    with opener.open(request, timeout=20) as reply:
        room = reply.read().decode()
    assert len(room) == 32 and int(room, 16) >= 0
    return room


def identities(n):
    """(secret, public key) pairs of X25519 transport keys."""
    out = []
    for _ in range(n):
        key = X25519PrivateKey.generate()
        secret = key.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption())
        out.append((secret, key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)))
    return out


def start_party(relay, room, secret, peers, threshold=None):
    args = [str(DEMO), "--relay", relay.host, "--room", room, "--peers", ",".join(p.hex() for p in peers)]
    if threshold is not None:
        args += ["--threshold", str(threshold)]
    env = dict(os.environ, LUMENAR_EXTRA_CA_FILE=relay.ca)
    proc = subprocess.Popen(
        args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env
    )
    proc.stdin.write(secret.hex() + "\n")
    proc.stdin.close()
    proc.stdin = None  # communicate() must not touch it again
    return proc


def finish(procs, timeout=180):
    results = []
    for proc in procs:
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            for p in procs:
                p.kill()
            raise
        results.append((proc.returncode, out, err))
    return results


@pytest.mark.timeout(300)
@pytest.mark.parametrize("n,threshold", [(3, 2), (8, 5)], ids=["3parties", "8parties"])
def test_every_process_reports_the_same_session(relay, n, threshold):
    room = create_room(relay, n)
    parties = identities(n)
    publics = [p for _, p in parties]
    procs = []
    for i, (secret, own) in enumerate(parties):
        # Half the parties list their own key among the others'; it counts once.
        peers = [p for p in publics if p != own] + ([own] if i % 2 else [])
        procs.append(start_party(relay, room, secret, peers, threshold))
    results = finish(procs)

    order = sorted(publics)
    coins, keys = set(), set()
    for (status, out, err), own in zip(results, publics):
        assert status == 0, out + err
        lines = out.splitlines()
        me = order.index(own) + 1
        others = [j for j in range(1, n + 1) if j != me]
        assert lines[:2 + len(others)] == [f"party {me} of {n}", "agreed v1.5.0"] + [
            f'from {j}: "hello from party {j}"' for j in others
        ]
        rest = lines[2 + len(others):]
        assert len(rest) == 2 and rest[0].startswith("coin ") and rest[1].startswith("key "), out
        coins.add(rest[0][5:])
        keys.add(rest[1][4:])
    assert len(coins) == 1 and len(bytes.fromhex(coins.pop())) == 32
    assert len(keys) == 1
    key = bytes.fromhex(keys.pop())
    assert len(key) == 33
    VerifyingKey.from_string(key, curve=SECP256k1)  # a point of the curve


@pytest.mark.timeout(120)
def test_a_process_without_a_secret_stops_before_joining(relay):
    _, (_, peer) = identities(2)
    room = create_room(relay, 2)
    for secret_line in ["", "zz" * 32, "00" * 32, "11" * 31]:
        args = [str(DEMO), "--relay", relay.host, "--room", room, "--peers", peer.hex()]
        done = subprocess.run(args, input=secret_line + "\n", capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, LUMENAR_EXTRA_CA_FILE=relay.ca))
        assert done.returncode == 2, done.stdout + done.stderr
        assert "standard input must hold the transport secret" in done.stderr
        assert secret_line == "" or secret_line not in done.stdout + done.stderr
