// The one mechanism every error type of the engine uses.
//
// An error has a display text (what a user reads), a debug form (the
// structural form with variant and field names, written to syslog next to
// the text) and an optional source (the error that caused it). Debug forms
// follow the conventional derived layout: `Unit`, `Tuple(a, b)`,
// `Record { a: 1, b: 2 }`, `[1, 2]`, and a multi-line "pretty" variant of
// the same, indented by four spaces per level.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumenar {

class Error;

// Writes debug forms. Nested values go through `value`, which dispatches to
// `debug_fmt(DebugWriter&, const T&)` found by argument-dependent lookup, to
// an Error's `debug`, or to the built-in forms for integers and texts.
class DebugWriter {
 public:
  explicit DebugWriter(std::string& out, bool pretty = false) : out_(&out), pretty_(pretty) {}

  bool pretty() const noexcept { return pretty_; }
  void raw(std::string_view text) { out_->append(text); }
  // A text as a quoted, escaped literal: "a\"b\n".
  void quoted(std::string_view text);
  // A character as a quoted, escaped literal: 'x'.
  void quoted_char(char32_t c);
  void number(std::uint64_t n);
  void signed_number(std::int64_t n);
  void boolean(bool b) { raw(b ? "true" : "false"); }
  // Bytes as a list of decimal numbers: [1, 2, 255].
  void byte_list(std::span<const std::uint8_t> bytes);

  template <class T>
  void value(const T& v);

  class Tuple;
  class Record;
  class List;
  Tuple tuple(std::string_view name);
  Record record(std::string_view name);
  List list();

 private:
  friend class Tuple;
  friend class Record;
  friend class List;
  // Runs `write` into a nested writer and appends its output, indented in pretty mode.
  template <class F>
  void nested(F&& write);
  void append_indented(std::string_view text);

  std::string* out_;
  bool pretty_;
};

class DebugWriter::Tuple {
 public:
  template <class T>
  Tuple& field(const T& v) {
    open();
    w_->nested([&](DebugWriter& inner) { inner.value(v); });
    return *this;
  }
  void finish();

 private:
  friend class DebugWriter;
  Tuple(DebugWriter& w, std::string_view name) : w_(&w) { w_->raw(name); }
  void open();
  DebugWriter* w_;
  bool any_ = false;
};

class DebugWriter::Record {
 public:
  template <class T>
  Record& field(std::string_view name, const T& v) {
    open();
    w_->nested([&](DebugWriter& inner) {
      inner.raw(name);
      inner.raw(": ");
      inner.value(v);
    });
    return *this;
  }
  void finish();

 private:
  friend class DebugWriter;
  Record(DebugWriter& w, std::string_view name) : w_(&w) { w_->raw(name); }
  void open();
  DebugWriter* w_;
  bool any_ = false;
};

class DebugWriter::List {
 public:
  template <class T>
  List& entry(const T& v) {
    open();
    w_->nested([&](DebugWriter& inner) { inner.value(v); });
    return *this;
  }
  template <class Range>
  List& entries(const Range& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish();

 private:
  friend class DebugWriter;
  explicit List(DebugWriter& w) : w_(&w) { w_->raw("["); }
  void open();
  DebugWriter* w_;
  bool any_ = false;
};

// The interface of every error type.
class Error {
 public:
  virtual ~Error() = default;

  // Appends the display text.
  virtual void display(std::string& out) const = 0;
  // Writes the debug form.
  virtual void debug(DebugWriter& w) const = 0;
  // The error that caused this one, if any.
  virtual const Error* source() const noexcept { return nullptr; }
  // The deprecated name of `source`; always the same answer.
  const Error* cause() const noexcept { return source(); }
  // Deprecated, and the same fixed text for every error type.
  static constexpr std::string_view description() noexcept {
    return "description() is deprecated; use Display";
  }

  std::string to_string() const;
  std::string debug_string(bool pretty = false) const;
};

// An owned error of any type, shareable between threads. Its text, debug
// form and source are those of the error it holds.
class BoxedError {
 public:
  template <class E, class = std::enable_if_t<std::is_base_of_v<Error, std::decay_t<E>>>>
  BoxedError(E&& error)  // NOLINT: boxing is the point
      : inner_(std::make_shared<const std::decay_t<E>>(std::forward<E>(error))) {}

  const Error& get() const noexcept { return *inner_; }
  void display(std::string& out) const { inner_->display(out); }
  void debug(DebugWriter& w) const { inner_->debug(w); }
  const Error* source() const noexcept { return inner_->source(); }
  std::string to_string() const { return inner_->to_string(); }
  std::string debug_string(bool pretty = false) const { return inner_->debug_string(pretty); }

 private:
  std::shared_ptr<const Error> inner_;
};

inline void debug_fmt(DebugWriter& w, const BoxedError& e) { e.debug(w); }
inline void debug_fmt(DebugWriter& w, std::string_view s) { w.quoted(s); }
inline void debug_fmt(DebugWriter& w, const std::string& s) { w.quoted(s); }

template <class T>
void DebugWriter::value(const T& v) {
  if constexpr (std::is_base_of_v<Error, T>) {
    v.debug(*this);
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    number(v);
  } else if constexpr (std::is_integral_v<T>) {
    signed_number(v);
  } else {
    debug_fmt(*this, v);
  }
}

template <class F>
void DebugWriter::nested(F&& write) {
  if (!pretty_) {
    write(*this);
    return;
  }
  std::string inner_text;
  DebugWriter inner(inner_text, true);
  write(inner);
  inner_text.append(",\n");
  append_indented(inner_text);
}

}  // namespace lumenar
