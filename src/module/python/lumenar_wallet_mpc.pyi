"""Threshold-wallet protocols for one party: keys held as shares, run through rooms on a relay."""

from typing import Sequence, final

__all__ = [
    "KarvoError",
    "PyInitKeygenResult",
    "PyMessageHash",
    "PyEcdsaKeygenResult",
    "PyEcdsaSignature",
    "PyEd25519KeygenResult",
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
