// The compact binary encoding of messages, hash inputs and stored shares.
//
//   auto bytes = LUMENAR_TRY(pellam::encode(message));
//   auto message = LUMENAR_TRY(pellam::decode_message<Message>(bytes));
//
// Everything a peer sends is decoded with decode_message (4 MiB heap budget);
// stored shares and relay frames with decode(..., Budget::Unlimited).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "pellam/codec.hpp"
#include "pellam/error.hpp"
#include "pellam/reader.hpp"
#include "pellam/writer.hpp"

namespace lumenar::pellam {

// The number of bytes `encode` produces for `value`, computed without writing.
template <Encodable T>
std::size_t encoded_size(const T& value) {
  return Codec<T>::size(value);
}

namespace detail {
// Grows `out` once for `extra` more bytes, keeping amortised growth for
// buffers that are appended to repeatedly.
template <class Buffer>
void reserve_more(Buffer& out, std::size_t extra) {
  const std::size_t need = out.size() + extra;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
}
}  // namespace detail

// Appends the encoding of `value` to `out`. On failure `out` may hold part of it.
template <Encodable T>
Result<void, PellamWriteError> encode_into(std::vector<std::uint8_t>& out, const T& value) {
  detail::reserve_more(out, Codec<T>::size(value));
  Writer w(out);
  return Codec<T>::write(w, value);
}

template <Encodable T>
Result<void, PellamWriteError> encode_into(SecretBytes& out, const T& value) {
  detail::reserve_more(out, Codec<T>::size(value));
  Writer w(out);
  return Codec<T>::write(w, value);
}

// Feeds the encoding of `value` into a running hash, the same bytes in the
// same order as a buffer would receive them.
template <Encodable T>
Result<void, PellamWriteError> encode_into(crypto::Blake3& hash, const T& value) {
  Writer w(hash);
  return Codec<T>::write(w, value);
}

template <Encodable T>
Result<std::vector<std::uint8_t>, PellamWriteError> encode(const T& value) {
  std::vector<std::uint8_t> out;
  out.reserve(Codec<T>::size(value));
  Writer w(out);
  LUMENAR_TRY(Codec<T>::write(w, value));
  return out;
}

// For records that hold secrets: the buffer is wiped when dropped.
template <Encodable T>
Result<SecretBytes, PellamWriteError> encode_secret(const T& value) {
  SecretBytes out;
  out.reserve(Codec<T>::size(value));
  Writer w(out);
  LUMENAR_TRY(Codec<T>::write(w, value));
  return out;
}

// Reads one T from the front of `input`; bytes after it are ignored. Each
// call starts at the first byte with nothing charged against the budget.
template <Encodable T>
Result<T, PellamError> decode(std::span<const std::uint8_t> input, Budget budget) {
  Reader r(input, budget);
  return Codec<T>::read(r);
}

// A protocol message from a peer: read with the heap budget.
template <Encodable T>
Result<T, PellamError> decode_message(std::span<const std::uint8_t> input) {
  return decode<T>(input, Budget::Limited);
}

}  // namespace lumenar::pellam
