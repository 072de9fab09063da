/*
 * Turns the arguments of a Python call into C++ values and builds Python results from bytes.
 * `detail::match_arguments` binds the positional tuple and the keyword dict to a fixed list of
 * parameter names, with TypeError texts worded like CPython's. The `extract_*` functions then
 * convert each bound object; conversion failures carry the parameter's name through
 * `for_argument`, and Python errors already set by the C API are taken over with `PyError::fetch`.
 * The list extractors share `for_each_item` for iteration and `known_length` for a reserve hint.
 * `make_int_list` and `make_bytes` go the other way and return new references held in `Ref`.
 */
#include "module/args.hpp"

#include <limits>

namespace lumenar::module {
namespace {

// Appends "s" for every count but 1, as in "2 positional arguments".
std::string plural(std::size_t n, std::string_view word) {
  std::string out = std::to_string(n);
  out += ' ';
  out.append(word);
  if (n != 1) out += 's';
  return out;
}

// 'a', 'a' and 'b', 'a', 'b', and 'c': as CPython lists missing arguments.
std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "and ";
    out += '\'';
    out.append(names[i]);
    out += '\'';
  }
  return out;
}

Err<PyError> type_error(std::string text) { return raise(ExcKind::Type, std::move(text)); }

// The text names the Python type and the target, e.g. 'float' object cannot be converted to 'str'.
Err<PyError> conversion_error(PyObject* value, std::string_view target, std::string_view param) {
  return Err(PyError::lazy(ExcKind::Type, cannot_convert(value, target)).for_argument(param));
}

// Takes over the Python error that the C API call has just set, tagged with the parameter name.
Err<PyError> fetched_for(std::string_view param) { return Err(PyError::fetch().for_argument(param)); }

template <class T>
PyResult<T> extract_unsigned(PyObject* value, std::string_view param) {
  // PyNumber_Index accepts int and any object with __index__, so a float fails here with Python's
  // own TypeError.
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) return fetched_for(param);
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is also a real value, so only a set Python error marks a failure.
  if (n == -1 && PyErr_Occurred() != nullptr) return fetched_for(param);
  // A negative value, one past long long, or one above T's maximum all give OverflowError; for
  // uint8, 256 and -1 both fail.
  if (overflow != 0 || n < 0 || static_cast<unsigned long long>(n) > std::numeric_limits<T>::max()) {
    return raise(ExcKind::Overflow, kOutOfRange);
  }
  return static_cast<T>(n);
}

// Calls push(item) for every item of a sequence other than a str.
template <class Push>
PyResult<void> for_each_item(PyObject* value, std::string_view param, Push&& push) {
  // str is a sequence too, so it is refused explicitly rather than split into characters.
  if (PyUnicode_Check(value)) return Err(PyError::lazy(ExcKind::Type, "Can't extract `str` to `Vec`").for_argument(param));
  if (!PySequence_Check(value)) return conversion_error(value, "Sequence", param);
  Ref iterator = Ref::steal(PyObject_GetIter(value));
  if (!iterator) return fetched_for(param);
  while (true) {
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    // PyIter_Next returns null both at the end and on error; the check after the loop tells the
    // two apart.
    if (!item) break;
    PyResult<void> pushed = push(item.get());
    // The first failing item stops the iteration and its error is returned as is.
    if (!pushed) return pushed;
  }
  if (PyErr_Occurred() != nullptr) return fetched_for(param);
  return {};
}

// A capacity hint only where the length is the real number of items.
std::size_t known_length(PyObject* value) {
  // Only list and tuple report their true length; other sequences get no hint, and a failed size
  // query is cleared to 0 rather than left pending.
  if (!PyList_Check(value) && !PyTuple_Check(value)) return 0;
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  return static_cast<std::size_t>(n);
}

}  // namespace

namespace detail {

// Precondition: out holds at least names.size() entries, all null on entry, since a non-null entry
// counts as already bound. Entries are borrowed references from args and kwargs.
PyResult<void> match_arguments(std::string_view function, std::span<const char* const> names,
                               PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  const std::string fn = std::string(function) + "()";
  const std::size_t given = args == nullptr ? 0 : static_cast<std::size_t>(PyTuple_Size(args));
  // With names (a, b), three positional arguments give "f() takes 2 positional arguments but 3
  // were given".
  if (given > names.size()) {
    return type_error(fn + " takes " + plural(names.size(), "positional argument") + " but " +
                      std::to_string(given) + (given == 1 ? " was" : " were") + " given");
  }
  for (std::size_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &item)) {
      // Keys are compared by ASCII text against each name; the first match wins.
      if (!PyUnicode_Check(key)) return type_error(fn + " keywords must be strings");
      std::size_t at = names.size();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
          at = i;
          break;
        }
      }
      if (at == names.size()) {
        return type_error(fn + " got an unexpected keyword argument '" + text_of(key) + "'");
      }
      // A keyword naming a slot already filled by position or by an earlier key is a duplicate.
      if (out[at] != nullptr) {
        return type_error(fn + " got multiple values for argument '" + names[at] + "'");
      }
      out[at] = item;
    }
  }

  // Every unfilled name is required, so all missing names are reported together in parameter
  // order.
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (out[i] == nullptr) missing.emplace_back(names[i]);
  }
  if (!missing.empty()) {
    return type_error(fn + " missing " + plural(missing.size(), "required positional argument") + ": " +
                      name_list(missing));
  }
  return {};
}

}  // namespace detail

PyResult<std::string> extract_str(PyObject* value, std::string_view param) {
  if (!PyUnicode_Check(value)) return conversion_error(value, "str", param);
  Py_ssize_t size = 0;
  // Fails, with the Python error set, when the text cannot be encoded as UTF-8.
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
  if (utf8 == nullptr) return fetched_for(param);
  return std::string(utf8, static_cast<std::size_t>(size));
}

PyResult<SecretBytes> extract_secret_str(PyObject* value, std::string_view param) {
  if (!PyUnicode_Check(value)) return conversion_error(value, "str", param);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
  if (utf8 == nullptr) return fetched_for(param);
  // The UTF-8 bytes are copied into SecretBytes rather than into a plain std::string.
  return SecretBytes(utf8, utf8 + size);
}

PyResult<std::uint8_t> extract_u8(PyObject* value, std::string_view param) {
  return extract_unsigned<std::uint8_t>(value, param);
}
PyResult<std::uint16_t> extract_u16(PyObject* value, std::string_view param) {
  return extract_unsigned<std::uint16_t>(value, param);
}
PyResult<std::uint32_t> extract_u32(PyObject* value, std::string_view param) {
  return extract_unsigned<std::uint32_t>(value, param);
}

PyResult<bool> extract_bool(PyObject* value, std::string_view param) {
  // True or False only: an int standing in for a flag is a caller's slip.
  if (value == Py_True) return true;
  if (value == Py_False) return false;
  return conversion_error(value, "PyBool", param);
}

PyResult<SecretBytes> extract_byte_list(PyObject* value, std::string_view param) {
  SecretBytes out;
  // bytes and bytearray hold bytes already: no need to look at each item.
  if (PyBytes_Check(value)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(value, &data, &size) != 0) return fetched_for(param);
    out.assign(data, data + size);
    return out;
  }
  if (PyByteArray_Check(value)) {
    // The contents are copied at once, so later changes to the bytearray do not reach the result.
    const char* data = PyByteArray_AsString(value);
    const Py_ssize_t size = PyByteArray_Size(value);
    if (data == nullptr || size < 0) return fetched_for(param);
    out.assign(data, data + size);
    return out;
  }
  out.reserve(known_length(value));
  auto done = for_each_item(value, param, [&](PyObject* item) -> PyResult<void> {
    // An item outside 0..255 ends the whole extraction with the OverflowError from extract_u8.
    std::uint8_t b = LUMENAR_TRY(extract_u8(item, param));
    out.push_back(b);
    return {};
  });
  if (!done) return done.take_error();
  return out;
}

PyResult<std::vector<std::uint32_t>> extract_u32_list(PyObject* value, std::string_view param) {
  std::vector<std::uint32_t> out;
  out.reserve(known_length(value));
  auto done = for_each_item(value, param, [&](PyObject* item) -> PyResult<void> {
    std::uint32_t n = LUMENAR_TRY(extract_u32(item, param));
    out.push_back(n);
    return {};
  });
  if (!done) return done.take_error();
  return out;
}

PyResult<std::vector<std::string>> extract_str_list(PyObject* value, std::string_view param) {
  std::vector<std::string> out;
  out.reserve(known_length(value));
  auto done = for_each_item(value, param, [&](PyObject* item) -> PyResult<void> {
    std::string text = LUMENAR_TRY(extract_str(item, param));
    out.push_back(std::move(text));
    return {};
  });
  if (!done) return done.take_error();
  return out;
}

// The span points into the bytes object's own buffer and is valid only while that object lives; no
// copy is made.
PyResult<std::span<const std::uint8_t>> extract_bytes_object(PyObject* value, std::string_view param) {
  if (!PyBytes_Check(value)) return conversion_error(value, "bytes", param);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(value, &data, &size) != 0) return fetched_for(param);
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data),
                                       static_cast<std::size_t>(size));
}

std::string cannot_convert(PyObject* value, std::string_view target) {
  std::string text = "'";
  text += type_name_of(value);
  text += "' object cannot be converted to '";
  text.append(target);
  text += '\'';
  return text;
}

PyResult<Ref> make_int_list(std::span<const std::uint8_t> bytes) {
  // PyList_SetItem takes over each item, so the loop never releases one; on an early return, the
  // Ref drops the list with any items already placed.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(bytes.size())));
  if (!list) return fetched();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    PyObject* item = PyLong_FromLong(bytes[i]);
    if (item == nullptr) return fetched();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
  }
  return list;
}

// The bytes are copied into a new Python bytes object; a null result becomes the fetched Python
// error.
PyResult<Ref> make_bytes(std::span<const std::uint8_t> bytes) {
  return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<Py_ssize_t>(bytes.size())));
}

}  // namespace lumenar::module
