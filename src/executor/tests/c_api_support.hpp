// What every test of the C interface needs: records taken apart (and their
// messages freed), and the failure lines captured instead of syslog.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
inline Outcome take(ResultFFI r) {
  Outcome out{r.code, r.message.ptr == nullptr ? std::string() : std::string(r.message.ptr, r.message.len),
              r.message.ptr == nullptr};
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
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
    set_log_sink(&capture);
  }
  ~LogCapture() { set_log_sink(nullptr); }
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
