// What one asynchronous C function delivered through its callback, for the
// C interface tests of the Ed25519 schemes: every call, its code, message and
// result strings, and a wait for the first call (and for a wrong second one).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "executor/karvo.h"

namespace lumenar::executor::c_api::test_support {

struct Delivery {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  std::int32_t code = 0;
  std::string message;
  bool first_null = true, second_null = true;
  std::string first, second;

  void record(const char* a, uint64_t a_len, const char* b, uint64_t b_len, ResultFFI status) {
    std::lock_guard lock(m);
    ++calls;
    code = status.code;
    message = status.message.ptr == nullptr ? "" : std::string(status.message.ptr, status.message.len);
    karvo_dealloc_heap_string(status.message.ptr, status.message.len);
    first_null = a == nullptr;
    second_null = b == nullptr;
    first = a == nullptr ? "" : std::string(a, a_len);
    second = b == nullptr ? "" : std::string(b, b_len);
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return calls > 0; })) << "no callback";
    // A moment more for a wrong second call.
    cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return calls > 1; });
  }
};

inline void single_cb(void* ctx, const char* r, uint64_t len, ResultFFI status) {
  static_cast<Delivery*>(ctx)->record(r, len, nullptr, 0, status);
}
inline void double_cb(void* ctx, const char* a, uint64_t a_len, const char* b, uint64_t b_len, ResultFFI status) {
  static_cast<Delivery*>(ctx)->record(a, a_len, b, b_len, status);
}

}  // namespace lumenar::executor::c_api::test_support
