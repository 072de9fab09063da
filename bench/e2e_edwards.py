"""What the end-to-end benches of the two Ed25519 schemes share.

A timed call, and the 2-of-3 runs both schemes' Python classes have:
signing, export, refresh and import.
"""

import asyncio
import time

from nacl.signing import VerifyKey


async def timed(make):
    started = time.perf_counter()
    results = await make()
    return time.perf_counter() - started, results


async def share_operations(e, api_key, runs, shares, key, import_seed, times, check_export=None):
    """`runs` rounds with the three `shares` of `key`: signing by the first two
    (checked with PyNaCl), export to the first by the first two (the results
    handed to `check_export`), refresh by all three and the import of
    `import_seed` into three new parties; each run's wall time (room creation
    not included) appended to times["sign"], ["export"], ["refresh"] and
    ["import"]."""
    for i in range(runs):
        message = f"message {i}".encode()
        room = await e.create_room(2, api_key)
        t, sigs = await timed(lambda: asyncio.gather(*[e.sign(room, s, message, []) for s in shares[:2]]))
        VerifyKey(key).verify(message, bytes(sigs[0]))
        times["sign"].append(t)
        room = await e.create_room(2, api_key)
        target = e.export_id(shares[0])
        t, got = await timed(lambda: asyncio.gather(*[e.export_full_private_key(room, s, target) for s in shares[:2]]))
        if check_export is not None:
            check_export(got)
        times["export"].append(t)
        room = await e.create_room(3, api_key)
        t, _ = await timed(lambda: asyncio.gather(*[e.refresh(room, s) for s in shares]))
        times["refresh"].append(t)
        fresh = [e.init_keygen() for _ in range(3)]
        fresh_ids = [p.keygen_id for p in fresh]
        room = await e.create_room(3, api_key)
        t, _ = await timed(lambda: asyncio.gather(
            e.import_private_key_importer(room, 2, import_seed, False, fresh[0].keygen_secret, fresh_ids),
            *[e.import_private_key_recipient(room, 2, p.keygen_secret, fresh_ids) for p in fresh[1:]]))
        times["import"].append(t)
