// The relay client against the project's local relay over real TLS on loopback.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "async_support.hpp"
#include "relay_process.hpp"
#include "server_tools/framing.hpp"
#include "server_tools/room_creation.hpp"
#include "server_tools/timeout_socket.hpp"
#include "server_tools/trust.hpp"
#include "server_tools/ws_connect.hpp"

namespace lumenar::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RelayEnvironment;
using testing::run;
using Bytes = std::vector<std::uint8_t>;

// Registering the environment during static initialization makes GoogleTest call its TearDown
// after all tests, which stops the relay; the relay itself starts only when a test first calls
// RelayEnvironment::relay().
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RelayEnvironment);

// Dereferences from_host without a check, so the host the relay reports must parse.
RoomServer relay_server() { return *RoomServer::from_host(RelayEnvironment::relay().host()); }

// Shrinks the delays between room-creation retries to a few milliseconds, so cases that retry many
// times still finish quickly; the other fields keep their defaults.
RoomCreationConfig fast_retries() {
  RoomCreationConfig c;
  c.first_delay = 1ms;
  c.max_delay = 4ms;
  return c;
}

Result<RoomUuid, RoomError> create(std::uint16_t n, std::string key, RoomCreationConfig config = fast_retries()) {
  // The request's last completion is dispatched from the blocking pool to
  // the caller's strand: the pool must finish before the context goes away.
  asio::io_context ioc;
  asio::thread_pool blocking(2);
  // run_until_done drives ioc until room creation completes, while the pool's two threads run the
  // blocking work.
  auto out = testing::run_until_done(ioc, create_room(relay_server(), n, std::move(key), blocking.get_executor(), config));
  // Joining before the function returns means the pool is done before ioc is destroyed, which is
  // the order the comment above requires.
  blocking.join();
  return out;
}

// Returns a new key on each call from one generator that is seeded once per process; each byte is
// the low eight bits of a 64-bit draw.
TransportKey random_key() {
  static std::mt19937_64 rng(std::random_device{}());
  TransportKey k;
  for (auto& b : k) b = static_cast<std::uint8_t>(rng());
  return k;
}

// Leaves the variable unset for the lifetime of the guard.
class WithoutExtraRoots {
 public:
  // Saves the value the environment set, so the destructor can put it back and later tests trust
  // the relay's CA again.
  WithoutExtraRoots() : saved_(std::getenv(kExtraCaFileVariable)) { unsetenv(kExtraCaFileVariable); }
  ~WithoutExtraRoots() { setenv(kExtraCaFileVariable, saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// reset zeroes the relay's counters, so the request count shows that one successful creation made
// exactly one HTTP request.
TEST(RoomCreationRelayTest, CreatesRooms) {
  auto& relay = RelayEnvironment::relay();
  relay.reset();
  auto room = create(3, relay.api_key());
  ASSERT_TRUE(room.ok()) << room.error().to_string();
  // A room id displays as 32 hex digits.
  EXPECT_EQ(display_room_uuid(*room).size(), 32u);
  EXPECT_EQ(relay.create_room_requests(), 1);
}

// Each case scripts the relay's replies to create_room, then checks either the room in lowercase
// or the final error text, and how many requests were made. A 503 is retried, while 401, 404 and
// 501 end at the first request.
TEST(RoomCreationRelayTest, RepliesRetriesAndRejections) {
  auto& relay = RelayEnvironment::relay();
  const std::string url = "https://" + relay.host() + "/create_room/3";
  const std::string digits = "0123456789ABCDEF0123456789abcdef";
  const std::string lower = "0123456789abcdef0123456789abcdef";
  // Builds eleven scripted 503 replies; the case expects eleven requests and the 503 as the
  // reported error, so creation stops after the eleventh attempt and reports the last status.
  std::string eleven_503 = "[";
  for (int i = 0; i < 11; ++i) eleven_503 += std::string(i ? "," : "") + "{\"status\": 503}";
  eleven_503 += "]";
  struct Case {
    const char* name;
    std::string script;
    std::string expected;  // the room in lowercase, or the error text
    long requests;
  };
  // Mixed-case digits come back lowercase. A trailing line feed gives 33 characters and is
  // reported as an odd digit count, while 34 characters are reported as a wrong length. A body of
  // 70000 characters exceeds a size cap and fails while decoding. A 302 is not followed, and its
  // empty body fails the length check. The charset cases parse to the room after a byte-order mark
  // or charset label, and an unknown label is still accepted.
  const Case cases[] = {
      {"503 then success", "[{\"status\": 503}, {\"status\": 200, \"body\": \"" + digits + "\"}]", lower, 2},
      {"401 is final", "[{\"status\": 401}]",
       "Failed connecting to server: `HTTP status client error (401 Unauthorized) for url (" + url + ")`", 1},
      {"501 is final", "[{\"status\": 501}]",
       "Failed connecting to server: `HTTP status server error (501 Not Implemented) for url (" + url + ")`", 1},
      {"404 is final", "[{\"status\": 404}]",
       "Failed connecting to server: `HTTP status client error (404 Not Found) for url (" + url + ")`", 1},
      {"503 eleven times", eleven_503,
       "Failed connecting to server: `HTTP status server error (503 Service Unavailable) for url (" + url + ")`",
       11},
      {"line feed after", "[{\"status\": 200, \"body\": \"" + digits + "\\n\"}]",
       "Failed parsing UUID response: `Odd number of digits`", 1},
      {"empty 204", "[{\"status\": 204, \"body\": \"\"}]",
       "Failed parsing UUID response: `Invalid string length, expected 32 characters, found: 0`", 1},
      {"FF without charset",
       "[{\"status\": 200, \"body_base64\": \"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMf8=\", \"content_type\": null}]",
       "Failed parsing UUID response: `Invalid string length, expected 32 characters, found: 34`", 1},
      {"utf-16le with bom",
       "[{\"status\": 200, \"body_base64\": "
       "\"//4wADEAMgAzADQANQA2ADcAOAA5AEEAQgBDAEQARQBGADAAMQAyADMANAA1ADYANwA4ADkAYQBiAGMAZABlAGYA\"}]",
       lower, 1},
      {"utf-16le label", "[{\"status\": 200, \"body\": \"" + digits +
                             "\", \"content_type\": \"text/plain; charset=utf-16le\"}]",
       lower, 1},
      {"utf-8 bom", "[{\"status\": 200, \"body_base64\": \"77u/MDEyMzQ1Njc4OUFCQ0RFRjAxMjM0NTY3ODlhYmNkZWY=\"}]",
       lower, 1},
      {"unknown label", "[{\"status\": 200, \"body\": \"" + digits +
                            "\", \"content_type\": \"text/plain; charset=no-such-label\"}]",
       lower, 1},
      {"body over the cap", "[{\"status\": 200, \"body\": \"" + std::string(70000, 'a') + "\"}]",
       "Failed connecting to server: `error decoding response body for url (" + url + ")`", 1},
      {"redirect is not followed", "[{\"status\": 302, \"body\": \"\"}]",
       "Failed parsing UUID response: `Invalid string length, expected 32 characters, found: 0`", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counters and any leftover script before each case.
    relay.reset();
    relay.script_create(c.script);
    auto room = create(3, relay.api_key());
    // One comparison covers both outcomes: the room's display on success, or the error text on
    // failure.
    EXPECT_EQ(room.ok() ? display_room_uuid(*room) : room.error().to_string(), c.expected);
    EXPECT_EQ(relay.create_room_requests(), c.requests);
  }
}

// Both scripted replies are held back longer than request_timeout, so each attempt times out.
// max_retries = 1 allows one retry, which makes two requests, and the timeout surfaces as an error
// sending the request.
TEST(RoomCreationRelayTest, EachAttemptIsBoundedAndTimeOutsAreRetried) {
  auto& relay = RelayEnvironment::relay();
  relay.reset();
  relay.script_create("[{\"status\": 200, \"body\": \"x\", \"delay\": 6}, {\"status\": 200, \"body\": \"x\", \"delay\": 6}]");
  RoomCreationConfig config = fast_retries();
  // Long enough for TLS to reach the relay on a loaded machine, far below the relay's delay.
  config.request_timeout = 2000ms;
  config.max_retries = 1;
  auto room = create(3, relay.api_key(), config);
  ASSERT_FALSE(room.ok());
  EXPECT_EQ(room.error().to_string(),
            "Failed connecting to server: `error sending request for url (https://" + relay.host() +
                "/create_room/3)`");
  // Both timed-out attempts reached the relay and are counted.
  EXPECT_EQ(relay.create_room_requests(), 2);
}

// A wrong or empty key reaches the relay and is refused with 401. A key holding a line feed,
// carriage return, NUL or DEL cannot be put in a header, so building the request fails and the
// relay sees no request at all.
TEST(RoomCreationRelayTest, KeysAreSentAsGivenAndUnsendableKeysRefused) {
  auto& relay = RelayEnvironment::relay();
  const std::string url = "https://" + relay.host() + "/create_room/2";
  struct Case {
    const char* name;
    std::string key;
    std::string expected;  // "" for success
    long requests;
  };
  const Case cases[] = {
      {"right key", relay.api_key(), "", 1},
      {"wrong key", relay.api_key() + "0",
       "Failed connecting to server: `HTTP status client error (401 Unauthorized) for url (" + url + ")`", 1},
      {"empty key", "", "Failed connecting to server: `HTTP status client error (401 Unauthorized) for url (" + url + ")`",
       1},
      {"line feed", relay.api_key() + "\nX-Injected: 1", "Failed connecting to server: `builder error for url (" + url + ")`",
       0},
      {"carriage return", "\r", "Failed connecting to server: `builder error for url (" + url + ")`", 0},
      {"nul", std::string("a\0b", 3), "Failed connecting to server: `builder error for url (" + url + ")`", 0},
      {"delete", "\x7f", "Failed connecting to server: `builder error for url (" + url + ")`", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.reset();
    auto room = create(2, c.key);
    // An empty expected text means success.
    EXPECT_EQ(room.ok() ? std::string() : room.error().to_string(), c.expected);
    EXPECT_EQ(relay.create_room_requests(), c.requests);
    if (!room.ok()) {
      // The key never shows in an error.
      EXPECT_EQ(room.error().to_string().find(relay.api_key()), std::string::npos);
      EXPECT_EQ(room.error().debug_string().find(relay.api_key()), std::string::npos);
    }
  }
}

// With the extra CA variable unset, the relay's local CA is not trusted, so TLS fails before any
// HTTP request is made and the relay counts none, even with two retries allowed.
TEST(TrustTest, AnUnknownAuthorityIsRefusedEverywhere) {
  auto& relay = RelayEnvironment::relay();
  relay.reset();
  WithoutExtraRoots guard;
  RoomCreationConfig config = fast_retries();
  config.max_retries = 2;
  auto room = create(2, relay.api_key(), config);
  ASSERT_FALSE(room.ok());
  EXPECT_EQ(room.error().to_string(),
            "Failed connecting to server: `error sending request for url (https://" + relay.host() +
                "/create_room/2)`");
  ASSERT_NE(room.error().source(), nullptr);
  ASSERT_NE(room.error().source()->source(), nullptr);
  // The certificate reason sits two levels down the source chain, below the room error and the
  // HTTP error.
  EXPECT_NE(room.error().source()->source()->to_string().find("certificate"), std::string::npos)
      << room.error().source()->source()->to_string();
  EXPECT_EQ(relay.create_room_requests(), 0);

  // The WebSocket join fails during TLS as well, before any room lookup, with the verification
  // failure reported as an IO error.
  Uri uri = join_room_uri(relay_server(), RoomUuid{}, random_key(), JoinRoomQuery::for_operation("t", 1, 2));
  auto ws = run(connect_ws(uri));
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().to_string().rfind("IO error: ", 0), 0u) << ws.error().to_string();
  EXPECT_NE(ws.error().to_string().find("certificate verify failed"), std::string::npos) << ws.error().to_string();
}

// Leaves the variable naming the given file for the lifetime of the guard.
class WithExtraRootsFile {
 public:
  // Points the variable at the given file and restores the previous value on destruction.
  explicit WithExtraRootsFile(const std::string& path) : saved_(std::getenv(kExtraCaFileVariable)) {
    setenv(kExtraCaFileVariable, path.c_str(), 1);
  }
  ~WithExtraRootsFile() { setenv(kExtraCaFileVariable, saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Truncates and writes in binary mode so the CA copy keeps its exact bytes; the temporary stream
// closes at the end of the statement, before the file is read.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The roots are parsed once per process and again only when the opt-in file
// changes; a file that went bad fails room creation and the WebSocket alike,
// and once mended it is trusted again.
TEST(TrustTest, TheSharedRootStoreFollowsTheOptInFile) {
  auto& relay = RelayEnvironment::relay();
  auto first = trusted_root_store();
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = trusted_root_store();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->get(), again->get()) << "parsed again although nothing changed";

  // Copies the relay's CA to a new path. Pointing the variable there must make the next call read
  // that file, giving a new store, checked by a different pointer, that still trusts the relay.
  std::ifstream in(relay.ca_file(), std::ios::binary);
  const std::string ca((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = ::testing::TempDir() + "lumenar_trust_test_roots.pem";
  write_file(path, ca);
  WithExtraRootsFile guard(path);
  auto copied = trusted_root_store();
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_NE(copied->get(), first->get()) << "another file was not read";
  relay.reset();
  // Room creation uses the copied roots and succeeds.
  ASSERT_TRUE(create(2, relay.api_key()).ok());

  // A file with no certificate makes the store fail with a text naming the variable and the path.
  // That text must reach the room-creation error through its debug form and the WebSocket error
  // through its display.
  write_file(path, "not a certificate\n");
  const std::string expected = "no certificate in the extra root certificates of LUMENAR_EXTRA_CA_FILE (" + path + ")";
  auto bad = trusted_root_store();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), expected);
  auto room = create(2, relay.api_key());
  ASSERT_FALSE(room.ok());
  EXPECT_NE(room.error().debug_string().find(expected), std::string::npos) << room.error().debug_string();
  Uri uri = join_room_uri(relay_server(), RoomUuid{}, random_key(), JoinRoomQuery::for_operation("t", 1, 2));
  auto ws = run(connect_ws(uri));
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().to_string().find(expected), std::string::npos) << ws.error().to_string();

  // Restoring the CA text makes creation succeed again with no other reset.
  write_file(path, ca);
  ASSERT_TRUE(create(2, relay.api_key()).ok());
  // Removes the copy; the guard, destroyed at the end of the test, then restores the variable.
  std::remove(path.c_str());
}

// The default RoomUuid names no room, so TLS succeeds and the relay answers the join with 404.
TEST(TrustTest, UnknownRoomIsA404) {
  Uri uri = join_room_uri(relay_server(), RoomUuid{}, random_key(), JoinRoomQuery::for_operation("t", 1, 2));
  auto ws = run(connect_ws(uri));
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().to_string(), "HTTP error: 404 Not Found");
  // The name in the certificate is checked too: "localhost" is in it, so that works alike.
  auto by_name = *RoomServer::from_host("localhost:" + RelayEnvironment::relay().host().substr(10));
  Uri named = join_room_uri(by_name, RoomUuid{}, random_key(), JoinRoomQuery::for_operation("t", 1, 2));
  auto ws2 = run(connect_ws(named));
  ASSERT_FALSE(ws2.ok());
  EXPECT_EQ(ws2.error().to_string(), "HTTP error: 404 Not Found");
}

// A TLS server with a certificate from the relay's own CA for the name given
// ("dns:<name>" or "ip:<address>"): the chain is trusted, only the name varies.
constexpr const char* kNamedTlsServer = R"py(
import datetime, ipaddress, os, socket, ssl, sys, tempfile
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
state, name = sys.argv[1], sys.argv[2]
ca_cert = x509.load_pem_x509_certificate(open(os.path.join(state, "ca.pem"), "rb").read())
ca_key = serialization.load_pem_private_key(open(os.path.join(state, "ca-key.pem"), "rb").read(), None)
kind, value = name.split(":", 1)
san = x509.DNSName(value) if kind == "dns" else x509.IPAddress(ipaddress.ip_address(value))
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.utcnow()
cert = (x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, value)]))
        .issuer_name(ca_cert.subject).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([san]), critical=False)
        .sign(ca_key, hashes.SHA256()))
d = tempfile.mkdtemp()
open(os.path.join(d, "c.pem"), "wb").write(cert.public_bytes(serialization.Encoding.PEM))
open(os.path.join(d, "k.pem"), "wb").write(key.private_bytes(
    serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(d, "c.pem"), os.path.join(d, "k.pem"))
for f in ("c.pem", "k.pem"):
    os.remove(os.path.join(d, f))
os.rmdir(d)
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    try:
        ctx.wrap_socket(c, server_side=True).close()
    except Exception:
        c.close()
)py";

TEST(TrustTest, TheCertificateMustNameTheRelay) {
  auto& relay = RelayEnvironment::relay();
  struct Case {
    const char* san;
    bool name_matches;
  };
  const Case cases[] = {{"dns:wrong.example", false}, {"ip:127.0.0.2", false}, {"ip:127.0.0.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.san);
    testing::TempDir dir;
    // The script reads the CA and its key from the relay's state directory, so the chain is
    // trusted through the extra CA file the environment set.
    testing::ChildProcess server({"/usr/bin/python3", "-c", kNamedTlsServer, relay.state_dir(), c.san},
                                 dir.path() + "/server.log");
    // The server's first stdout line is its port, printed once it is listening.
    const std::string port = server.read_line(std::chrono::seconds(30));
    // The path only has to form a join request. The server hangs up after TLS, so every case fails
    // and only the reason differs.
    Uri uri{"wss", "127.0.0.1:" + port, "/join_room/x?op=t&s=ec&t=1&n=2&v=v1.0.3"};
    auto ws = run(connect_ws(uri));
    ASSERT_FALSE(ws.ok());
    const std::string text = ws.error().to_string();
    if (c.name_matches) {
      // TLS is fine; this server just hangs up before the WebSocket handshake.
      EXPECT_EQ(text.find("certificate"), std::string::npos) << text;
    } else {
      // rfind at position 0 returns 0 only when the text starts with "IO error: ".
      EXPECT_EQ(text.rfind("IO error: ", 0), 0u) << text;
      EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << text;
    }
  }
}

// ---- Sessions in rooms ----

struct Party {
  // Goes into the join URI and must come back in the roster under the party's own id.
  TransportKey key;
  // Null until the connection opens; strand() dereferences it, so it is only called after a
  // successful join.
  std::unique_ptr<TimeoutSocket> socket;
  // Stays kRelayClientId until the roster gives the party its own id.
  ClientId own = kRelayClientId;
  // The full roster as this party received it, keyed by client id.
  RoomClients clients;
  // The strand that owns the connection.
  asio::any_io_executor strand() const { return socket->connection().get_executor(); }
};

// A room's parties; the context outlives their connections.
struct Session {
  // Declared before parties, so members are destroyed in reverse order and the connections go
  // before the context.
  asio::io_context ioc;
  std::vector<Party> parties;

  // Runs the context until every future is ready (open connections keep it busy).
  template <class T>
  void run_until_ready(std::vector<std::future<T>>& futures) {
    // A zero wait reports readiness without blocking.
    auto ready = [&] {
      return std::all_of(futures.begin(), futures.end(),
                         [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    };
    while (!ready()) {
      // Runs at most one handler and waits up to 50 ms, so readiness is rechecked often.
      ioc.run_one_for(std::chrono::milliseconds(50));
      // run_one_for leaves the context stopped once it runs out of work; restart lets later calls
      // run handlers again, and the loop continues until every future is ready.
      if (ioc.stopped()) ioc.restart();
    }
  }

  // Runs one task per listed party on that party's strand, until all are done.
  template <class T>
  std::vector<T> run_each(std::vector<asio::awaitable<T>> tasks, const std::vector<std::size_t>& who) {
    // who must hold one index per task; task i runs on the strand of party who[i].
    std::vector<std::future<T>> futures;
    for (std::size_t i = 0; i < tasks.size(); ++i)
      futures.push_back(asio::co_spawn(parties[who[i]].strand(), std::move(tasks[i]), asio::use_future));
    run_until_ready(futures);
    std::vector<T> out;
    // get rethrows any exception a task ended with.
    for (auto& f : futures) out.push_back(f.get());
    return out;
  }
};

// Joins `count` parties to a fresh room for `room_size` concurrently and
// reads every roster; returns each party's failure text ("" on success).
std::vector<std::string> join_room(Session& session, std::size_t count, std::size_t room_size, LinkConfig limits) {
  // The room is created for room_size parties while only count of them join, which lets a test
  // leave the room short so that its roster never arrives.
  auto room = create(static_cast<std::uint16_t>(room_size), RelayEnvironment::relay().api_key());
  if (!room.ok()) throw std::runtime_error(room.error().to_string());
  session.parties.resize(count);
  std::vector<std::future<std::string>> done;
  for (auto& p : session.parties) {
    p.key = random_key();
    // The coroutine lambda captures nothing and takes the party, URI and limits as parameters, so
    // its frame holds copies of them and never refers to the temporary lambda, which is gone by
    // the time the task runs.
    auto task = [](Party* party, Uri uri, LinkConfig l) -> asio::awaitable<std::string> {
      auto socket = co_await connect_ws_with_backoff(std::move(uri));
      if (!socket) co_return socket.error().to_string();
      // The TimeoutSocket takes over the connection with the given limits and is stored in the
      // party before the roster read, so later steps of the test reuse it.
      party->socket = std::make_unique<TimeoutSocket>(std::move(*socket), l);
      // The first relay message is the roster, which gives the party its own id and every member's
      // key.
      auto roster = co_await receive_room_clients(*party->socket);
      if (!roster) co_return roster.error().to_string() + " | " + roster.error().debug_string();
      party->own = roster->first;
      party->clients = std::move(roster->second);
      co_return std::string();
    }(&p, join_room_uri(relay_server(), *room, p.key, JoinRoomQuery::for_operation("ecdsa_sign", 2, 3)), limits);
    // Each party's task runs on a new strand of the session's context.
    done.push_back(asio::co_spawn(asio::make_strand(session.ioc), std::move(task), asio::use_future));
  }
  // All parties join at once, since rosters arrive only after the room fills, as the timeout test
  // below shows.
  session.run_until_ready(done);
  std::vector<std::string> failures;
  for (auto& f : done) failures.push_back(f.get());
  return failures;
}

// The room size equals the party count; the first non-empty failure text is thrown.
void join_all(Session& session, std::size_t count, LinkConfig limits = {}) {
  for (const auto& failure : join_room(session, count, count, limits))
    if (!failure.empty()) throw std::runtime_error(failure);
}

// Every party must see the same three-entry roster and find its own key under its own id, and the
// ids given out are 1, 2 and 3.
TEST(SessionRelayTest, RosterOfThreeParties) {
  Session s;
  join_all(s, 3);
  std::vector<std::uint16_t> ids;
  for (const auto& p : s.parties) {
    ids.push_back(p.own.get());
    ASSERT_EQ(p.clients.size(), 3u);
    EXPECT_EQ(p.clients, s.parties[0].clients);
    auto mine = p.clients.find(p.own);
    ASSERT_NE(mine, p.clients.end());
    EXPECT_EQ(mine->second, p.key);
    // After the roster every operation runs under the session limit.
    EXPECT_EQ(p.socket->duration(), LinkConfig{}.session_limit);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 3}));
}

// Sends one message to `peer` (known as party `peer_id`), then reads one.
asio::awaitable<std::string> exchange(Party* me, Party* peer, mpc::PartyId peer_id, std::size_t size,
                                      std::uint8_t fill) {
  // A one-entry map from the peer's party id to its relay client id, which websocket_sink_send
  // uses to address the frame.
  mpc::PartyMap<ClientId> clients;
  clients.insert(peer_id, peer->own);
  OutgoingMessage message{Bytes(size, fill), peer_id};
  auto sent = co_await websocket_sink_send(*me->socket, me->own, clients, std::move(message));
  if (!sent) co_return "send failed: " + sent.error().to_string();
  // After sending, the task reads exactly one message; a timeout or an error frame gives
  // "unexpected read".
  TimedRelayRead got = co_await me->socket->receive_relay_message();
  auto* m = std::get_if<RoutedMessage>(&got);
  if (m == nullptr) co_return std::string("unexpected read");
  // Every byte is compared with the first, so a payload that is not uniform adds " mixed".
  bool uniform = std::all_of(m->payload.begin(), m->payload.end(), [&](std::uint8_t b) { return b == m->payload[0]; });
  // The fill is printed in decimal: 0xA1 shows as 161 and 0xB2 as 178.
  co_return "from " + std::to_string(m->from.get()) + " to " + std::to_string(m->to.get()) + " size " +
      std::to_string(m->payload.size()) + " fill " + std::to_string(m->payload.empty() ? 0 : m->payload[0]) +
      (uniform ? "" : " mixed");
}

// Both exchanges run at once, each on its own party's strand, and each sends before it reads.
TEST(SessionRelayTest, RoutedFramesBothWaysAndTheRelaysErrorFrame) {
  Session s;
  join_all(s, 2);
  Party* a = &s.parties[0];
  Party* b = &s.parties[1];
  const auto a_id = std::to_string(a->own.get()), b_id = std::to_string(b->own.get());
  std::vector<asio::awaitable<std::string>> tasks;
  tasks.push_back(exchange(a, b, mpc::PartyId(2), 64 * 1024, 0xA1));
  tasks.push_back(exchange(b, a, mpc::PartyId(1), 100, 0xB2));
  auto got = s.run_each(std::move(tasks), {0, 1});
  // got[0] is party a's result, the 100-byte frame b sent with fill 0xB2 = 178; a's 64 KiB frame
  // reaches b as 65536 bytes.
  EXPECT_EQ(got[0], "from " + b_id + " to " + a_id + " size 100 fill 178");
  EXPECT_EQ(got[1], "from " + a_id + " to " + b_id + " size 65536 fill 161");

  // A frame for a connection that is not in the room: the relay answers with an error text.
  auto stray = [](Party* me) -> asio::awaitable<std::string> {
    // Queues a frame built with encode_routed for client 99, which no member of a two-party room
    // has, without going through websocket_sink_send; flush_with_deadline then sends it.
    auto queued = me->socket->connection().queue(encode_routed(me->own, *ClientId::from_u16(99), Bytes(3, 1)));
    if (!queued) co_return queued.error().to_string();
    auto flushed = co_await me->socket->flush_with_deadline();
    if (!flushed) co_return std::string("flush failed");
    TimedRelayRead read = co_await me->socket->receive_relay_message();
    if (auto* e = std::get_if<RelayMessageError>(&read)) co_return e->to_string() + " | " + e->debug_string();
    co_return std::string("unexpected read");
  };
  std::vector<asio::awaitable<std::string>> strays;
  strays.push_back(stray(a));
  const std::string text = s.run_each(std::move(strays), {0})[0];
  // Checks the display text's prefix; the debug form is searched for the same text inside a
  // ServerError.
  EXPECT_EQ(text.rfind("Received an error message from the server: Unknown recipient: ClientId(99)", 0), 0u) << text;
  EXPECT_NE(text.find(" | ServerError(\"Unknown recipient: ClientId(99)"), std::string::npos) << text;

  // Both end normally with a close message.
  auto close = [](Party* me) -> asio::awaitable<std::string> {
    // Each side closes under its deadline, and both must report closed.
    auto closed = co_await me->socket->close_with_deadline();
    co_return closed ? std::string("closed") : closed.error().to_string();
  };
  std::vector<asio::awaitable<std::string>> closes;
  closes.push_back(close(a));
  closes.push_back(close(b));
  EXPECT_EQ(s.run_each(std::move(closes), {0, 1}), (std::vector<std::string>{"closed", "closed"}));
}

// 4 MiB is 4194304 bytes. A payload of 65536 bytes or more needs 0xFE plus four bytes, a 5-byte
// length, so after the 1-byte tag and two 2-byte ids the payload is 4194304 − 10 = 4194294 bytes.
// Only the large frame's arrival is checked; the 1-byte reply lets both tasks finish.
TEST(SessionRelayTest, LargestMessageGoesThrough) {
  Session s;
  join_all(s, 2);
  // The whole relay message is exactly 4 MiB: 1 + 2 + 2 + 5 (length) + payload.
  const std::size_t payload = (4u << 20) - 10;
  std::vector<asio::awaitable<std::string>> tasks;
  tasks.push_back(exchange(&s.parties[0], &s.parties[1], mpc::PartyId(2), payload, 7));
  tasks.push_back(exchange(&s.parties[1], &s.parties[0], mpc::PartyId(1), 1, 8));
  auto got = s.run_each(std::move(tasks), {0, 1});
  EXPECT_EQ(got[1], "from " + std::to_string(s.parties[0].own.get()) + " to " +
                        std::to_string(s.parties[1].own.get()) + " size " + std::to_string(payload) + " fill 7");
}

// One party joins a room for three, so no roster comes; with roster_limit at 300 ms, the join
// fails with a timeout naming that limit.
TEST(SessionRelayTest, ARoomThatNeverFillsTimesOut) {
  LinkConfig limits;
  limits.roster_limit = 300ms;
  Session s;
  auto failures = join_room(s, 1, 3, limits);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "The operation has timed out | OperationTimedOut(TimedOut(300ms))");
}

TEST(SessionRelayTest, SilenceAfterTheRosterTimesOut) {
  LinkConfig limits;
  // Rosters for two arrive, then neither side sends. The read falls under session_limit and
  // returns a TimeoutError, which is wrapped as a receive timeout to check its display text.
  limits.session_limit = 300ms;
  Session s;
  join_all(s, 2, limits);
  auto wait = [](Party* me) -> asio::awaitable<std::string> {
    TimedRelayRead got = co_await me->socket->receive_relay_message();
    if (auto* t = std::get_if<TimeoutError>(&got))
      co_return RelayIoError::receive(WsExecutorError::operation_timed_out(*t)).to_string();
    co_return std::string("unexpected read");
  };
  std::vector<asio::awaitable<std::string>> tasks;
  tasks.push_back(wait(&s.parties[0]));
  EXPECT_EQ(s.run_each(std::move(tasks), {0})[0], "Error while receiving: `The operation has timed out`");
}

}  // namespace
}  // namespace lumenar::relay
