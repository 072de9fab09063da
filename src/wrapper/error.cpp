#include "wrapper/error.hpp"


namespace lumenar::wrapper {
namespace {

struct Row {
  std::int32_t code;
  KarvoError::Kind kind;
  std::string_view name;
  std::string_view prefix;
};

using K = KarvoError::Kind;
constexpr Row kRows[] = {
#define LUMENAR_WRAPPED_ROW_Y(code, name, prefix) {code, K::name, #name, prefix},
#define LUMENAR_WRAPPED_ROW_N(code, name, prefix)
#define LUMENAR_WRAPPED_ROW(code, suffix, name, text, wrapped, prefix) LUMENAR_WRAPPED_ROW_##wrapped(code, name, prefix)
    KARVO_ERROR_KINDS(LUMENAR_WRAPPED_ROW)
#undef LUMENAR_WRAPPED_ROW
#undef LUMENAR_WRAPPED_ROW_N
#undef LUMENAR_WRAPPED_ROW_Y
};

const Row* row_of(K kind) {
  for (const Row& r : kRows) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

}  // namespace

KarvoError KarvoError::from_code(std::int32_t code, std::string message) {
  for (const Row& r : kRows) {
    if (r.code == code) return KarvoError(r.kind, code, std::move(message));
  }
  return KarvoError(Kind::Unknown, code, std::move(message));
}

void KarvoError::display(std::string& out) const {
  if (const Row* r = row_of(kind_)) {
    out += r->prefix;
  } else if (kind_ == Kind::Unknown) {
    out += "Unknown executor error (code: ";
    out += std::to_string(code_);
    out += "): ";
  } else {
    out += "Internal error: ";
  }
  out += message_;
}

void KarvoError::debug(DebugWriter& w) const {
  if (const Row* r = row_of(kind_)) {
    w.tuple(r->name).field(message_).finish();
  } else if (kind_ == Kind::Unknown) {
    w.record("Unknown").field("code", code_).field("msg", message_).finish();
  } else {
    w.tuple("Internal").field(message_).finish();
  }
}

}  // namespace lumenar::wrapper
