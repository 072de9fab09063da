/* The error codes of the C interface, listed once.
 *
 * KARVO_ERROR_KINDS(X) calls X(code, SUFFIX, Name, "engine text", W, "wrapper prefix")
 * for every code in ascending order of magnitude:
 *  - FFI_ERROR_KIND_<SUFFIX> is the C enumerator (karvo.h);
 *  - Name is the kind's debug form and the C++ enumerator on both sides;
 *  - the engine text follows "Error Kind: " in the engine's messages;
 *  - W is Y when the calling-side wrapper has a variant of its own for the
 *    code (its display text starts with the wrapper prefix), N when the
 *    wrapper reports it as an unknown code.
 * -5, -7 and 0 are not kinds (0 is success). */
#ifndef KARVO_ERROR_KINDS_H
#define KARVO_ERROR_KINDS_H

#define KARVO_ERROR_KINDS(X)                                                                                     \
  X(-1, INVALID_UUID, InvalidUUID, "Invalid UUID", Y, "Invalid UUID: ")                                          \
  X(-2, INVALID_HOST_URL, InvalidHostUrl, "Invalid host URL", Y, "Invalid host URL: ")                           \
  X(-3, INVALID_SECRET_SHARE, InvalidSecretShare, "Invalid secret Share", Y, "Invalid secret share: ")           \
  X(-4, INVALID_MESSAGE, InvalidMessage, "Invalid message", Y, "Invalid message: ")                              \
  X(-6, INVALID_NUMBER_OF_PARTIES, InvalidNumberOfParties, "Invalid number of parties", Y,                       \
    "Invalid number of parties: ")                                                                               \
  X(-8, EXECUTOR_ERROR, ExecutorError, "Error in MPC Executor", Y, "Executor error: ")                           \
  X(-9, INVALID_KEYGEN_INIT_KEYPAIR, InvalidKeygenInitKeypair, "Invalid keypair from initKeygen", Y,             \
    "Invalid keygen keypair: ")                                                                                  \
  X(-10, INVALID_KEYGEN_ID, InvalidKeygenId, "Invalid keygenId", Y, "Invalid keygen ID: ")                       \
  X(-11, INVALID_DERIVATION_ELEMENT, InvalidDerivationElement,                                                   \
    "Invalid derivation path: elements must be between 0 and ((2^31) - 1)", Y, "Invalid derivation element: ")  \
  X(-12, INVALID_XPRIV, InvalidXpriv, "Invalid Extended Private Key(xpriv) string", Y,                           \
    "Invalid extended private key: ")                                                                            \
  X(-13, INVALID_SPRIV, InvalidSpriv, "Invalid Extended Private Key(spriv) string", Y,                           \
    "Invalid secret private key: ")                                                                              \
  X(-14, INVALID_API_KEY, InvalidApiKey, "Invalid API key", Y, "Invalid API key: ")                              \
  X(-15, INVALID_PRIVATE_KEY, InvalidPrivateKey, "Invalid private key: must be a hex string of length exactly 64", \
    Y, "Invalid private key: ")                                                                                  \
  X(-16, INVALID_TWEAK, InvalidTweak,                                                                            \
    "Invalid tweak: must be either an empty string(no tweak) or a hex string of length exactly 64", Y,           \
    "Invalid tweak: ")                                                                                           \
  X(-17, INVALID_XPUB, InvalidXpub, "Invalid Extended Public Key(xpub) string", Y,                               \
    "Invalid extended public key: ")                                                                             \
  X(-18, INVALID_SPUB, InvalidSpub, "Invalid Extended Public Key(spub) string", Y, "Invalid secret public key: ") \
  X(-19, INVALID_PUBLIC_KEY, InvalidPublicKey, "Invalid Public Key", Y, "Invalid public key: ")                  \
  X(-20, INVALID_CHAINCODE, InvalidChaincode,                                                                    \
    "Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly 64", N,   \
    "")                                                                                                          \
  X(-253, NULL_POINTER, NullPointer, "Null pointer", Y, "Null pointer error: ")                                  \
  X(-254, PANIC_ERROR, PanicError, "Panicked", Y, "Panic error: ")                                               \
  X(-255, PLATFORM_ERROR, PlatformError, "Platform Error", Y, "Platform error: ")

#endif
