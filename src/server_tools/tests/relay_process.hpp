// The project's local relay (relay/lumenar_relay.py) as a child process for
// integration tests, with its test hooks. Header-only; a test binary that
// uses it links CURL::libcurl and lumenar_test_paths (as every test does).
//
//   ::testing::AddGlobalTestEnvironment(new lumenar::relay::testing::RelayEnvironment);
//   auto& relay = lumenar::relay::testing::RelayEnvironment::relay();  // started on first use
//
// The relay listens on 127.0.0.1 with a certificate from its own local CA;
// the environment points LUMENAR_EXTRA_CA_FILE at that CA, the one opt-in the
// relay client has for a developer's relay. Define LUMENAR_RELAY_PROCESS_ONLY
// to use RelayProcess without GoogleTest (benchmarks).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef LUMENAR_RELAY_PROCESS_ONLY
#include <gtest/gtest.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.hpp"

extern char** environ;

namespace lumenar::relay::testing {

// The value of a string field in a flat JSON object.
inline std::string json_string_field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\"";
  std::size_t at = json.find(key);
  if (at == std::string::npos) throw std::runtime_error("no field " + name + " in " + json);
  at = json.find('"', json.find(':', at + key.size()) + 1);
  std::string out;
  for (std::size_t i = at + 1; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < json.size()) c = json[++i];
    out.push_back(c);
  }
  throw std::runtime_error("unterminated field " + name);
}

// The value of an integer field in a flat JSON object.
inline long json_int_field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\"";
  std::size_t at = json.find(key);
  if (at == std::string::npos) throw std::runtime_error("no field " + name + " in " + json);
  return std::stol(json.substr(json.find(':', at + key.size()) + 1));
}

// A child process whose stdout is read line by line; stderr goes to a file.
// Stopped with SIGTERM (then SIGKILL) when dropped.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> args, const std::string& stderr_file) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + args[0]);
    }
    out_ = out[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its stdout, waiting at most `limit`.
  std::string read_line(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (pending_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no line from the child process in time");
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the child process ended before writing a line");
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t eol = pending_.find('\n');
    std::string line = pending_.substr(0, eol);
    pending_.erase(0, eol + 1);
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// A fresh temporary directory, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lumenar-relay-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class RelayProcess {
 public:
  explicit RelayProcess(std::string script = ::lumenar::test_support::relay_script(),
                        std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", script, "--port", "0", "--state-dir", state_dir(),
                                     "--test-hooks"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    child_ = std::make_unique<ChildProcess>(args, dir_.path() + "/relay.log");
    std::string line;
    try {
      line = child_->read_line(std::chrono::seconds(60));
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("the relay did not start (") + e.what() + "); see " + dir_.path() +
                               "/relay.log");
    }
    host_ = json_string_field(line, "host");
    api_key_ = json_string_field(line, "api_key");
    ca_ = json_string_field(line, "ca");
  }

  const std::string& host() const { return host_; }
  const std::string& api_key() const { return api_key_; }
  const std::string& ca_file() const { return ca_; }
  // Holds the relay's local CA and its key.
  std::string state_dir() const { return dir_.path() + "/state"; }

  // Canned replies for the next create_room requests (a JSON list).
  void script_create(const std::string& json_list) { request("POST", "/_test/create_script", json_list); }
  long create_room_requests() { return json_int_field(request("GET", "/_test/stats", ""), "create_room_requests"); }
  long connections() { return json_int_field(request("GET", "/_test/stats", ""), "connections"); }
  void reset() { request("POST", "/_test/reset", ""); }
  // Closes a room (its 32 hex digits) as a party's failure does: every member
  // gets "Closed by a test hook; the room is closed". A closed room stays closed.
  void close_room(const std::string& room_hex) { request("POST", "/_test/close_room", room_hex); }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  // An HTTPS request to a hook, trusting the relay's CA file.
  std::string request(const char* method, const std::string& path, const std::string& body) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string url = "https://" + host_ + path, reply;
    std::string auth = "Authorization: Bearer " + api_key_;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
    if (std::string(method) == "POST") {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK || status != 200)
      throw std::runtime_error("relay hook " + path + " failed: " + std::to_string(status) + " " + reply);
    return reply;
  }

  TempDir dir_;  // dropped last: the relay stops before its state goes
  std::unique_ptr<ChildProcess> child_;
  std::string host_, api_key_, ca_;
};

#ifndef LUMENAR_RELAY_PROCESS_ONLY
// One relay per test binary, started when a test first asks for it.
class RelayEnvironment : public ::testing::Environment {
 public:
  static RelayProcess& relay() {
    auto& slot = instance();
    if (!slot) {
      slot = std::make_unique<RelayProcess>();
      setenv("LUMENAR_EXTRA_CA_FILE", slot->ca_file().c_str(), 1);
    }
    return *slot;
  }
  void TearDown() override { instance().reset(); }

 private:
  static std::unique_ptr<RelayProcess>& instance() {
    static std::unique_ptr<RelayProcess> process;
    return process;
  }
};

#endif

}  // namespace lumenar::relay::testing
