// Error enumerations described by a table.
//
// Most error types of the protocol layers are closed sets of variants, each
// with a fixed text, the derived debug layout and a fixed source rule. An
// enumeration here is three things:
//
//   - a `Kind` (the variants, in declaration order),
//   - a `Payload`, a std::variant whose alternative I is what variant I holds:
//     `NoPayload`, one value, or a std::tuple of values (its "parts"),
//   - a table of `VariantInfo` rows: debug name, text, source rule and, for a
//     variant with named fields, the field names.
//
// `EnumError` turns these into display, debug and source. Texts put each
// part's display text at the next "{}". The tables live in the .cpp files,
// each checked against its payload at compile time:
//
//   struct FooSpec {                                        // header
//     enum class Kind : std::uint8_t { Io, Empty };
//     using Payload = std::variant<BoxedError, NoPayload>;
//     static const std::span<const VariantInfo> variants;
//   };
//   class FooError final : public EnumError<FooError, FooSpec> {
//    public:
//     using EnumError::EnumError;
//     using enum FooSpec::Kind;  // names the enum itself: clang 14 refuses an alias
//   };
//   FooError::make<FooError::Io>(boxed);   FooError(FooError::Empty);
//
//   constexpr VariantInfo kFooRows[] = {                    // .cpp
//       {"Io", "I/O failed: `{}`", SourceRule::Payload},
//       {"Empty", "Nothing there"},
//   };
//   static_assert(valid_error_table<FooSpec::Payload>(kFooRows));
//   const std::span<const VariantInfo> FooSpec::variants = kFooRows;
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "base/fatal.hpp"

namespace lumenar {

// What a variant reports as its source.
enum class SourceRule : std::uint8_t {
  None,           // nothing
  Payload,        // the payload error itself (for a BoxedError, the error it holds)
  PayloadSource,  // the payload's own source: the variant is invisible in the chain
};

struct VariantInfo {
  std::string_view name;
  std::string_view text;
  SourceRule source = SourceRule::None;
  // Names of the parts of a variant with named fields; empty for a tuple variant.
  std::array<std::string_view, 2> fields{};
};

// The payload of a unit variant.
struct NoPayload {
  friend bool operator==(NoPayload, NoPayload) noexcept { return true; }
};

// A fixed-size byte string shown as its elements in decimal, in both forms: [2, 1, 1].
template <std::size_t N>
struct ByteArray {
  std::array<std::uint8_t, N> bytes{};
  friend bool operator==(const ByteArray&, const ByteArray&) = default;
};
template <std::size_t N>
void debug_fmt(DebugWriter& w, const ByteArray<N>& b) {
  w.byte_list(b.bytes);
}
template <std::size_t N>
void display_fmt(std::string& out, const ByteArray<N>& b) {
  DebugWriter w(out);
  w.byte_list(b.bytes);
}

// An empty value: its debug form is "()".
struct EmptyValue {
  friend bool operator==(EmptyValue, EmptyValue) noexcept { return true; }
};
inline void debug_fmt(DebugWriter& w, EmptyValue) { w.raw("()"); }

namespace error_enum_detail {

template <class T>
struct IsTuple : std::false_type {};
template <class... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};

template <class T>
inline constexpr bool kErrorLike = std::is_base_of_v<Error, T> || std::is_same_v<T, BoxedError>;

// The parts of one alternative as a tuple of references.
template <class T>
auto parts(const T& alt) {
  if constexpr (std::is_same_v<T, NoPayload>) {
    return std::tuple<>{};
  } else if constexpr (IsTuple<T>::value) {
    return std::apply([](const auto&... p) { return std::tie(p...); }, alt);
  } else {
    return std::tie(alt);
  }
}

template <class T>
constexpr std::size_t part_count() {
  if constexpr (std::is_same_v<T, NoPayload>) return 0;
  else if constexpr (IsTuple<T>::value) return std::tuple_size_v<T>;
  else return 1;
}

// A part that a "{}" can show.
template <class T>
concept HasText = kErrorLike<T> || std::is_integral_v<T> ||
                  requires(const T& v) { { v.to_string() } -> std::convertible_to<std::string>; } ||
                  requires(const T& v, std::string& out) { display_fmt(out, v); };

template <class T>
void display_part(std::string& out, const T& v) {
  if constexpr (kErrorLike<T>) {
    v.display(out);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (requires { { v.to_string() } -> std::convertible_to<std::string>; }) {
    out += v.to_string();
  } else if constexpr (HasText<T>) {
    display_fmt(out, v);
  } else {
    // valid_error_table rules this out.
    fatal("A part without a text is shown. Bug!");
  }
}

// Which parts of an alternative have a text, in order.
template <class Alt>
constexpr auto parts_with_text() {
  using P = decltype(parts(std::declval<const Alt&>()));
  return []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<bool, sizeof...(K)>{HasText<std::remove_cvref_t<std::tuple_element_t<K, P>>>...};
  }(std::make_index_sequence<std::tuple_size_v<P>>{});
}

// Writes `text` with the parts' texts at its "{}" marks, in order.
template <class Tuple>
void write_text(std::string& out, std::string_view text, const Tuple& ps) {
  std::size_t next = 0;
  while (true) {
    const std::size_t at = text.find("{}");
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    std::apply(
        [&](const auto&... p) {
          std::size_t k = 0;
          ((k++ == next ? display_part(out, p) : void()), ...);
        },
        ps);
    ++next;
    text.remove_prefix(at + 2);
  }
  out.append(text);
}

constexpr std::size_t count_marks(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

template <class Payload, std::size_t I>
constexpr bool valid_row(const VariantInfo& row) {
  using Alt = std::variant_alternative_t<I, Payload>;
  constexpr std::size_t n = part_count<Alt>();
  std::size_t named = 0;
  for (std::size_t i = 0; i < row.fields.size(); ++i) named += row.fields[i].empty() ? 0 : 1;
  if (row.name.empty()) return false;
  const std::size_t marks = count_marks(row.text);
  if (marks > n) return false;
  constexpr auto shown = parts_with_text<Alt>();
  for (std::size_t k = 0; k < marks; ++k) {
    if (!shown[k]) return false;
  }
  if (named != 0 && (named != n || row.fields[0].empty())) return false;
  if (row.source != SourceRule::None) {
    if constexpr (n != 1) {
      return false;
    } else {
      using Part = std::remove_cvref_t<std::tuple_element_t<0, decltype(parts(std::declval<const Alt&>()))>>;
      if (!kErrorLike<Part>) return false;
    }
  }
  return true;
}

}  // namespace error_enum_detail

// Checks a table against its payload: one row per alternative, no more "{}"
// than parts and each shown part with a text, a name for every part or none,
// sources only from one error part.
template <class Payload>
consteval bool valid_error_table(std::span<const VariantInfo> rows) {
  constexpr std::size_t n = std::variant_size_v<Payload>;
  if (rows.size() != n) return false;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (error_enum_detail::valid_row<Payload, I>(rows[I]) && ...);
  }(std::make_index_sequence<n>{});
}

template <class Derived, class Spec>
class EnumError : public Error {
 public:
  using Kind = typename Spec::Kind;
  using Payload = typename Spec::Payload;

  // The variant `K` with its payload built from `args`.
  template <Kind K, class... A>
  static Derived make(A&&... args) {
    return Derived(Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<A>(args)...));
  }

  // A unit variant, checked at compile time: FooError(FooError::Empty).
  class UnitVariant {
   public:
    consteval UnitVariant(Kind kind) : kind_(kind) {  // NOLINT: the point is the conversion
      if (!is_unit(kind)) throw "this variant carries a payload: use make<K>(...)";
    }
    Kind kind() const noexcept { return kind_; }

   private:
    Kind kind_;
  };
  EnumError(UnitVariant unit) : payload_(unit_payload(static_cast<std::size_t>(unit.kind()))) {}  // NOLINT
  explicit EnumError(Payload payload) : payload_(std::move(payload)) {}

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const noexcept { return payload_; }
  // The payload of variant `K`, or null when another variant is held.
  template <Kind K>
  const auto* get() const noexcept {
    return std::get_if<static_cast<std::size_t>(K)>(&payload_);
  }

  void display(std::string& out) const override {
    visit([&](const VariantInfo& row, const auto& alt) {
      error_enum_detail::write_text(out, row.text, error_enum_detail::parts(alt));
    });
  }

  void debug(DebugWriter& w) const override {
    visit([&](const VariantInfo& row, const auto& alt) {
      auto ps = error_enum_detail::parts(alt);
      if constexpr (std::tuple_size_v<decltype(ps)> == 0) {
        w.raw(row.name);
      } else if (row.fields[0].empty()) {
        auto t = w.tuple(row.name);
        std::apply([&](const auto&... p) { (t.field(p), ...); }, ps);
        t.finish();
      } else {
        auto r = w.record(row.name);
        std::apply(
            [&](const auto&... p) {
              std::size_t k = 0;
              (r.field(row.fields[k++], p), ...);
            },
            ps);
        r.finish();
      }
    });
  }

  const Error* source() const noexcept override {
    const Error* out = nullptr;
    visit([&](const VariantInfo& row, const auto& alt) {
      auto ps = error_enum_detail::parts(alt);
      if constexpr (std::tuple_size_v<decltype(ps)> == 1) {
        const auto& part = std::get<0>(ps);
        using Part = std::remove_cvref_t<decltype(part)>;
        if constexpr (error_enum_detail::kErrorLike<Part>) {
          if (row.source == SourceRule::Payload) {
            if constexpr (std::is_same_v<Part, BoxedError>) out = &part.get();
            else out = &part;
          } else if (row.source == SourceRule::PayloadSource) {
            out = part.source();
          }
        }
      }
    });
    return out;
  }

 private:
  static constexpr std::size_t kCount = std::variant_size_v<Payload>;

  static constexpr bool is_unit(Kind kind) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((static_cast<std::size_t>(kind) == I &&
               std::is_same_v<std::variant_alternative_t<I, Payload>, NoPayload>) ||
              ...);
    }(std::make_index_sequence<kCount>{});
  }

  static Payload unit_payload(std::size_t index) {
    std::optional<Payload> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? emplace_unit<I>(out) : void()), ...);
    }(std::make_index_sequence<kCount>{});
    if (!out) fatal("Unit variant without a unit payload. Bug!");
    return std::move(*out);
  }
  template <std::size_t I>
  static void emplace_unit(std::optional<Payload>& out) {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Payload>, NoPayload>) {
      out.emplace(std::in_place_index<I>);
    }
  }

  // Calls f(row, alternative) for the held variant.
  template <class F>
  void visit(F&& f) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((payload_.index() == I ? f(Spec::variants[I], std::get<I>(payload_)) : void()), ...);
    }(std::make_index_sequence<kCount>{});
  }

  Payload payload_;
};

}  // namespace lumenar
