#include "server_tools/trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <limits>

namespace lumenar::relay {

namespace detail {
extern const char kBuiltinRootsPem[];
extern const unsigned long kBuiltinRootsPemSize;
}  // namespace detail

std::string_view builtin_roots_pem() {
  return std::string_view(detail::kBuiltinRootsPem, detail::kBuiltinRootsPemSize);
}

std::size_t count_pem_certificates(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  std::size_t n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  // The loop ends on "no start line"; leave no error behind for the next user of this thread.
  ERR_clear_error();
  BIO_free(bio);
  return n;
}

Result<std::string, std::string> trusted_roots_pem() {
  std::string pem(builtin_roots_pem());
  const char* path = std::getenv(kExtraCaFileVariable);
  if (path == nullptr || *path == '\0') return pem;

  std::string where = std::string(kExtraCaFileVariable) + " (" + path + ")";
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("cannot read the extra root certificates of " + where);
  std::string extra;
  char buf[16384];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    extra.append(buf, static_cast<std::size_t>(in.gcount()));
    if (extra.size() > kMaxExtraCaFileBytes) return Err("the extra root certificates of " + where + " are too large");
  }
  if (in.bad()) return Err("cannot read the extra root certificates of " + where);
  if (count_pem_certificates(extra) == 0) return Err("no certificate in the extra root certificates of " + where);
  pem.push_back('\n');
  pem += extra;
  return pem;
}

}  // namespace lumenar::relay
