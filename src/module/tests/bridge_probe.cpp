// _lumenar_bridge_probe: test hooks for the module's machinery, built only
// with the tests and never installed. It links the same library as
// lumenar_wallet_mpc, so it runs the same bridge, runtime and classes (as its
// own copies: its types are distinct objects from the real module's).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/fatal.hpp"
#include "module/args.hpp"
#include "module/bridge.hpp"
#include "module/ecdsa.hpp"
#include "module/init.hpp"
#include "module/native_class.hpp"
#include "module/values.hpp"

namespace lumenar::module {
namespace {

namespace asio = boost::asio;
using bridge::Outcome;

class ProbeError final : public Error {
 public:
  explicit ProbeError(std::string text) : text_(std::move(text)) {}
  void display(std::string& out) const override { out += "Executor error: " + text_; }
  void debug(DebugWriter& w) const override { w.tuple("ProbeError").field(text_).finish(); }

 private:
  std::string text_;
};

asio::awaitable<void> wait_ms(std::uint32_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

template <std::size_t N, class F>
PyObject* entry(const char* name, const std::array<const char*, N>& params, PyObject* args, PyObject* kwargs,
                F&& body) {
  return guarded([&]() -> PyResult<Ref> {
    auto values = LUMENAR_TRY(parse_arguments(name, params, args, kwargs));
    return body(values);
  });
}

// sleep_value(ms, value): the int `value` after `ms` milliseconds.
PyObject* sleep_value(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("sleep_value", std::array{"ms", "value"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::uint32_t ms = LUMENAR_TRY(extract_u32(a[0], "ms"));
    std::uint32_t value = LUMENAR_TRY(extract_u32(a[1], "value"));
    return bridge::spawn([ms, value]() -> asio::awaitable<Outcome> {
      co_await wait_ms(ms);
      co_return Outcome::value([value] { return checked(PyLong_FromUnsignedLong(value)); });
    });
  });
}

// sleep_error(ms, kind, text): KarvoError ("karvo") or ValueError ("value") with `text`.
PyObject* sleep_error(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("sleep_error", std::array{"ms", "kind", "text"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::uint32_t ms = LUMENAR_TRY(extract_u32(a[0], "ms"));
    std::string kind = LUMENAR_TRY(extract_str(a[1], "kind"));
    std::string text = LUMENAR_TRY(extract_str(a[2], "text"));
    return bridge::spawn([ms, kind, text]() -> asio::awaitable<Outcome> {
      co_await wait_ms(ms);
      if (kind == "karvo") co_return Outcome::error(to_py_err(ProbeError(text)));
      co_return Outcome::error(PyError::lazy(ExcKind::Value, text));
    });
  });
}

// sleep_panic(ms, text): the body fails with an internal error.
PyObject* sleep_panic(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("sleep_panic", std::array{"ms", "text"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::uint32_t ms = LUMENAR_TRY(extract_u32(a[0], "ms"));
    std::string text = LUMENAR_TRY(extract_str(a[1], "text"));
    return bridge::spawn([ms, text]() -> asio::awaitable<Outcome> {
      co_await wait_ms(ms);
      fatal(text);
    });
  });
}

// sleep_signature(ms, record): a PyEcdsaSignature built at delivery from `record`.
PyObject* sleep_signature(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("sleep_signature", std::array{"ms", "record"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::uint32_t ms = LUMENAR_TRY(extract_u32(a[0], "ms"));
    SecretBytes record_bytes = LUMENAR_TRY(extract_byte_list(a[1], "record"));
    std::vector<std::uint8_t> record(record_bytes.begin(), record_bytes.end());
    return bridge::spawn([ms, record]() -> asio::awaitable<Outcome> {
      co_await wait_ms(ms);
      co_return Outcome::value([record] { return make_ecdsa_signature(record); });
    });
  });
}

// empty_body(): a body that ends without an outcome.
PyObject* empty_body(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("empty_body", std::array<const char*, 0>{}, args, kwargs, [](auto&) -> PyResult<Ref> {
    return bridge::spawn([]() -> asio::awaitable<Outcome> { co_return Outcome(); });
  });
}

PyObject* stats(PyObject*, PyObject*) {
  return guarded([]() -> PyResult<Ref> {
    bridge::Stats s = bridge::stats();
    return checked(Py_BuildValue("(KKKK)", static_cast<unsigned long long>(s.spawned),
                                 static_cast<unsigned long long>(s.finished),
                                 static_cast<unsigned long long>(s.delivered),
                                 static_cast<unsigned long long>(s.dropped)));
  });
}

// Builders of the result classes, as the scheme classes will call them.
template <std::size_t N>
PyResult<std::array<std::uint8_t, N>> fixed_bytes(PyObject* value, const char* param) {
  auto bytes = LUMENAR_TRY(extract_bytes_object(value, param));
  if (bytes.size() != N) return raise(ExcKind::Value, std::string(param) + " has the wrong length");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

PyObject* ecdsa_keygen_result(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("ecdsa_keygen_result", std::array{"pubkey", "share"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    auto pubkey = LUMENAR_TRY(fixed_bytes<65>(a[0], "pubkey"));
    std::string share = LUMENAR_TRY(extract_str(a[1], "share"));
    return make_ecdsa_keygen_result(pubkey, share);
  });
}

PyObject* ed25519_keygen_result(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("ed25519_keygen_result", std::array{"pubkey", "share"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    auto pubkey = LUMENAR_TRY(fixed_bytes<32>(a[0], "pubkey"));
    std::string share = LUMENAR_TRY(extract_str(a[1], "share"));
    return make_ed25519_keygen_result(pubkey, share);
  });
}

PyObject* ecdsa_signature(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("ecdsa_signature", std::array{"record"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    auto record = LUMENAR_TRY(extract_bytes_object(a[0], "record"));
    return make_ecdsa_signature(record);
  });
}

PyObject* init_keygen_result(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("init_keygen_result", std::array{"keygen_id", "secret"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::string id = LUMENAR_TRY(extract_str(a[0], "keygen_id"));
    auto secret = LUMENAR_TRY(fixed_bytes<32>(a[1], "secret"));
    return make_init_keygen_result(std::move(id), secret);
  });
}

// raise_karvo(text): a wrapper error raised through to_py_err, synchronously.
PyObject* raise_karvo(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("raise_karvo", std::array{"text"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::string text = LUMENAR_TRY(extract_str(a[0], "text"));
    return Err(to_py_err(ProbeError(text)));
  });
}

// panic_now(text): an internal error in a synchronous method.
PyObject* panic_now(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("panic_now", std::array{"text"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::string text = LUMENAR_TRY(extract_str(a[0], "text"));
    fatal(text);
  });
}

// convert(kind, value): one argument conversion, its result as a Python value.
PyObject* convert(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry("convert", std::array{"kind", "value"}, args, kwargs, [](auto& a) -> PyResult<Ref> {
    std::string kind = LUMENAR_TRY(extract_str(a[0], "kind"));
    PyObject* v = a[1];
    if (kind == "u8") return checked(PyLong_FromUnsignedLong(LUMENAR_TRY(extract_u8(v, "value"))));
    if (kind == "u16") return checked(PyLong_FromUnsignedLong(LUMENAR_TRY(extract_u16(v, "value"))));
    if (kind == "u32") return checked(PyLong_FromUnsignedLong(LUMENAR_TRY(extract_u32(v, "value"))));
    if (kind == "str") return make_str(LUMENAR_TRY(extract_str(v, "value")));
    if (kind == "bytes") {
      SecretBytes b = LUMENAR_TRY(extract_byte_list(v, "value"));
      return make_int_list(b);
    }
    if (kind == "u32_list") {
      std::vector<std::uint32_t> list = LUMENAR_TRY(extract_u32_list(v, "value"));
      Ref out = LUMENAR_TRY(checked(PyList_New(0)));
      for (std::uint32_t n : list) {
        Ref item = LUMENAR_TRY(checked(PyLong_FromUnsignedLong(n)));
        if (PyList_Append(out.get(), item.get()) != 0) return fetched();
      }
      return out;
    }
    if (kind == "str_list") {
      std::vector<std::string> list = LUMENAR_TRY(extract_str_list(v, "value"));
      Ref out = LUMENAR_TRY(checked(PyList_New(0)));
      for (const std::string& s : list) {
        Ref item = LUMENAR_TRY(make_str(s));
        if (PyList_Append(out.get(), item.get()) != 0) return fetched();
      }
      return out;
    }
    if (kind == "message_hash") {
      auto bytes = LUMENAR_TRY(extract_message_hash(v, "value"));
      return make_bytes(bytes);
    }
    return raise(ExcKind::Value, "unknown kind");
  });
}

// classes(): the probe's own copies of the value classes, in registration order.
PyObject* classes(PyObject*, PyObject*) {
  return guarded([]() -> PyResult<Ref> {
    PyObject* a = LUMENAR_TRY(init_keygen_result_type());
    PyObject* b = LUMENAR_TRY(message_hash_type());
    PyObject* c = LUMENAR_TRY(ecdsa_keygen_result_type());
    PyObject* d = LUMENAR_TRY(ecdsa_signature_type());
    PyObject* e = LUMENAR_TRY(ed25519_keygen_result_type());
    return checked(Py_BuildValue("(OOOOO)", a, b, c, d, e));
  });
}

// block_runtime(): occupies every worker of the probe's module runtime until
// unblock_runtime(), so that bodies spawned meanwhile cannot begin.
struct Blocker {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t parked = 0;
  bool release = false;
};
Blocker& blocker() {
  static auto* b = new Blocker();
  return *b;
}

PyObject* block_runtime(PyObject*, PyObject*) {
  return guarded([]() -> PyResult<Ref> {
    Runtime* runtime = LUMENAR_TRY(module_runtime());
    Blocker& b = blocker();
    {
      std::lock_guard lock(b.mutex);
      if (b.parked != 0) return raise(ExcKind::Runtime, "already blocked");
      b.release = false;
    }
    for (std::size_t i = 0; i < runtime->workers(); ++i) {
      asio::post(runtime->io(), [&b] {
        std::unique_lock lock(b.mutex);
        ++b.parked;
        b.changed.notify_all();
        b.changed.wait(lock, [&] { return b.release; });
        --b.parked;
        b.changed.notify_all();
      });
    }
    PyThreadState* saved = PyEval_SaveThread();
    {
      std::unique_lock lock(b.mutex);
      b.changed.wait(lock, [&] { return b.parked == runtime->workers(); });
    }
    PyEval_RestoreThread(saved);
    return Ref::borrow(Py_None);
  });
}

PyObject* unblock_runtime(PyObject*, PyObject*) {
  Blocker& b = blocker();
  {
    std::lock_guard lock(b.mutex);
    b.release = true;
  }
  b.changed.notify_all();
  Py_RETURN_NONE;
}

// skipped(): bodies never begun because their Future was cancelled first.
PyObject* skipped(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(bridge::stats().skipped); }

// ecdsa_class(): the probe's own copy of PyEcdsa, running on the probe's runtime.
PyObject* ecdsa_class(PyObject*, PyObject*) {
  return guarded([]() -> PyResult<Ref> { return Ref::borrow(LUMENAR_TRY(ecdsa_type())); });
}

PyObject* runtime_workers(PyObject*, PyObject*) {
  return guarded([]() -> PyResult<Ref> {
    Runtime* runtime = LUMENAR_TRY(module_runtime());
    return checked(PyLong_FromSize_t(runtime->workers()));
  });
}

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;
PyMethodDef probe_methods[] = {
    {"sleep_value", method_cast(&sleep_value), kArgs, nullptr},
    {"sleep_error", method_cast(&sleep_error), kArgs, nullptr},
    {"sleep_panic", method_cast(&sleep_panic), kArgs, nullptr},
    {"sleep_signature", method_cast(&sleep_signature), kArgs, nullptr},
    {"empty_body", method_cast(&empty_body), kArgs, nullptr},
    {"stats", method_cast(&stats), METH_NOARGS, nullptr},
    {"ecdsa_keygen_result", method_cast(&ecdsa_keygen_result), kArgs, nullptr},
    {"ed25519_keygen_result", method_cast(&ed25519_keygen_result), kArgs, nullptr},
    {"ecdsa_signature", method_cast(&ecdsa_signature), kArgs, nullptr},
    {"init_keygen_result", method_cast(&init_keygen_result), kArgs, nullptr},
    {"raise_karvo", method_cast(&raise_karvo), kArgs, nullptr},
    {"panic_now", method_cast(&panic_now), kArgs, nullptr},
    {"convert", method_cast(&convert), kArgs, nullptr},
    {"classes", method_cast(&classes), METH_NOARGS, nullptr},
    {"runtime_workers", method_cast(&runtime_workers), METH_NOARGS, nullptr},
    {"block_runtime", method_cast(&block_runtime), METH_NOARGS, nullptr},
    {"unblock_runtime", method_cast(&unblock_runtime), METH_NOARGS, nullptr},
    {"skipped", method_cast(&skipped), METH_NOARGS, nullptr},
    {"ecdsa_class", method_cast(&ecdsa_class), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "_lumenar_bridge_probe", "Test hooks of lumenar_wallet_mpc's machinery.", -1,
    probe_methods,         nullptr,                 nullptr,                                          nullptr,
    nullptr,
};

}  // namespace
}  // namespace lumenar::module

PyMODINIT_FUNC PyInit__lumenar_bridge_probe(void) {
  using namespace lumenar::module;
  return guarded([]() -> PyResult<Ref> {
    Ref module = LUMENAR_TRY(checked(PyModule_Create(&probe_def)));
    LUMENAR_TRY(module_runtime());
    LUMENAR_TRY(bridge::register_exit_hook());
    return module;
  });
}
