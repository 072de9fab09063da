/*
 * Creates a room on a relay over HTTP(S) with libcurl and returns the UUID the relay answers with.
 * create_room builds one Client per call. The Client checks the key and URL, prepares a GET with a
 * bearer header, verifies TLS only against the trusted root store, and attaches a ConnectionCache
 * shared by all clients with the same roots. Each attempt runs the blocking perform on a separate
 * executor, while header and body callbacks fill a Transfer with the final response's Content-Type
 * and a size-capped body. Timeouts, connect failures and most 5xx replies are retried after
 * doubling, capped, jittered delays; the body is then decoded to text and parsed as a room UUID.
 */
#include "server_tools/room_creation.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <random>

#include "base/secret.hpp"
#include "http_status.hpp"
#include "reply_text.hpp"
#include "server_tools/trust.hpp"

namespace asio = boost::asio;

namespace lumenar::relay {
namespace {

// This is the debug form of an error kind; the status code is printed only for the Status kind.
struct KindDebug {
  HttpError::Kind kind;
  std::uint16_t status;
};
void debug_fmt(DebugWriter& w, const KindDebug& k) {
  switch (k.kind) {
    case HttpError::Kind::Builder: w.raw("Builder"); return;
    case HttpError::Kind::Request: w.raw("Request"); return;
    case HttpError::Kind::Status: w.tuple("Status").field(k.status).finish(); return;
    case HttpError::Kind::Decode: w.raw("Decode"); return;
    case HttpError::Kind::Body: w.raw("Body"); return;
    case HttpError::Kind::Redirect: w.raw("Redirect"); return;
    case HttpError::Kind::Upgrade: w.raw("Upgrade"); return;
  }
}

// Overwrites the bytes before clearing, so the key text does not stay in that buffer.
void wipe_string(std::string& s) {
  secure_wipe(s.data(), s.size());
  s.clear();
}

// A byte that an HTTP header value cannot carry.
bool bad_header_byte(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7F; }

// Lists the curl codes that count as connection failures, which is one of the conditions retryable
// accepts.
bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// What one attempt saw of the reply.
struct Transfer {
  // easy lets the body callback read the status code; cap bounds the stored body, and too_large
  // records that the cap, not the network, ended the transfer.
  CURL* easy = nullptr;
  std::size_t cap = 0;
  std::string body;
  bool too_large = false;
  // Holds the Content-Type of the current response only; each new status line resets it.
  std::optional<std::string> content_type;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  // The body of a failure status is discarded unread.
  if (code >= 400 && code <= 599) return n;
  // body never exceeds cap, so the subtraction cannot wrap. With cap 100, 90 bytes stored and 20
  // arriving, 20 > 10 sets too_large.
  if (n > t->cap - t->body.size()) {
    t->too_large = true;
    return 0;  // makes the transfer fail
  }
  t->body.append(data, n);
  return n;
}

// Only s is lowered, so prefix must already be in lower case.
bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after an interim one): forget what came before.
    t->content_type.reset();
    t->body.clear();
    return n;
  }
  // Only the first Content-Type of a response is kept, trimmed of leading blanks and of trailing
  // blanks and line ends; 13 is the length of "content-type:".
  if (!t->content_type && starts_with_ignore_case(line, "content-type:")) {
    std::string_view v = line.substr(13);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    t->content_type = std::string(v);
  }
  return n;
}

// This is the outcome of one attempt: either error is set, or body and content_type hold the
// successful reply.
struct AttemptResult {
  std::optional<HttpError> error;
  std::string body;
  std::optional<std::string> content_type;
};

// Gives curl's fresh TLS context the process's shared root store.
CURLcode use_root_store(CURL*, void* ssl_ctx, void* store) {
  // curl calls this for each new TLS context, so every handshake verifies against the given store
  // instead of curl's defaults.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Open connections, TLS sessions and DNS answers shared by every room
// creation that trusts the same roots: a second room on a relay reuses the
// open, verified connection instead of a fresh handshake on both sides. A
// new root store gets a new cache, so a connection verified under other
// roots is never reused.
class ConnectionCache {
 public:
  // One cache at a time lives in function statics under a mutex. When the roots differ, a new
  // cache replaces it, and clients that hold the old one keep it alive. If the new share handle
  // cannot be made, the result is nullptr and the previous cache stays.
  static std::shared_ptr<ConnectionCache> for_roots(const RootStore& roots) {
    static std::mutex mutex;
    static RootStore cached_roots;
    static std::shared_ptr<ConnectionCache> cached;
    std::lock_guard lock(mutex);
    if (!cached || cached_roots != roots) {
      auto fresh = std::shared_ptr<ConnectionCache>(new ConnectionCache);
      if (fresh->share_ == nullptr) return nullptr;
      cached = std::move(fresh);
      cached_roots = roots;
    }
    return cached;
  }
  ~ConnectionCache() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  CURLSH* share() const noexcept { return share_; }

 private:
  ConnectionCache() {
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    // If any option is refused, the handle is discarded, and for_roots then reports nullptr.
    const bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  // curl calls these around each use of shared data; each data kind has its own mutex, and a kind
  // out of range falls back to the first.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionCache*>(self)->mutex_of(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<ConnectionCache*>(self)->mutex_of(data).unlock(); }
  std::mutex& mutex_of(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return mutexes_[i < mutexes_.size() ? i : 0];
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// One HTTP client for one room creation; every attempt reuses it.
class Client {
 public:
  static Result<std::unique_ptr<Client>, HttpError> build(const Uri& uri, std::string& api_key,
                                                          const RoomCreationConfig& config) {
    static std::once_flag init;
    // curl's global setup runs once per process, before the first easy handle.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::string url = uri.text();
    auto fail = [&](std::string what) { return Err(HttpError::builder(url, RequestBuildError(std::move(what)))); };

    // The key goes into a header line, and a CR, LF or other control byte would break that line,
    // so such keys fail before any network setup.
    for (char c : api_key)
      if (bad_header_byte(static_cast<unsigned char>(c))) return fail("failed to parse header value");

    auto roots = trusted_root_store();
    if (!roots) return fail(std::move(roots).error());

    auto cache = ConnectionCache::for_roots(*roots);
    if (!cache) return fail("cannot create an HTTP client");

    std::unique_ptr<Client> c(new Client);
    c->url_ = url;
    c->roots_ = std::move(*roots);
    c->cache_ = std::move(cache);
    c->easy_ = curl_easy_init();
    if (c->easy_ == nullptr) return fail("cannot create an HTTP client");

    // Reject what the URL parser rejects before any attempt is made.
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return fail("cannot create an HTTP client");
    CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (uc != CURLUE_OK) return fail(std::string("relative URL without a base or invalid URL: ") +
                                     curl_url_strerror(uc));

    std::string header = "Authorization: Bearer ";
    header += api_key;
    // curl_slist_append copies the line, so the local copy is wiped at once; the destructor wipes
    // the list's copy.
    c->headers_ = curl_slist_append(nullptr, header.c_str());
    wipe_string(header);
    if (c->headers_ == nullptr) return fail("cannot create an HTTP client");

    // An https URL allows only https, while an http URL allows both; this holds for the request
    // and for redirect targets, though redirects are not followed.
    const char* protocols = uri.scheme == "https" ? "https" : "http,https";
    CURL* e = c->easy_;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, c->headers_) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(config.request_timeout.count())) ==
                  CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              // Only the built-in roots (and the developer's opt-in): no system store. The
              // shared store replaces whatever curl set up, just before the handshake.
              curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &use_root_store) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, c->roots_.get()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SHARE, c->cache_->share()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->errbuf_) == CURLE_OK;
    // Any refused setting fails the build, and the partly built client is freed through its
    // destructor.
    if (!ok) return fail("the HTTP client refused a setting");
    c->cap_ = config.max_body_bytes;
    return c;
  }

  // The easy handle goes first because it points at the header list; the list is then wiped before
  // it is freed.
  ~Client() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    for (curl_slist* h = headers_; h != nullptr; h = h->next) secure_wipe(h->data, std::char_traits<char>::length(h->data));
    curl_slist_free_all(headers_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Blocking: one fresh request with the prepared settings.
  AttemptResult perform() {
    // Each attempt gets a fresh Transfer that both callbacks point to, so nothing from a failed
    // attempt carries over; errbuf_ is cleared so an old message is not reported.
    Transfer t;
    t.easy = easy_;
    t.cap = cap_;
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &t);
    errbuf_[0] = '\0';
    CURLcode rc = curl_easy_perform(easy_);
    AttemptResult out;
    if (rc != CURLE_OK) {
      // A body over the cap is reported as a Decode error, which retryable never retries.
      if (t.too_large) {
        out.error = HttpError::decode(
            url_, RequestBuildError("the reply body exceeds " + std::to_string(cap_) + " bytes"));
        return out;
      }
      // curl's detailed message is used when present, and the generic text for the code otherwise;
      // the timeout and connect flags drive retrying.
      std::string message = errbuf_[0] != '\0' ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
      out.error = HttpError::request(url_, CurlError(static_cast<int>(rc), std::move(message)),
                                     rc == CURLE_OPERATION_TIMEDOUT, is_connect_failure(rc));
      return out;
    }
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    // 4xx and 5xx codes become Status errors; any other code, 3xx included, counts as success and
    // returns its body.
    if (code >= 400 && code <= 599) {
      out.error = HttpError::status(url_, static_cast<std::uint16_t>(code));
      return out;
    }
    out.body = std::move(t.body);
    out.content_type = std::move(t.content_type);
    return out;
  }

 private:
  Client() = default;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string url_;
  RootStore roots_;  // kept alive for every attempt's handshake
  std::shared_ptr<ConnectionCache> cache_;  // outlives the easy handle (released after ~Client's body)
  std::size_t cap_ = 0;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

// Wraps the blocking call in a coroutine so create_room can run it on the blocking executor.
asio::awaitable<AttemptResult> run_attempt(Client* client) { co_return client->perform(); }

// Retries timeouts, connect failures and 5xx statuses other than 501: 503 is retried, while 501
// and 404 are not.
bool retryable(const HttpError& e) {
  if (e.is_timeout() || e.is_connect()) return true;
  if (e.kind() == HttpError::Kind::Status) {
    std::uint16_t s = e.status_code();
    return s >= 500 && s <= 599 && s != 501;
  }
  return false;
}

}  // namespace

void CurlError::debug(DebugWriter& w) const {
  w.record("CurlError").field("code", static_cast<std::int64_t>(code_)).field("message", message_).finish();
}

void RequestBuildError::debug(DebugWriter& w) const { w.tuple("RequestBuildError").field(what_).finish(); }

// Each factory sets only the fields its kind uses; only builder errors may lack a url.
HttpError HttpError::builder(std::optional<std::string> url, RequestBuildError cause) {
  HttpError e(Kind::Builder);
  e.url_ = std::move(url);
  e.cause_ = std::move(cause);
  return e;
}

HttpError HttpError::request(std::string url, CurlError cause, bool timeout, bool connect) {
  HttpError e(Kind::Request);
  e.url_ = std::move(url);
  e.curl_ = std::move(cause);
  e.timeout_ = timeout;
  e.connect_ = connect;
  return e;
}

HttpError HttpError::status(std::string url, std::uint16_t code) {
  HttpError e(Kind::Status);
  e.url_ = std::move(url);
  e.status_ = code;
  return e;
}

HttpError HttpError::decode(std::string url, RequestBuildError cause) {
  HttpError e(Kind::Decode);
  e.url_ = std::move(url);
  e.cause_ = std::move(cause);
  return e;
}

void HttpError::display(std::string& out) const {
  switch (kind_) {
    case Kind::Builder: out += "builder error"; break;
    case Kind::Request: out += "error sending request"; break;
    case Kind::Status:
      // Any status below 500 reads as a client error, and a url is appended after the status text
      // when one is known.
      out += status_ < 500 ? "HTTP status client error (" : "HTTP status server error (";
      out += detail::status_text(status_);
      out += ")";
      break;
    case Kind::Decode: out += "error decoding response body"; break;
    case Kind::Body: out += "request or response body error"; break;
    case Kind::Redirect: out += "error following redirect"; break;
    case Kind::Upgrade: out += "error upgrading connection"; break;
  }
  if (url_) {
    out += " for url (";
    out += *url_;
    out += ")";
  }
}

void HttpError::debug(DebugWriter& w) const {
  auto r = w.record("HttpError");
  r.field("kind", KindDebug{kind_, status_});
  if (url_) r.field("url", *url_);
  // A curl error takes precedence over a build cause, the same order that source() uses.
  if (curl_) r.field("source", *curl_);
  else if (cause_) r.field("source", *cause_);
  r.finish();
}

const Error* HttpError::source() const noexcept {
  if (curl_) return &*curl_;
  if (cause_) return &*cause_;
  return nullptr;
}

void RoomError::display(std::string& out) const {
  switch (kind_) {
    case Kind::Connection: out += "Failed connecting to server: `"; break;
    case Kind::JsonParsing: out += "Failed parsing JSON response: `"; break;
    case Kind::UUIDParsing: out += "Failed parsing UUID response: `"; break;
  }
  // The inner error's text is wrapped in backticks after the kind prefix.
  inner_.display(out);
  out += "`";
}

void RoomError::debug(DebugWriter& w) const {
  const char* name = kind_ == Kind::Connection    ? "Connection"
                     : kind_ == Kind::JsonParsing ? "JsonParsing"
                                                  : "UUIDParsing";
  w.tuple(name).field(inner_).finish();
}

// Retry 0 or 1 waits first_delay, and each later retry doubles the wait up to max_delay. With 100
// ms and 1 s, retries 1 to 5 give 100, 200, 400, 800 and 1000 ms.
std::chrono::nanoseconds room_retry_base_delay(unsigned retry, const RoomCreationConfig& config) {
  std::chrono::nanoseconds base = config.first_delay;
  for (unsigned i = 1; i < retry; ++i) {
    if (base < config.max_delay) base = std::min(base * 2, config.max_delay);
  }
  return base;
}

asio::awaitable<Result<RoomUuid, RoomError>> create_room(RoomServer server, std::uint16_t parties,
                                                         std::string api_key, asio::any_io_executor blocking,
                                                         RoomCreationConfig config) {
  Uri uri = room_creation_uri(server, parties);
  auto built = Client::build(uri, api_key, config);
  // The key is wiped as soon as build has copied it into the header, whether or not build
  // succeeded.
  wipe_string(api_key);
  if (!built) co_return Err(RoomError::connection(std::move(built).error()));
  std::unique_ptr<Client> client = std::move(*built);

  // Jitter needs no secrecy: a fast generator seeded per call.
  std::random_device seed_source;
  // Two random_device draws are combined into the 64-bit seed.
  std::mt19937_64 jitter((static_cast<std::uint64_t>(seed_source()) << 32) ^ seed_source());
  std::uniform_real_distribution<double> fraction(0.0, 1.0);

  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  unsigned retries = 0;
  AttemptResult reply;
  for (;;) {
    auto attempt = run_attempt(client.get());
    // Each attempt runs on the blocking executor and is awaited here, so curl never holds the
    // caller's executor; at most max_retries + 1 attempts are made.
    reply = co_await asio::co_spawn(blocking, std::move(attempt), asio::use_awaitable);
    if (!reply.error) break;
    if (!retryable(*reply.error) || retries >= config.max_retries)
      co_return Err(RoomError::connection(std::move(*reply.error)));
    ++retries;
    std::chrono::nanoseconds base = room_retry_base_delay(retries, config);
    // The wait is base plus a random fraction of base, so between base and twice base: a base of
    // 400 ms waits 400 to 800 ms.
    auto extra = std::chrono::duration<double, std::nano>(static_cast<double>(base.count()) * fraction(jitter));
    timer.expires_after(base + std::chrono::round<std::chrono::nanoseconds>(extra));
    co_await timer.async_wait(asio::use_awaitable);
  }
  // The client is released before decoding; the shared cache is what lets a later room reuse its
  // connection.
  client.reset();

  // Content-Type picks the text encoding. The decoded text must then be exactly 32 hex digits, so
  // surrounding whitespace or JSON fails as a UUID parsing error.
  std::string text = detail::decode_reply_body(
      reply.content_type ? std::optional<std::string_view>(*reply.content_type) : std::nullopt, reply.body);
  auto room = parse_room_uuid(text);
  if (!room) co_return Err(RoomError::uuid_parsing(std::move(room).error()));
  co_return *room;
}

}  // namespace lumenar::relay
