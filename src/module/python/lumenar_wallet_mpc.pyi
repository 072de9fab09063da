"""Threshold-wallet protocols for one party: keys held as shares, run through rooms on a relay."""

import asyncio
from typing import Optional, Sequence, final

__all__ = [
    "KarvoError",
    "PyInitKeygenResult",
    "PyMessageHash",
    "PyEcdsaKeygenResult",
    "PyEcdsaSignature",
    "PyEd25519KeygenResult",
    "PyEcdsa",
    "PyEd25519",
    "PyExportableEd25519",
]

class KarvoError(Exception):
    """Raised with one argument, the error text, when an engine operation fails."""

@final
class PyInitKeygenResult:
    """A keygen identity: the base58 identifier and its 32-byte secret."""

    def __new__(cls, keygen_id: str, keygen_secret: Sequence[int]) -> PyInitKeygenResult: ...
    @property
    def keygen_id(self) -> str: ...
    @property
    def keygen_secret(self) -> list[int]: ...
    def keygen_secret_hex(self) -> str: ...

@final
class PyMessageHash:
    """The 32-byte hash that an ECDSA signature signs."""

    def __new__(cls, hex_str: str) -> PyMessageHash: ...
    @staticmethod
    def sha256(data: bytes) -> PyMessageHash: ...
    @staticmethod
    def keccak256(data: bytes) -> PyMessageHash: ...
    def to_hex(self) -> str: ...
    def as_bytes(self) -> bytes: ...

@final
class PyEcdsaKeygenResult:
    """The group public key and this party's new key share. Made by the module only."""

    @property
    def pubkey_uncompressed(self) -> list[int]: ...
    @property
    def pubkey_compressed(self) -> list[int]: ...
    @property
    def secret_share(self) -> str: ...

@final
class PyEcdsaSignature:
    """r, s, the recovery byte (identifier + 27) and the DER form. Made by the module only."""

    @property
    def r(self) -> list[int]: ...
    @property
    def s(self) -> list[int]: ...
    @property
    def v(self) -> int: ...
    @property
    def der(self) -> list[int]: ...

@final
class PyEd25519KeygenResult:
    """The group Ed25519 public key and this party's new key share. Made by the module only."""

    @property
    def pubkey(self) -> list[int]: ...
    @property
    def secret_share(self) -> str: ...

@final
class PyEcdsa:
    """Threshold ECDSA over secp256k1 for one party, through rooms on the relay at host_url.

    The room operations return an asyncio Future of the running event loop; the
    operation starts at the call, not at the await. Argument types are checked at
    the call (TypeError, OverflowError); the method's own value checks raise
    ValueError at the await, and engine failures raise KarvoError there.
    """

    def __new__(cls, host_url: str) -> PyEcdsa: ...
    def init_keygen(self) -> PyInitKeygenResult:
        """A new keygen identity: the identifier to give the other parties and the secret to keep."""
    def create_room(self, n: int, api_key: str) -> asyncio.Future[str]:
        """A new room for n parties; the Future gives its identifier."""
    def keygen(
        self, room_uuid: str, n: int, t: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEcdsaKeygenResult]:
        """A new n-party key with threshold t; every party receives its share.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def sign(
        self, room_uuid: str, secret_share: str, msg_hash: PyMessageHash, derivation_path: Sequence[int]
    ) -> asyncio.Future[PyEcdsaSignature]:
        """Signs the 32-byte hash with the key derived along derivation_path (non-hardened)."""
    def derive_pubkey(self, secret_share: str, derivation_path: Sequence[int]) -> tuple[list[int], list[int]]:
        """The derived group public key: (65-byte uncompressed, 33-byte compressed)."""
    def refresh(self, room_uuid: str, secret_share: str) -> asyncio.Future[PyEcdsaKeygenResult]:
        """New shares of the same key for the same parties.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. Keep the old share until every party has reported
        success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def export_id(self, secret_share: str) -> str:
        """The identifier other parties name this party by as an export target."""
    def export_full_private_key(
        self, room_uuid: str, secret_share: str, export_to: str
    ) -> asyncio.Future[Optional[str]]:
        """The whole key as an extended private key at the export target; None elsewhere."""
    def derive_private_key_from_xpriv(self, xpriv: str, derivation_path: Sequence[int]) -> list[int]:
        """The 32-byte child private key of an extended private key (non-hardened path)."""
    def import_private_key_importer(
        self,
        room_uuid: str,
        threshold: int,
        private_key: Sequence[int],
        keygen_secret: Sequence[int],
        keygen_ids: Sequence[str],
    ) -> asyncio.Future[PyEcdsaKeygenResult]:
        """Splits an existing private key into shares, as the party that holds it.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. Keep the private key until every party has
        reported success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def import_private_key_recipient(
        self, room_uuid: str, threshold: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEcdsaKeygenResult]:
        """Receives a share of a private key that another party imports.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. The importer keeps the private key until every
        party has reported success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def reshare_new_party(
        self, room_uuid: str, new_threshold: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEcdsaKeygenResult]:
        """Joins a resharing as a party without a share, and receives one.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. The remaining parties keep their old shares until
        every party has reported success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def reshare_remaining_party(
        self, room_uuid: str, new_threshold: int, secret_share: str, keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEcdsaKeygenResult]:
        """Reshares the key to a new party set or threshold, as a party that holds a share.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. Keep the old share until every party has reported
        success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """

class PyEd25519:
    """Threshold Ed25519 (FROST, SHA-512) for one party, through rooms on the relay at host_url.

    The room operations return an asyncio Future of the running event loop; the
    operation starts at the call, not at the await. Argument types are checked at
    the call (TypeError, OverflowError); the method's own value checks raise
    ValueError at the await, and engine failures raise KarvoError there.
    """

    def __new__(cls, host_url: str) -> PyEd25519: ...
    def init_keygen(self) -> PyInitKeygenResult:
        """A new keygen identity: the identifier to give the other parties and the secret to keep."""
    def create_room(self, n: int, api_key: str) -> asyncio.Future[str]:
        """A new room for n parties; the Future gives its identifier."""
    def keygen(
        self, room_uuid: str, n: int, t: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """A new n-party key with threshold t; every party receives its share.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def sign(
        self, room_uuid: str, secret_share: str, message: Sequence[int], derivation_path: Sequence[int]
    ) -> asyncio.Future[list[int]]:
        """The 64-byte Ed25519 signature (R, z) of message (any length, empty too) under the
        key derived along derivation_path (non-hardened)."""
    def derive_pubkey(self, secret_share: str, derivation_path: Sequence[int]) -> list[int]:
        """The derived group public key, 32 bytes (compressed Edwards point)."""
    def refresh(self, room_uuid: str, secret_share: str) -> asyncio.Future[PyEd25519KeygenResult]:
        """New shares of the same key for the same parties.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. Keep the old share until every party has reported
        success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def export_id(self, secret_share: str) -> str:
        """The identifier other parties name this party by as an export target."""
    def export_full_private_key(
        self, room_uuid: str, secret_share: str, export_to: str
    ) -> asyncio.Future[Optional[str]]:
        """The whole key as an extended private key (version 04 20 B9 00, the scalar
        little-endian) at the export target; None elsewhere. Needs exactly threshold
        holders in the room."""
    def import_private_key_importer(
        self,
        room_uuid: str,
        threshold: int,
        private_key: Sequence[int],
        is_raw: bool,
        keygen_secret: Sequence[int],
        keygen_ids: Sequence[str],
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Splits an existing private key into shares, as the party that holds it: the 32 bytes
        are the secret scalar itself when is_raw is True, an RFC 8032 seed when False.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. Keep the private key until every party has
        reported success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def import_private_key_recipient(
        self, room_uuid: str, threshold: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Receives a share of a private key that another party imports.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. The importer keeps the private key until every
        party has reported success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def reshare_new_party(
        self, room_uuid: str, new_threshold: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Joins a resharing as a party without a share, and receives one.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. The remaining parties keep their old shares until
        every party has reported success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """
    def reshare_remaining_party(
        self, room_uuid: str, new_threshold: int, secret_share: str, keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Reshares the key to a new party set or threshold, as a party that holds a share.

        There is no confirmation round: a party may fail, or be cancelled, after others
        already hold their new shares. Keep the old share until every party has reported
        success.

        Cancelling the awaitable before the operation has begun starts nothing. Once it
        has begun, cancelling only stops the waiting: the session runs to its end with
        the other parties and the share it makes for this party is discarded.
        """

@final
class PyExportableEd25519:
    """Python wrapper for the ExportableEd25519 MPC protocol.

    Used for Solana (SVM) wallets. The server calls `sampleKey` and the
    client calls `receiveKey` (this class).

    The key is a standard 32-byte Ed25519 seed that a threshold of holders can
    later export whole to one party. Engine failures raise RuntimeError naming
    the engine function; the class's own value checks raise ValueError at the
    await. Every session runs protocol version v1.2.0 or above.
    """

    def __new__(cls, host_url: str) -> PyExportableEd25519: ...
    def init_keygen(self) -> PyInitKeygenResult:
        """Shared with regular Ed25519 — uses the MPC init_keygen primitive."""
    def create_room(self, n: int, api_key: str) -> asyncio.Future[str]:
        """Shared with regular Ed25519 — uses `karvo_create_room`."""
    def receive_key(
        self, room_uuid: str, n: int, t: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Client-side key generation for ExportableEd25519.

        There is no confirmation round: a party may fail, or be cancelled, after
        others already hold their shares.
        """
    def sign(
        self, room_uuid: str, secret_share: str, message: Sequence[int], _derivation_path: Sequence[int]
    ) -> asyncio.Future[list[int]]:
        """Sign a message using ExportableEd25519. _derivation_path is accepted and ignored."""
    def derive_pubkey(self, secret_share: str, _derivation_path: Sequence[int]) -> list[int]:
        """Get the public key for a secret share (synchronous). _derivation_path is ignored."""
    def export_id(self, secret_share: str) -> str:
        """Get the export ID for a key share (synchronous)."""
    def refresh(self, room_uuid: str, secret_share: str) -> asyncio.Future[PyEd25519KeygenResult]:
        """Refresh key shares without changing the public key.

        There is no confirmation round: a party may fail, or be cancelled, after
        others already hold their new shares. Keep the old share until every
        party has reported success.
        """
    def export_full_private_key(
        self, room_uuid: str, secret_share: str, export_to: str
    ) -> asyncio.Future[Optional[str]]:
        """Export the full private key. Exporter receives a hex string (seed, then public key); others get None."""
    def import_private_key_recipient(
        self, room_uuid: str, threshold: int, keygen_secret: Sequence[int], keygen_ids: Sequence[str]
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Import a private key — recipient side (no private key, receives a share).

        There is no confirmation round: the importer keeps the private key until
        every party has reported success.
        """
    def import_private_key_importer(
        self,
        room_uuid: str,
        threshold: int,
        private_key: Sequence[int],
        _is_raw: bool,
        keygen_secret: Sequence[int],
        keygen_ids: Sequence[str],
    ) -> asyncio.Future[PyEd25519KeygenResult]:
        """Import a private key — importer side (holds the private key). _is_raw is accepted and ignored.

        There is no confirmation round: keep the private key until every party
        has reported success.
        """
