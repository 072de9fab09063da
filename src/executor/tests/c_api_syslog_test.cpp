// The failure line through the real syslog(3) path: the test stands in for
// the system logger on /dev/log, so it runs only where no logger listens.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "executor/c_api.hpp"
#include "executor/karvo.h"

namespace {

constexpr const char* kLogPath = "/dev/log";

// A datagram socket bound at /dev/log for the test's lifetime.
class FakeLogger {
 public:
  FakeLogger() {
    struct stat st {};
    if (::stat(kLogPath, &st) == 0) return;  // a real logger (or something else) is there
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kLogPath, sizeof(addr.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    bound_ = true;
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~FakeLogger() {
    if (fd_ >= 0) ::close(fd_);
    if (bound_) ::unlink(kLogPath);
  }
  bool listening() const { return bound_; }
  std::string next() const {
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(CApiSyslog, AFailedCallWritesOneErrorLineToTheSystemLog) {
  FakeLogger logger;
  if (!logger.listening()) GTEST_SKIP() << "a system logger owns /dev/log, or it cannot be bound";

  HeapString out{nullptr, 0};
  const ConstStr share{"zz", 2};
  ResultFFI r = karvo_ecdsa_get_export_id(share, &out);
  ASSERT_EQ(r.code, -3);
  const std::string message(r.message.ptr, r.message.len);
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);

  EXPECT_EQ(message, "Error Kind: Invalid secret Share, Context: Invalid hex encoding");

  // <11>: facility user (8) at priority err (3); then the time stamp and the
  // program's name, then the line, with nothing after it. Tests running
  // beside this one may log too: their lines are passed over.
  const std::string tail =
      " c_api_syslog_tests: Logic Error: display: Error Kind: Invalid secret Share, Context: Invalid hex "
      "encoding, debug: Error { kind: InvalidSecretShare, inner: Some(Decode(InvalidHex)) }";
  std::string datagram;
  for (int i = 0; i < 100; ++i) {
    datagram = logger.next();
    if (datagram.empty() || datagram.find(" c_api_syslog_tests: ") != std::string::npos) break;
  }
  ASSERT_EQ(datagram.rfind("<11>", 0), 0u) << datagram;
  ASSERT_GE(datagram.size(), tail.size());
  EXPECT_EQ(datagram.substr(datagram.size() - tail.size()), tail) << datagram;
}

// A refused argument that holds a secret: neither the line that reaches the
// system log nor the message holds any 8 characters of it.
TEST(CApiSyslog, TheLineOfARefusedSecretHoldsNoPartOfIt) {
  FakeLogger logger;
  if (!logger.listening()) GTEST_SKIP() << "a system logger owns /dev/log, or it cannot be bound";

  const std::string secret = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const std::string share = "03000000" + secret + "Q";
  HeapString out{nullptr, 0};
  ResultFFI r = karvo_ecdsa_get_export_id(ConstStr{share.data(), share.size()}, &out);
  ASSERT_NE(r.code, 0);
  const std::string message(r.message.ptr, r.message.len);
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);

  std::string datagram;
  for (int i = 0; i < 100; ++i) {
    datagram = logger.next();
    if (datagram.empty() || datagram.find(" c_api_syslog_tests: ") != std::string::npos) break;
  }
  ASSERT_NE(datagram.find(message), std::string::npos) << datagram;
  for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
    EXPECT_EQ(datagram.find(secret.substr(at, 8)), std::string::npos) << datagram;
    EXPECT_EQ(message.find(secret.substr(at, 8)), std::string::npos) << message;
  }
}

}  // namespace
