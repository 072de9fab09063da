// What every test of the C interface needs: records taken apart (and their
// messages freed), and the failure lines captured instead of syslog.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "executor/c_api.hpp"

namespace lumenar::executor::c_api::test_support {

inline ConstStr str(std::string_view s) { return ConstStr{s.data(), s.size()}; }

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A ResultFFI taken apart; its message is freed.
struct Outcome {
  std::int32_t code = 0;
  std::string message;
  bool message_null = true;
};
// ---- Secrets never reach a failure line or message ----

// The secrets (hex texts, extended-key texts) a test binary hands to the C
// interface; each binary lists its own with SecretTexts.
inline std::vector<std::string>& secret_texts() {
  static std::vector<std::string> texts;
  return texts;
}
struct SecretTexts {
  SecretTexts(std::initializer_list<std::string> texts) {
    for (const auto& t : texts) secret_texts().push_back(t);
  }
};

// Where `text` holds a piece of a listed secret: 8 characters in a row (of
// its hex in either case), or 8 of its bytes in a row when it is hex. Empty
// when there is none.
inline std::string secret_piece_in(std::string_view text) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto raw_of = [](const std::string& hex) {
    std::string out;
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  for (const std::string& secret : secret_texts()) {
    for (const std::string& form : {secret, upper(secret), raw_of(secret)}) {
      for (std::size_t at = 0; at + 8 <= form.size(); ++at) {
        if (text.find(form.substr(at, 8)) != std::string_view::npos) return form.substr(at, 8);
      }
    }
  }
  return {};
}

// Messages taken apart since the last LogCapture began (see below).
inline std::vector<std::string>& taken_messages() {
  static std::vector<std::string> messages;
  return messages;
}

inline Outcome take(ResultFFI r) {
  Outcome out{r.code, r.message.ptr == nullptr ? std::string() : std::string(r.message.ptr, r.message.len),
              r.message.ptr == nullptr};
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  if (!out.message.empty()) taken_messages().push_back(out.message);
  return out;
}

// An out-parameter's text; the engine's string is freed and the record cleared.
inline std::string take_string(HeapString& s) {
  std::string out = s.ptr == nullptr ? std::string() : std::string(s.ptr, s.len);
  karvo_dealloc_heap_string(s.ptr, s.len);
  s = HeapString{nullptr, 0};
  return out;
}

// Captures the failure lines instead of syslog while it lives.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(mutex());
    lines_store().clear();
    taken_messages().clear();
    set_log_sink(&capture);
  }
  // Every line logged and every message taken apart meanwhile is free of the
  // binary's secrets.
  ~LogCapture() {
    set_log_sink(nullptr);
    for (const auto& line : lines()) EXPECT_EQ(secret_piece_in(line), "") << "a secret in the log line: " << line;
    for (const auto& m : taken_messages()) EXPECT_EQ(secret_piece_in(m), "") << "a secret in the message: " << m;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex());
    return lines_store();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines_store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void capture(const char* line) {
    std::lock_guard lock(mutex());
    lines_store().emplace_back(line);
  }
};

// The log lines that report `message`. Counting only these keeps a check
// about one refused call apart from the failures of calls accepted earlier,
// whose tasks log whenever they end.
inline std::vector<std::string> lines_reporting(const LogCapture& log, const std::string& message) {
  const std::string prefix = "Logic Error: display: " + message + ", debug: ";
  std::vector<std::string> out;
  for (auto& line : log.lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace lumenar::executor::c_api::test_support
