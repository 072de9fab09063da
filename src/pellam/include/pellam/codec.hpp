// Codecs: how each kind of value is sized, written and read.
//
// Every encodable type T has a `Codec<T>` with
//   static std::size_t size(const T&);                          // bytes `write` produces
//   static Result<void, PellamWriteError> write(Writer&, const T&);
//   static Result<T, PellamError> read(Reader&);
//   static constexpr std::size_t heap_size;                     // charged per element
// `heap_size` is what one decoded element occupies in memory; a sequence of
// T charges count * heap_size against the budget of a Limited read.
//
// A record is encoded as its fields in order, nothing between. Name them
// with LUMENAR_PELLAM_RECORD at the end of the struct:
//
//   struct VssShare {
//     crypto::Scalar value;
//     mpc::PartyId id;
//     mpc::NumberOfParties threshold;
//     LUMENAR_PELLAM_RECORD(VssShare, value, id, threshold)
//   };
//
// The fields must be listed in declaration order (the reader builds the
// struct with designated initialisers, which the compiler checks), so fields
// without a default such as PartyId are fine. Where the size charged per
// element must differ from sizeof, add
// `static constexpr std::size_t pellam_heap_size = ...;`. A class that is not
// an aggregate but is default-constructible can use LUMENAR_PELLAM_FIELDS,
// whose reader fills a default value field by field.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "pellam/error.hpp"
#include "pellam/reader.hpp"
#include "pellam/writer.hpp"

namespace lumenar::pellam {

template <class T>
struct Codec;  // specialised for each kind

template <class T>
concept Encodable = requires(const T& v, Writer& w, Reader& r) {
  { Codec<T>::size(v) } -> std::same_as<std::size_t>;
  { Codec<T>::write(w, v) } -> std::same_as<Result<void, PellamWriteError>>;
  { Codec<T>::read(r) } -> std::same_as<Result<T, PellamError>>;
  { Codec<T>::heap_size } -> std::convertible_to<std::size_t>;
};

// ---- Integers ----

template <>
struct Codec<std::uint8_t> {
  static constexpr std::size_t heap_size = 1;
  static std::size_t size(std::uint8_t) { return 1; }
  static Result<void, PellamWriteError> write(Writer& w, std::uint8_t v) {
    w.u8(v);
    return {};
  }
  static Result<std::uint8_t, PellamError> read(Reader& r) { return r.u8(); }
};

template <>
struct Codec<std::uint16_t> {
  static constexpr std::size_t heap_size = 2;
  static std::size_t size(std::uint16_t) { return 2; }
  static Result<void, PellamWriteError> write(Writer& w, std::uint16_t v) {
    w.u16(v);
    return {};
  }
  static Result<std::uint16_t, PellamError> read(Reader& r) { return r.u16(); }
};

template <>
struct Codec<std::uint64_t> {
  static constexpr std::size_t heap_size = 8;
  static std::size_t size(std::uint64_t) { return 8; }
  static Result<void, PellamWriteError> write(Writer& w, std::uint64_t v) {
    w.u64(v);
    return {};
  }
  static Result<std::uint64_t, PellamError> read(Reader& r) { return r.u64(); }
};

// A 16-bit integer that must not be zero (party and client numbers).
inline Result<std::uint16_t, PellamError> read_nonzero_u16(Reader& r) {
  const std::uint16_t v = LUMENAR_TRY(r.u16());
  if (v == 0) return Err(PellamError::custom(kZeroValue));
  return v;
}

// ---- Fixed-size arrays ----

// N bytes, no length: tags, seeds, chain codes, digests.
template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
  static constexpr std::size_t heap_size = N;
  static std::size_t size(const std::array<std::uint8_t, N>&) { return N; }
  static Result<void, PellamWriteError> write(Writer& w, const std::array<std::uint8_t, N>& v) {
    w.bytes(v);
    return {};
  }
  static Result<std::array<std::uint8_t, N>, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.template fixed<N>());
    std::array<std::uint8_t, N> out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
};

// Secret N bytes (seeds, keys), wiped when dropped.
template <std::size_t N>
struct Codec<SecretArray<N>> {
  static constexpr std::size_t heap_size = N;
  static std::size_t size(const SecretArray<N>&) { return N; }
  static Result<void, PellamWriteError> write(Writer& w, const SecretArray<N>& v) {
    w.bytes(v.span());
    return {};
  }
  static Result<SecretArray<N>, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.template fixed<N>());
    return SecretArray<N>(bytes);
  }
};

// N values one after the other, no count.
template <class T, std::size_t N>
  requires(!std::same_as<T, std::uint8_t>)
struct Codec<std::array<T, N>> {
  static constexpr std::size_t heap_size = sizeof(std::array<T, N>);
  static std::size_t size(const std::array<T, N>& v) {
    std::size_t n = 0;
    for (const auto& e : v) n += Codec<T>::size(e);
    return n;
  }
  static Result<void, PellamWriteError> write(Writer& w, const std::array<T, N>& v) {
    for (const auto& e : v) LUMENAR_TRY(Codec<T>::write(w, e));
    return {};
  }
  static Result<std::array<T, N>, PellamError> read(Reader& r) { return read_all(r, std::make_index_sequence<N>{}); }

 private:
  template <std::size_t... I>
  static Result<std::array<T, N>, PellamError> read_all(Reader& r, std::index_sequence<I...>) {
    std::array<std::optional<T>, N> parts;
    for (auto& p : parts) {
      auto e = Codec<T>::read(r);
      if (!e.ok()) return std::move(e).take_error();
      p.emplace(std::move(e).value());
    }
    return std::array<T, N>{std::move(*parts[I])...};
  }
};

// ---- Byte strings and texts ----

template <>
struct Codec<std::vector<std::uint8_t>> {
  static constexpr std::size_t heap_size = sizeof(std::vector<std::uint8_t>);
  static std::size_t size(const std::vector<std::uint8_t>& v) { return compact_size(v.size()) + v.size(); }
  static Result<void, PellamWriteError> write(Writer& w, const std::vector<std::uint8_t>& v) {
    return w.byte_string(v);
  }
  static Result<std::vector<std::uint8_t>, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.byte_string());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
};

template <>
struct Codec<SecretBytes> {
  static constexpr std::size_t heap_size = sizeof(SecretBytes);
  static std::size_t size(const SecretBytes& v) { return compact_size(v.size()) + v.size(); }
  static Result<void, PellamWriteError> write(Writer& w, const SecretBytes& v) { return w.byte_string(v); }
  static Result<SecretBytes, PellamError> read(Reader& r) {
    const auto bytes = LUMENAR_TRY(r.byte_string());
    return SecretBytes(bytes.begin(), bytes.end());
  }
};

template <>
struct Codec<std::string> {
  static constexpr std::size_t heap_size = sizeof(std::string);
  static std::size_t size(const std::string& v) { return compact_size(v.size()) + v.size(); }
  static Result<void, PellamWriteError> write(Writer& w, const std::string& v) { return w.text(v); }
  static Result<std::string, PellamError> read(Reader& r) {
    const auto text = LUMENAR_TRY(r.text());
    return std::string(text);
  }
};

// ---- Sequences ----

// Compact count, then the elements. A Limited read charges the whole count
// before the first element; storage grows element by element, so an announced
// count never reserves memory by itself.
template <class T>
  requires(!std::same_as<T, std::uint8_t>)
struct Codec<std::vector<T>> {
  // An element that takes no bytes would let a 5-byte count loop 2^32 times.
  static_assert(!std::is_empty_v<T>, "sequence elements must take at least one byte");
  static constexpr std::size_t heap_size = sizeof(std::vector<T>);
  static std::size_t size(const std::vector<T>& v) {
    std::size_t n = compact_size(v.size());
    for (const auto& e : v) n += Codec<T>::size(e);
    return n;
  }
  static Result<void, PellamWriteError> write(Writer& w, const std::vector<T>& v) {
    LUMENAR_TRY(w.compact(v.size()));
    for (const auto& e : v) LUMENAR_TRY(Codec<T>::write(w, e));
    return {};
  }
  static Result<std::vector<T>, PellamError> read(Reader& r) {
    const std::uint32_t count = LUMENAR_TRY(r.compact());
    LUMENAR_TRY(r.charge(count, Codec<T>::heap_size));
    std::vector<T> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto e = Codec<T>::read(r);
      if (!e.ok()) return std::move(e).take_error();
      out.push_back(std::move(e).value());
    }
    return out;
  }
};

// ---- Maps ----

// Reads the entries of a keyed map: compact count, then key and value per
// entry. A key below its predecessor fails ("Collection is not sorted"); an
// equal key is handed to `insert` again, which replaces the earlier value.
// Maps are not charged against the budget; every entry takes input bytes.
template <class K, class V, class Insert>
Result<void, PellamError> read_map_entries(Reader& r, Insert&& insert) {
  const std::uint32_t count = LUMENAR_TRY(r.compact());
  std::optional<K> previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    K key = LUMENAR_TRY(Codec<K>::read(r));
    V value = LUMENAR_TRY(Codec<V>::read(r));
    if (previous && key < *previous) return Err(PellamError::custom(kNotSorted));
    previous = key;
    insert(std::move(key), std::move(value));
  }
  return {};
}

// A map written in ascending key order.
template <class K, class V>
struct Codec<std::map<K, V>> {
  static constexpr std::size_t heap_size = sizeof(std::map<K, V>);
  static std::size_t size(const std::map<K, V>& m) {
    std::size_t n = compact_size(m.size());
    for (const auto& [k, v] : m) n += Codec<K>::size(k) + Codec<V>::size(v);
    return n;
  }
  static Result<void, PellamWriteError> write(Writer& w, const std::map<K, V>& m) {
    LUMENAR_TRY(w.compact(m.size()));
    for (const auto& [k, v] : m) {
      LUMENAR_TRY(Codec<K>::write(w, k));
      LUMENAR_TRY(Codec<V>::write(w, v));
    }
    return {};
  }
  static Result<std::map<K, V>, PellamError> read(Reader& r) {
    std::map<K, V> out;
    LUMENAR_TRY((read_map_entries<K, V>(r, [&](K&& k, V&& v) { out.insert_or_assign(std::move(k), std::move(v)); })));
    return out;
  }
};

// ---- Options ----

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::size_t heap_size = sizeof(std::optional<T>);
  static std::size_t size(const std::optional<T>& v) { return 1 + (v ? Codec<T>::size(*v) : 0); }
  static Result<void, PellamWriteError> write(Writer& w, const std::optional<T>& v) {
    w.option_tag(v.has_value());
    if (v) return Codec<T>::write(w, *v);
    return {};
  }
  static Result<std::optional<T>, PellamError> read(Reader& r) {
    const bool present = LUMENAR_TRY(r.option_tag());
    if (!present) return std::optional<T>();
    auto v = Codec<T>::read(r);
    if (!v.ok()) return std::move(v).take_error();
    return std::optional<T>(std::move(v).value());
  }
};

// ---- Records: pairs, tuples and structs with declared fields ----

namespace detail {

template <class Tuple, std::size_t... I>
std::size_t fields_size(const Tuple& t, std::index_sequence<I...>) {
  return (std::size_t{0} + ... +
          Codec<std::remove_cvref_t<std::tuple_element_t<I, Tuple>>>::size(std::get<I>(t)));
}

template <class Tuple, std::size_t... I>
Result<void, PellamWriteError> write_fields(Writer& w, const Tuple& t, std::index_sequence<I...>) {
  std::optional<PellamWriteError> failure;
  // Left to right, stopping at the first failure.
  (void)((failure = [&]() -> std::optional<PellamWriteError> {
            auto r = Codec<std::remove_cvref_t<std::tuple_element_t<I, Tuple>>>::write(w, std::get<I>(t));
            if (r.ok()) return std::nullopt;
            return std::move(r).error();
          }(),
          !failure.has_value()) &&
         ...);
  if (failure) return Err(std::move(*failure));
  return {};
}

// Reads the fields of `refs` (a tuple of references) in order into place.
template <class Refs, std::size_t... I>
Result<void, PellamError> read_fields_into(Reader& r, Refs& refs, std::index_sequence<I...>) {
  std::optional<PellamError> failure;
  (void)((failure = [&]() -> std::optional<PellamError> {
            using Field = std::remove_cvref_t<std::tuple_element_t<I, Refs>>;
            auto v = Codec<Field>::read(r);
            if (!v.ok()) return std::move(v).error();
            std::get<I>(refs) = std::move(v).value();
            return std::nullopt;
          }(),
          !failure.has_value()) &&
         ...);
  if (failure) return Err(std::move(*failure));
  return {};
}

// Reads the types Ts in order, then builds Out from them.
template <class Out, class... Ts, std::size_t... I>
Result<Out, PellamError> read_values(Reader& r, std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> parts;
  std::optional<PellamError> failure;
  (void)((failure = [&]() -> std::optional<PellamError> {
            auto v = Codec<Ts>::read(r);
            if (!v.ok()) return std::move(v).error();
            std::get<I>(parts).emplace(std::move(v).value());
            return std::nullopt;
          }(),
          !failure.has_value()) &&
         ...);
  if (failure) return Err(std::move(*failure));
  return Out(std::move(*std::get<I>(parts))...);
}

}  // namespace detail

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::size_t heap_size = sizeof(std::pair<A, B>);
  static std::size_t size(const std::pair<A, B>& v) { return Codec<A>::size(v.first) + Codec<B>::size(v.second); }
  static Result<void, PellamWriteError> write(Writer& w, const std::pair<A, B>& v) {
    LUMENAR_TRY(Codec<A>::write(w, v.first));
    return Codec<B>::write(w, v.second);
  }
  static Result<std::pair<A, B>, PellamError> read(Reader& r) {
    return detail::read_values<std::pair<A, B>, A, B>(r, std::index_sequence<0, 1>{});
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static constexpr std::size_t heap_size = sizeof(std::tuple<Ts...>);
  static std::size_t size(const std::tuple<Ts...>& v) {
    return detail::fields_size(v, std::index_sequence_for<Ts...>{});
  }
  static Result<void, PellamWriteError> write(Writer& w, const std::tuple<Ts...>& v) {
    return detail::write_fields(w, v, std::index_sequence_for<Ts...>{});
  }
  static Result<std::tuple<Ts...>, PellamError> read(Reader& r) {
    return detail::read_values<std::tuple<Ts...>, Ts...>(r, std::index_sequence_for<Ts...>{});
  }
};

// Declares the encoded fields of a default-constructible record, in order.
#define LUMENAR_PELLAM_FIELDS(...)                                  \
  auto pellam_fields() noexcept { return std::tie(__VA_ARGS__); }   \
  auto pellam_fields() const noexcept { return std::tie(__VA_ARGS__); }

// Applies m to each of up to 24 arguments.
#define LUMENAR_PP_FE_1(m, x) m(x)
#define LUMENAR_PP_FE_2(m, x, ...) m(x) LUMENAR_PP_FE_1(m, __VA_ARGS__)
#define LUMENAR_PP_FE_3(m, x, ...) m(x) LUMENAR_PP_FE_2(m, __VA_ARGS__)
#define LUMENAR_PP_FE_4(m, x, ...) m(x) LUMENAR_PP_FE_3(m, __VA_ARGS__)
#define LUMENAR_PP_FE_5(m, x, ...) m(x) LUMENAR_PP_FE_4(m, __VA_ARGS__)
#define LUMENAR_PP_FE_6(m, x, ...) m(x) LUMENAR_PP_FE_5(m, __VA_ARGS__)
#define LUMENAR_PP_FE_7(m, x, ...) m(x) LUMENAR_PP_FE_6(m, __VA_ARGS__)
#define LUMENAR_PP_FE_8(m, x, ...) m(x) LUMENAR_PP_FE_7(m, __VA_ARGS__)
#define LUMENAR_PP_FE_9(m, x, ...) m(x) LUMENAR_PP_FE_8(m, __VA_ARGS__)
#define LUMENAR_PP_FE_10(m, x, ...) m(x) LUMENAR_PP_FE_9(m, __VA_ARGS__)
#define LUMENAR_PP_FE_11(m, x, ...) m(x) LUMENAR_PP_FE_10(m, __VA_ARGS__)
#define LUMENAR_PP_FE_12(m, x, ...) m(x) LUMENAR_PP_FE_11(m, __VA_ARGS__)
#define LUMENAR_PP_FE_13(m, x, ...) m(x) LUMENAR_PP_FE_12(m, __VA_ARGS__)
#define LUMENAR_PP_FE_14(m, x, ...) m(x) LUMENAR_PP_FE_13(m, __VA_ARGS__)
#define LUMENAR_PP_FE_15(m, x, ...) m(x) LUMENAR_PP_FE_14(m, __VA_ARGS__)
#define LUMENAR_PP_FE_16(m, x, ...) m(x) LUMENAR_PP_FE_15(m, __VA_ARGS__)
#define LUMENAR_PP_FE_17(m, x, ...) m(x) LUMENAR_PP_FE_16(m, __VA_ARGS__)
#define LUMENAR_PP_FE_18(m, x, ...) m(x) LUMENAR_PP_FE_17(m, __VA_ARGS__)
#define LUMENAR_PP_FE_19(m, x, ...) m(x) LUMENAR_PP_FE_18(m, __VA_ARGS__)
#define LUMENAR_PP_FE_20(m, x, ...) m(x) LUMENAR_PP_FE_19(m, __VA_ARGS__)
#define LUMENAR_PP_FE_21(m, x, ...) m(x) LUMENAR_PP_FE_20(m, __VA_ARGS__)
#define LUMENAR_PP_FE_22(m, x, ...) m(x) LUMENAR_PP_FE_21(m, __VA_ARGS__)
#define LUMENAR_PP_FE_23(m, x, ...) m(x) LUMENAR_PP_FE_22(m, __VA_ARGS__)
#define LUMENAR_PP_FE_24(m, x, ...) m(x) LUMENAR_PP_FE_23(m, __VA_ARGS__)
#define LUMENAR_PP_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                           _17, _18, _19, _20, _21, _22, _23, _24, NAME, ...)                     \
  NAME
#define LUMENAR_PP_FOR_EACH(m, ...)                                                               \
  LUMENAR_PP_FE_PICK(__VA_ARGS__, LUMENAR_PP_FE_24, LUMENAR_PP_FE_23, LUMENAR_PP_FE_22,           \
                     LUMENAR_PP_FE_21, LUMENAR_PP_FE_20, LUMENAR_PP_FE_19, LUMENAR_PP_FE_18,      \
                     LUMENAR_PP_FE_17, LUMENAR_PP_FE_16, LUMENAR_PP_FE_15, LUMENAR_PP_FE_14,      \
                     LUMENAR_PP_FE_13, LUMENAR_PP_FE_12, LUMENAR_PP_FE_11, LUMENAR_PP_FE_10,      \
                     LUMENAR_PP_FE_9, LUMENAR_PP_FE_8, LUMENAR_PP_FE_7, LUMENAR_PP_FE_6,          \
                     LUMENAR_PP_FE_5, LUMENAR_PP_FE_4, LUMENAR_PP_FE_3, LUMENAR_PP_FE_2,          \
                     LUMENAR_PP_FE_1)(m, __VA_ARGS__)

#define LUMENAR_PELLAM_READ_FIELD_(f)                                                      \
  auto pellam_field_##f = LUMENAR_TRY(                                                     \
      (::lumenar::pellam::Codec<std::remove_cvref_t<decltype(pellam_record_type_::f)>>::read( \
          pellam_reader_)));
#define LUMENAR_PELLAM_INIT_FIELD_(f) .f = std::move(pellam_field_##f),

// Declares the encoded fields of an aggregate `Type`, in declaration order
// (1 to 24 of them), and reads it by building it from its decoded fields.
#define LUMENAR_PELLAM_RECORD(Type, ...)                                                    \
  LUMENAR_PELLAM_FIELDS(__VA_ARGS__)                                                        \
  static ::lumenar::Result<Type, ::lumenar::pellam::PellamError> pellam_read(               \
      ::lumenar::pellam::Reader& pellam_reader_) {                                          \
    using pellam_record_type_ = Type;                                                       \
    LUMENAR_PP_FOR_EACH(LUMENAR_PELLAM_READ_FIELD_, __VA_ARGS__)                            \
    return Type{LUMENAR_PP_FOR_EACH(LUMENAR_PELLAM_INIT_FIELD_, __VA_ARGS__)};              \
  }

template <class T>
concept Record = requires(T& t, const T& c) {
  t.pellam_fields();
  c.pellam_fields();
} && (std::default_initializable<T> || requires(Reader& r) {
  { T::pellam_read(r) } -> std::same_as<Result<T, PellamError>>;
});

template <Record T>
struct Codec<T> {
  static constexpr std::size_t heap_size = [] {
    if constexpr (requires { T::pellam_heap_size; }) return std::size_t{T::pellam_heap_size};
    else return sizeof(T);
  }();
  static std::size_t size(const T& v) {
    const auto refs = v.pellam_fields();
    return detail::fields_size(refs, std::make_index_sequence<std::tuple_size_v<decltype(refs)>>{});
  }
  static Result<void, PellamWriteError> write(Writer& w, const T& v) {
    const auto refs = v.pellam_fields();
    return detail::write_fields(w, refs, std::make_index_sequence<std::tuple_size_v<decltype(refs)>>{});
  }
  static Result<T, PellamError> read(Reader& r) {
    if constexpr (requires { T::pellam_read(r); }) {
      return T::pellam_read(r);
    } else {
      return read_into_default(r);
    }
  }

 private:
  static Result<T, PellamError> read_into_default(Reader& r) {
    T out{};
    auto refs = out.pellam_fields();
    LUMENAR_TRY(detail::read_fields_into(r, refs, std::make_index_sequence<std::tuple_size_v<decltype(refs)>>{}));
    return out;
  }
};

// ---- Enumerations ----

// A variant with no fields.
template <>
struct Codec<std::monostate> {
  static constexpr std::size_t heap_size = 1;
  static std::size_t size(std::monostate) { return 0; }
  static Result<void, PellamWriteError> write(Writer&, std::monostate) { return {}; }
  static Result<std::monostate, PellamError> read(Reader&) { return std::monostate{}; }
};

// g++ 12 at -O1 takes the move of a freshly built variant for a read of an
// inactive alternative (-Wmaybe-uninitialized); the index decides what is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The alternative's index as a compact integer, then its fields. Alternatives
// are numbered in the order of the variant's types.
template <class... Ts>
struct Codec<std::variant<Ts...>> {
  using V = std::variant<Ts...>;
  static constexpr std::size_t heap_size = sizeof(V);
  static std::size_t size(const V& v) {
    return compact_size(v.index()) +
           std::visit([](const auto& a) { return Codec<std::remove_cvref_t<decltype(a)>>::size(a); }, v);
  }
  static Result<void, PellamWriteError> write(Writer& w, const V& v) {
    LUMENAR_TRY(w.discriminant(v.index()));
    return std::visit([&](const auto& a) { return Codec<std::remove_cvref_t<decltype(a)>>::write(w, a); }, v);
  }
  static Result<V, PellamError> read(Reader& r) {
    const std::uint32_t index = LUMENAR_TRY(r.discriminant(sizeof...(Ts)));
    return read_as(r, index, std::index_sequence_for<Ts...>{});
  }

 private:
  template <std::size_t I>
  static Result<V, PellamError> read_alternative(Reader& r) {
    using A = std::variant_alternative_t<I, V>;
    auto a = Codec<A>::read(r);
    if (!a.ok()) return std::move(a).take_error();
    return V(std::in_place_index<I>, std::move(a).value());
  }
  template <std::size_t... I>
  static Result<V, PellamError> read_as(Reader& r, std::uint32_t index, std::index_sequence<I...>) {
    using Fn = Result<V, PellamError> (*)(Reader&);
    static constexpr Fn table[] = {&read_alternative<I>...};
    return table[index](r);
  }
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace lumenar::pellam
