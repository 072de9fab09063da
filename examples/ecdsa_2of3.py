#!/usr/bin/python3
"""Three parties make a 2-of-3 ECDSA key, two of them sign, anyone verifies.

All three parties run here, as tasks of one event loop; in a real wallet each
runs on its own machine and they meet only through rooms on the relay. The
signature is checked with python3-ecdsa, which knows nothing of the parties.

    LUMENAR_RELAY_HOST=127.0.0.1:8443 LUMENAR_API_KEY=... python3 ecdsa_2of3.py
    python3 ecdsa_2of3.py --relay 127.0.0.1:8443 --api-key ... --ca-file ca.pem

A relay with a certificate from a local CA (scripts/relay.sh prints its path)
is trusted through LUMENAR_EXTRA_CA_FILE or --ca-file.
"""

import argparse
import asyncio
import hashlib
import os
import sys
import time

import lumenar_wallet_mpc as mpc
from ecdsa import SECP256k1, BadSignatureError, VerifyingKey
from ecdsa.util import sigdecode_der


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--relay", default=os.environ.get("LUMENAR_RELAY_HOST"),
                   help="relay host[:port] (default: $LUMENAR_RELAY_HOST)")
    p.add_argument("--api-key", default=os.environ.get("LUMENAR_API_KEY"),
                   help="relay API key for creating rooms (default: $LUMENAR_API_KEY)")
    p.add_argument("--ca-file", help="extra CA certificate for a local relay (default: $LUMENAR_EXTRA_CA_FILE)")
    p.add_argument("--message", default="Pay 0.1 BTC to bc1qexample", help="the text to sign")
    args = p.parse_args()
    if not args.relay or not args.api_key:
        p.error("the relay host and the API key are needed (--relay/--api-key or the environment)")
    return args


class Party:
    """One participant: its own keygen identity, and later its key share."""

    def __init__(self, name: str, relay: str):
        self.name = name
        self.ecdsa = mpc.PyEcdsa(relay)
        self.identity = self.ecdsa.init_keygen()  # keep the secret; publish the id
        self.share = None


async def main(args) -> int:
    if args.ca_file:
        os.environ["LUMENAR_EXTRA_CA_FILE"] = args.ca_file  # read by the module at each connection

    alice, bob, carol = parties = [Party(n, args.relay) for n in ("alice", "bob", "carol")]
    ids = [p.identity.keygen_id for p in parties]
    print(f"relay {args.relay}; parties: " + ", ".join(f"{p.name} ({p.identity.keygen_id[:8]}...)" for p in parties))

    # Key generation: every party joins the same room with everyone's ids.
    room = await alice.ecdsa.create_room(3, args.api_key)
    started = time.perf_counter()
    results = await asyncio.gather(*[p.ecdsa.keygen(room, 3, 2, p.identity.keygen_secret, ids) for p in parties])
    for p, r in zip(parties, results):
        p.share = r.secret_share  # store it safely: it is this party's part of the key
    pubkey = bytes(results[0].pubkey_uncompressed)
    assert all(bytes(r.pubkey_uncompressed) == pubkey for r in results)
    print(f"2-of-3 key made in {time.perf_counter() - started:.2f} s; public key {bytes(results[0].pubkey_compressed).hex()}")
    print("each party holds only its own share; any two of them can sign")

    # Signing: two of the three parties, in a room of two.
    message = args.message.encode()
    msg_hash = mpc.PyMessageHash.sha256(message)
    print(f"message {args.message!r}, SHA-256 {msg_hash.to_hex()}")
    room = await bob.ecdsa.create_room(2, args.api_key)
    started = time.perf_counter()
    sig_bob, sig_carol = await asyncio.gather(bob.ecdsa.sign(room, bob.share, msg_hash, []),
                                              carol.ecdsa.sign(room, carol.share, msg_hash, []))
    assert bytes(sig_bob.der) == bytes(sig_carol.der)
    der = bytes(sig_bob.der)
    print(f"bob and carol signed in {time.perf_counter() - started:.2f} s: r={bytes(sig_bob.r).hex()[:16]}..., "
          f"s={bytes(sig_bob.s).hex()[:16]}..., v={sig_bob.v}, DER {len(der)} bytes")

    # Verification needs nothing but the public key.
    key = VerifyingKey.from_string(pubkey, curve=SECP256k1)
    try:
        key.verify_digest(der, hashlib.sha256(message).digest(), sigdecode=sigdecode_der)
    except BadSignatureError:
        print("python3-ecdsa: the signature does NOT verify")
        return 1
    print("python3-ecdsa: the signature verifies under the group public key")
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(parse_args())))
