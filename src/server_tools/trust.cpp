/*
 * Builds the trusted root certificates from a bundle compiled into the program, optionally
 * extended by a PEM file named by an environment variable, and loads them into an OpenSSL X509
 * store. trusted_roots_pem joins the two texts and checks the extra file, parse_root_store turns
 * the text into a store, and trusted_root_store keeps one store per source key behind a mutex. The
 * key holds the file's name, size and modification time, so the store is rebuilt only when one of
 * these changes. Failures come back as message strings.
 */
#include "server_tools/trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>

namespace lumenar::relay {

namespace detail {
extern const char kBuiltinRootsPem[];
extern const unsigned long kBuiltinRootsPemSize;
}  // namespace detail

// The bundle is read with its explicit size, so no terminating NUL is looked for.
std::string_view builtin_roots_pem() {
  return std::string_view(detail::kBuiltinRootsPem, detail::kBuiltinRootsPemSize);
}

std::size_t count_pem_certificates(std::string_view pem) {
  // BIO_new_mem_buf takes an int length, so larger text would not fit the cast; it counts as
  // holding no certificate.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  std::size_t n = 0;
  // Each call returns a new certificate that is freed at once, since only the count matters. The
  // loop stops at the first block that fails to parse, so n counts only the certificates before
  // it.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  // The loop ends on "no start line"; leave no error behind for the next user of this thread.
  ERR_clear_error();
  BIO_free(bio);
  return n;
}

// Without the variable, or with it empty, the result is the built-in bundle alone. Otherwise the
// file must be readable, within kMaxExtraCaFileBytes and hold at least one certificate, or the
// whole call fails.
Result<std::string, std::string> trusted_roots_pem() {
  std::string pem(builtin_roots_pem());
  const char* path = std::getenv(kExtraCaFileVariable);
  if (path == nullptr || *path == '\0') return pem;

  // Names both the variable and the path in each error message.
  std::string where = std::string(kExtraCaFileVariable) + " (" + path + ")";
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("cannot read the extra root certificates of " + where);
  std::string extra;
  char buf[16384];
  // A short last chunk fails read() but still sets gcount. For example, a 20000-byte file appends
  // 16384 bytes, then 3616.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    extra.append(buf, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so at most one chunk past the limit is held before the file is
    // refused.
    if (extra.size() > kMaxExtraCaFileBytes) return Err("the extra root certificates of " + where + " are too large");
  }
  // Reaching the end sets eof and fail, which is the normal way out of the loop; only bad() means
  // a read error.
  if (in.bad()) return Err("cannot read the extra root certificates of " + where);
  // Text with no parseable certificate is refused rather than silently adding nothing.
  if (count_pem_certificates(extra) == 0) return Err("no certificate in the extra root certificates of " + where);
  // The newline keeps the file's first BEGIN line on its own line even when the bundle has no
  // final newline.
  pem.push_back('\n');
  pem += extra;
  return pem;
}

namespace {

// What the roots depend on, cheap to read: the opt-in file's name, size and
// modification time (nothing when it is unset).
std::string roots_source() {
  // An unset or empty variable gives the empty key, which matches the built-in-only roots.
  const char* path = std::getenv(kExtraCaFileVariable);
  if (path == nullptr || *path == '\0') return {};
  std::string key(path);
  struct stat st {};
  // A file that cannot be stat'ed still gets a key different from the unset case, so
  // trusted_root_store rebuilds and then reports the read error.
  if (::stat(path, &st) != 0) return key + "\n?";
  for (long long part : {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                         static_cast<long long>(st.st_mtim.tv_nsec)}) {
    key.push_back('\n');
    key.append(std::to_string(part));
  }
  return key;
}

// Every failure gives the same message, so the caller learns only that loading failed.
Result<RootStore, std::string> parse_root_store(std::string_view pem) {
  RootStore store(X509_STORE_new(), X509_STORE_free);
  if (!store) return Err(std::string("cannot load the root certificates"));
  // Same int limit as count_pem_certificates, for BIO_new_mem_buf.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return Err(std::string("cannot load the root certificates"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return Err(std::string("cannot load the root certificates"));
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference to the certificate, which is why the local one can be
    // freed right after.
    const int ok = X509_STORE_add_cert(store.get(), cert);
    X509_free(cert);
    if (ok != 1) {
      ERR_clear_error();
      return Err(std::string("cannot load the root certificates"));
    }
    ++added;
  }
  // The loop ends on "no start line" after the last certificate; anything
  // else is a damaged bundle.
  const unsigned long last = ERR_peek_last_error();
  // An empty error queue or PEM's "no start line" means the text simply ran out; any other last
  // error means a block failed to parse.
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  ERR_clear_error();
  // A bundle that yields no certificate is refused as well.
  if (!clean_end || added == 0) return Err(std::string("cannot load the root certificates"));
  return store;
}

}  // namespace

// The key is computed before locking, so the stat call never runs under the mutex.
Result<RootStore, std::string> trusted_root_store() {
  static std::mutex mutex;
  static std::string cached_source;
  static RootStore cached;
  const std::string source = roots_source();
  std::lock_guard lock(mutex);
  // The same key returns the cached store, not a newly parsed one.
  if (cached && cached_source == source) return cached;
  auto pem = trusted_roots_pem();
  // On failure the previous cache stays as it was, and the next call tries again.
  if (!pem) return Err(std::move(pem).error());
  auto store = parse_root_store(*pem);
  if (!store) return store;
  cached_source = source;
  cached = *store;
  return cached;
}

}  // namespace lumenar::relay
