// Matching call arguments to parameters, and converting Python values.
//
// Every parameter is required and may be given by position or by keyword.
// A conversion failure names its parameter ("argument 'n': ..."), except an
// OverflowError, whose text is fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "module/py_error.hpp"
#include "module/python.hpp"

namespace lumenar::module {

inline constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

namespace detail {
// GIL. Fills `out` (borrowed references) from `args` and `kwargs`; `function`
// names the callable in the texts ("PyMessageHash.__new__").
PyResult<void> match_arguments(std::string_view function, std::span<const char* const> names,
                               PyObject* args, PyObject* kwargs, std::span<PyObject*> out);
}  // namespace detail

// GIL. The arguments of one call, in parameter order, borrowed from the call.
template <std::size_t N>
PyResult<std::array<PyObject*, N>> parse_arguments(std::string_view function,
                                                    const std::array<const char*, N>& names,
                                                    PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, N> out{};
  auto matched = detail::match_arguments(function, names, args, kwargs, out);
  if (!matched) return matched.take_error();
  return out;
}

// GIL. Conversions of one parameter's value; `param` is the parameter's name.
// A str or a subclass, as UTF-8.
PyResult<std::string> extract_str(PyObject* value, std::string_view param);
// A str holding a secret (a key share): copied straight into wiped memory.
PyResult<SecretBytes> extract_secret_str(PyObject* value, std::string_view param);
// Integers (anything with __index__) in range.
PyResult<std::uint8_t> extract_u8(PyObject* value, std::string_view param);
PyResult<std::uint16_t> extract_u16(PyObject* value, std::string_view param);
PyResult<std::uint32_t> extract_u32(PyObject* value, std::string_view param);
// Any sequence but a str (list, tuple, bytes, bytearray, ...) of ints 0..=255,
// of any length. Wiped when dropped: these carry keys and secrets.
PyResult<bool> extract_bool(PyObject* value, std::string_view param);
PyResult<SecretBytes> extract_byte_list(PyObject* value, std::string_view param);
// Any sequence but a str of ints 0..=2^32-1.
PyResult<std::vector<std::uint32_t>> extract_u32_list(PyObject* value, std::string_view param);
// Any sequence but a str of str.
PyResult<std::vector<std::string>> extract_str_list(PyObject* value, std::string_view param);
// A bytes object (or a subclass) only; the span borrows its buffer.
PyResult<std::span<const std::uint8_t>> extract_bytes_object(PyObject* value,
                                                              std::string_view param);

// GIL. "'int' object cannot be converted to 'str'": the text of a wrong type.
std::string cannot_convert(PyObject* value, std::string_view target);

// GIL. Python values from native ones.
PyResult<Ref> make_int_list(std::span<const std::uint8_t> bytes);
PyResult<Ref> make_bytes(std::span<const std::uint8_t> bytes);

}  // namespace lumenar::module
