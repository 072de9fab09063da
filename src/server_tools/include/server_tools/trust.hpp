// The trust anchors of every TLS connection to the relay.
//
// The root certificates are built into the library from Debian's
// ca-certificates bundle when it is compiled; the operating system's store is
// never consulted at run time. The one opt-in for a developer's relay is the
// environment variable LUMENAR_EXTRA_CA_FILE, naming a PEM file of extra roots
// that are trusted in addition to the built-in ones (for room creation and for
// the WebSocket). Verification is never turned off.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace lumenar::relay {

inline constexpr const char* kExtraCaFileVariable = "LUMENAR_EXTRA_CA_FILE";
// An extra root file larger than this is refused.
inline constexpr std::size_t kMaxExtraCaFileBytes = 4u << 20;

// The built-in roots as one PEM text.
std::string_view builtin_roots_pem();

// The built-in roots followed by the extra roots, if the variable names a
// file. A named file that cannot be read or holds no certificate is an error
// (the text says why), never silently skipped.
Result<std::string, std::string> trusted_roots_pem();

// The trusted roots parsed into one certificate store, shared by every TLS
// connection of the process (room creation and WebSocket alike). Parsing the
// bundle costs tens of milliseconds under OpenSSL's global locks, so it is
// done once, and again only when the opt-in file's name, size or
// modification time changes. Hand it to a TLS context with
// SSL_CTX_set1_cert_store, which takes its own reference. Errors as for
// trusted_roots_pem; a failure is never cached.
using RootStore = std::shared_ptr<x509_store_st>;
Result<RootStore, std::string> trusted_root_store();

// The number of certificates in a PEM text (for checks and tests).
std::size_t count_pem_certificates(std::string_view pem);

}  // namespace lumenar::relay
