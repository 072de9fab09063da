// Finds secrets left behind in freed memory. Include it in exactly one source
// file of a test binary linked with
//   -Wl,--wrap=_ZN7lumenar11secure_wipeEPvm -Wl,--wrap=free
// and its symbols exported (-rdynamic, for the names in its reports).
// It replaces the global operator new and delete, and takes over free() and
// lumenar::secure_wipe for the code linked into the binary:
//
//   freed_memory::Capture capture;      // from here on nothing is given back
//   ... run the parties ...
//   capture.add_secret("share", bytes);  // secrets the test knows of
//   auto leaks = capture.scan();         // every freed block, searched
//
// While a capture is on, freed blocks are kept (quarantined) with their
// contents as they were at the free, and every buffer that secure_wipe
// clears is remembered (16-byte pieces of it) before it is cleared: these are
// the secrets that lived in the project's secret containers (key shares,
// nonces, seeds, cipher and transport keys, texts). A piece of one of them
// in a freed block is a copy that escaped its container and was never wiped.
//
// What it covers: operator new/delete of the whole binary, and free() called
// by the project's own (static) code, which includes the C interface's
// strings. Memory that libsodium, OpenSSL, libcurl or the C++ runtime
// allocate and free inside their shared libraries is not seen; neither is
// the stack. Buffers that WipingAllocator frees are not remembered: most are
// protocol messages (public commitments, points and instance tags as often
// as secret shares), whose public contents turn up elsewhere by design; the
// secrets among them come from, or go to, fixed-size containers that are.
//
// An allocation and a wipe are known by a few of their callers (the stack is
// unwound a few frames), not by the return address alone: how much of the
// standard library is inlined depends on the compiler and its optimisation
// level, and the function that matters, the one that owns the vector or the
// scalar, may sit a frame or three above an out-of-line allocator or
// destructor. Names are matched on the standard-library frames and the first
// project function above them, which is what one return address gives when
// that plumbing is inlined.
#pragma once

#include <dlfcn.h>
#include <malloc.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" void __real_free(void* p);                                     // NOLINT
extern "C" void __real__ZN7lumenar11secure_wipeEPvm(void*, std::size_t);  // NOLINT

namespace freed_memory {

inline constexpr std::size_t kPiece = 16;
inline constexpr std::uint64_t kLive = 0x6c756d656e61722bULL;
inline constexpr std::uint64_t kDead = 0x6c756d656e61722dULL;

// The return addresses of a call, innermost first, null after the last:
// enough to climb out of the standard library's allocation and destruction
// paths.
inline constexpr std::size_t kFrames = 8;
using Frames = std::array<void*, kFrames>;

struct UnwindWalk {
  void* from;  // the first frame to keep: until it is met, frames are the harness's own
  Frames* out;
  std::size_t kept;
};

inline _Unwind_Reason_Code unwind_step(_Unwind_Context* context, void* arg) {
  auto& walk = *static_cast<UnwindWalk*>(arg);
  void* ip = reinterpret_cast<void*>(_Unwind_GetIP(context));
  if (walk.kept == 0 && ip != walk.from) return _URC_NO_REASON;
  (*walk.out)[walk.kept++] = ip;
  return walk.kept == kFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// The call stack from `from` (the return address of the replaced operator or
// wrapped function) outward. The unwinder reads the tables of every frame, so
// it needs no frame pointers, and it allocates nothing (glibc's backtrace()
// would, on its first call); should it never meet `from`, `from` alone is kept.
inline Frames callers(void* from) {
  Frames out{};
  UnwindWalk walk{from, &out, 0};
  _Unwind_Backtrace(unwind_step, &walk);
  if (walk.kept == 0) out[0] = from;
  return out;
}

// In front of every block that operator new hands out.
struct alignas(16) Header {
  std::uint64_t magic;
  std::uint64_t offset;  // from the malloc'd base to the block
  std::size_t size;
  Frames site;  // who asked for it
};
static_assert(sizeof(Header) % 16 == 0);

struct Freed {
  void* base;  // what malloc gave, freed at the end
  const unsigned char* data;
  std::size_t size;
  Frames site;
  bool own;  // the capture's own bookkeeping: kept like the rest, never searched
};

struct Piece {
  unsigned char bytes[kPiece];
  std::uint32_t origin_size;  // size of the wiped buffer, or 0 for a named secret
  std::int32_t name;          // index into the names, or -1
  Frames wiped_by;            // secure_wipe's callers
};

// A plain growable array on malloc, so that the bookkeeping never calls the
// operators it watches. Its storage is cleared before it goes back: the
// list of pieces holds a copy of every secret, and a block that malloc hands
// out again keeps what it held where its new owner writes nothing (a
// coroutine frame's unused slots), to be found there when that is freed.
template <class T>
struct RawArray {
  T* items = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  void push(const T& v) {
    if (size == capacity) {
      const std::size_t grown = capacity == 0 ? 4096 : capacity * 2;
      auto* moved = static_cast<T*>(std::malloc(grown * sizeof(T)));
      if (moved == nullptr) std::abort();
      const std::size_t kept = size;
      if (items != nullptr) std::memcpy(moved, items, kept * sizeof(T));
      release();
      items = moved;
      size = kept;
      capacity = grown;
    }
    items[size++] = v;
  }
  void release() {
    if (items != nullptr) explicit_bzero(items, capacity * sizeof(T));
    __real_free(items);
    items = nullptr;
    size = capacity = 0;
  }
};

struct State {
  std::atomic<bool> capturing{false};
  std::mutex mutex;
  RawArray<Freed> freed;
  RawArray<Piece> pieces;
};
inline State& state() {
  static State s;  // trivially destroyed parts only: lives to the end
  return s;
}

// Set while the capture's own methods run on this thread: what they free is
// the capture's bookkeeping, not the engine's memory. Its list of public
// values holds each of them at every offset, so a window across two
// neighbouring entries is a byte string no party ever held, and one may match
// a wiped piece by chance: a signature's r and the reduction's scratch value
// r - n share their first 15 bytes, the window after the entry that starts
// one byte before r reads those and then r's first byte again, and that is
// r - n's sixteenth byte in about one signature in 256.
inline thread_local bool t_bookkeeping = false;

class Bookkeeping {
 public:
  Bookkeeping() noexcept { t_bookkeeping = true; }
  ~Bookkeeping() { t_bookkeeping = false; }
  Bookkeeping(const Bookkeeping&) = delete;
  Bookkeeping& operator=(const Bookkeeping&) = delete;
};

// The last buffer this thread wiped: it is remembered once it is clear that
// it was not a large wiping-allocator buffer (that buffer is deleted next).
struct PendingWipe {
  const void* at = nullptr;
  std::size_t size = 0;
  unsigned count = 0;
  Piece pieces[2];
};
inline thread_local PendingWipe t_pending;

inline bool random_looking(const unsigned char* p) {
  bool seen[256] = {};
  int distinct = 0;
  for (std::size_t i = 0; i < kPiece; ++i) {
    if (!seen[p[i]]) {
      seen[p[i]] = true;
      ++distinct;
    }
  }
  return distinct >= 8;
}

inline void commit_pending() {
  PendingWipe& w = t_pending;
  if (w.count != 0) {
    std::lock_guard lock(state().mutex);
    for (unsigned i = 0; i < w.count; ++i) state().pieces.push(w.pieces[i]);
  }
  w = PendingWipe{};
}

// Only buffers of the sizes secrets come in are remembered: 16 (OT blocks),
// 32 (scalars, keys, seeds, nonces, cipher keys) and 64 (key pairs, secret
// first). Larger ones are records or texts whose fields are partly public
// (an extended key's version, depth and chain code), whose copies would be
// found as well; the test names those secrets itself.
inline void note_wipe(const void* data, std::size_t size, void* caller) {
  commit_pending();
  if (size != 16 && size != 32 && size != 64) return;
  const Frames wiped_by = callers(caller);
  PendingWipe& w = t_pending;
  w.at = data;
  w.size = size;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t offset : {std::size_t{0}, std::size_t{16}}) {
    if (offset + kPiece > size) break;
    if (!random_looking(bytes + offset)) continue;
    Piece& piece = w.pieces[w.count++];
    std::memcpy(piece.bytes, bytes + offset, kPiece);
    piece.origin_size = static_cast<std::uint32_t>(size);
    piece.name = -1;
    piece.wiped_by = wiped_by;
  }
}

inline void quarantine(void* base, const void* data, std::size_t size, const Frames& site) {
  std::lock_guard lock(state().mutex);
  state().freed.push(Freed{base, static_cast<const unsigned char*>(data), size, site, t_bookkeeping});
}

inline void* allocate(std::size_t size, std::size_t align, void* caller) {
  if (align < alignof(Header)) align = alignof(Header);
  const std::size_t front = (sizeof(Header) + align - 1) / align * align;
  void* base = nullptr;
  if (align == alignof(Header)) {
    base = std::malloc(front + size);
  } else if (posix_memalign(&base, align, front + size) != 0) {
    base = nullptr;
  }
  if (base == nullptr) return nullptr;
  auto* data = static_cast<unsigned char*>(base) + front;
  auto* h = reinterpret_cast<Header*>(data) - 1;
  *h = Header{kLive, static_cast<std::uint64_t>(front), size, callers(caller)};
  return data;
}

inline void deallocate(void* data) noexcept {
  if (data == nullptr) return;
  auto* h = static_cast<Header*>(data) - 1;
  if (h->magic != kLive) std::abort();  // not ours, or freed twice
  h->magic = kDead;
  void* base = static_cast<unsigned char*>(data) - h->offset;
  // A wiping allocator's buffer, already cleared: not remembered (see above).
  if (t_pending.at == data) t_pending = PendingWipe{};
  if (state().capturing.load(std::memory_order_relaxed)) {
    quarantine(base, data, h->size, h->site);
  } else {
    __real_free(base);
  }
}

// One secret found in freed memory.
struct Leak {
  std::string what;  // the named secret, or the size of the wiped buffer it came from
  std::size_t block_size;
  std::size_t offset;
  std::string site;  // the allocation's caller, as module+offset for addr2line
};

// A mangled name of the standard library (std::, __gnu_cxx::) or of operator
// new: the plumbing between a project function and the allocation or wipe it
// caused.
inline bool library_plumbing(const char* name) {
  if (name == nullptr || std::strncmp(name, "_Z", 2) != 0) return false;
  const char* p = name + 2;
  if (*p == 'n') return p[1] == 'w' || p[1] == 'a';  // operator new, new[]
  if (*p == 'N') {
    ++p;
    while (*p == 'K' || *p == 'V' || *p == 'r' || *p == 'R' || *p == 'O') ++p;  // a member's qualifiers
  }
  if (std::strncmp(p, "9__gnu_cxx", 10) == 0) return true;
  return p[0] == 'S' && (p[1] == 't' || p[1] == 'a' || p[1] == 'b' || p[1] == 's');  // std::, allocator, strings
}

// The exported names of return addresses, each looked up once.
class Symbols {
 public:
  const char* name(void* at) {
    const auto [it, fresh] = names_.try_emplace(at, nullptr);
    if (fresh) {
      Dl_info info{};
      if (dladdr(at, &info) != 0) it->second = info.dli_sname;
    }
    return it->second;
  }
  // Whether a name matches among the frames that stand for the caller: the
  // library plumbing at the front and the first frame above it.
  template <class Matches>
  bool caller_matches(const Frames& frames, const Matches& matches) {
    for (void* at : frames) {
      if (at == nullptr) break;
      const char* n = name(at);
      if (n != nullptr && matches(n)) return true;
      if (!library_plumbing(n)) break;
    }
    return false;
  }

 private:
  std::unordered_map<void*, const char*> names_;
};

// The first caller that is not library plumbing, by name (or module+offset
// for addr2line).
inline std::string describe_site(const Frames& frames) {
  if (frames[0] == nullptr) return "malloc";
  void* site = frames[0];
  Dl_info info{};
  for (void* at : frames) {
    if (at == nullptr) break;
    site = at;
    if (dladdr(at, &info) == 0 || !library_plumbing(info.dli_sname)) break;
  }
  if (dladdr(site, &info) == 0 || info.dli_fname == nullptr) return "?";
  if (info.dli_sname != nullptr) return info.dli_sname;
  char offset[32];
  std::snprintf(offset, sizeof(offset), "+0x%zx",
                static_cast<std::size_t>(static_cast<char*>(site) - static_cast<char*>(info.dli_fbase)));
  return std::string(info.dli_fname) + offset;
}

// Quarantines what is freed while it lives; scan() searches it.
class Capture {
 public:
  Capture() {
    commit_pending();
    std::lock_guard lock(state().mutex);
    state().pieces.size = 0;
    state().capturing.store(true);
  }
  ~Capture() { stop(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // A secret the test knows: every 8th offset of it is a piece.
  void add_secret(const std::string& name, std::span<const std::uint8_t> bytes) {
    const Bookkeeping own;
    names_.push_back(name);
    const auto index = static_cast<std::int32_t>(names_.size() - 1);
    std::lock_guard lock(state().mutex);
    for (std::size_t offset = 0; offset + kPiece <= bytes.size(); offset += 8) {
      Piece piece{};
      std::memcpy(piece.bytes, bytes.data() + offset, kPiece);
      piece.origin_size = 0;
      piece.name = index;
      piece.wiped_by = Frames{};
      state().pieces.push(piece);
    }
  }
  void add_secret(const std::string& name, std::string_view text) {
    add_secret(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // A value known to be public that the engine keeps in a wiping container
  // all the same (the C interface wipes every string it hands out): its
  // copies elsewhere are no leak.
  void add_public(std::span<const std::uint8_t> bytes) {
    const Bookkeeping own;
    for (std::size_t offset = 0; offset + kPiece <= bytes.size(); ++offset) {
      std::array<unsigned char, kPiece> piece{};
      std::memcpy(piece.data(), bytes.data() + offset, kPiece);
      public_.push_back(piece);
    }
  }
  void add_public(std::string_view text) {
    add_public(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // Wipes made inside functions whose (mangled) name contains `part` clear
  // message bytes, not secrets of their own (the decryption's scratch space,
  // which holds public and secret plaintexts alike, as message buffers do).
  // `size`, when not 0, narrows it to wipes of that many bytes. Needs the
  // binary's symbols exported (-rdynamic).
  void ignore_wipes_in(std::string part, std::size_t size = 0) {
    const Bookkeeping own;
    ignored_wipers_.push_back({std::move(part), size});
  }

  // Blocks allocated inside functions whose name contains `part` hold public
  // data only (the variable-time routines, which say so in their names).
  void public_blocks_from(std::string part) {
    const Bookkeeping own;
    public_sites_.push_back(std::move(part));
  }

  std::size_t freed_bytes() const {
    std::lock_guard lock(state().mutex);
    std::size_t total = 0;
    for (std::size_t i = 0; i < state().freed.size; ++i) total += state().freed.items[i].size;
    return total;
  }
  std::size_t remembered_secrets() const { return state().pieces.size; }

  // Every freed block searched for every piece; at most `limit` findings.
  // The capture ends here: what is freed from now on is given back at once
  // (so the search's own allocations never wait for the lock it holds).
  std::vector<Leak> scan(std::size_t limit = 20) {
    commit_pending();
    state().capturing.store(false);
    std::lock_guard lock(state().mutex);
    const auto& pieces = state().pieces;
    // An open-addressing table of the pieces by their first 8 bytes.
    std::size_t slots = 1;
    while (slots < pieces.size * 2 + 2) slots <<= 1;
    std::vector<std::int64_t> table(slots, -1);
    auto first_word = [](const unsigned char* p) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    };
    auto slot_of = [&](std::uint64_t v) {
      return static_cast<std::size_t>((v * 0x9e3779b97f4a7c15ULL) >> 20) & (slots - 1);
    };
    std::sort(public_.begin(), public_.end());
    Symbols symbols;
    auto ignored = [&](const Frames& wiper, std::size_t size) {
      return symbols.caller_matches(wiper, [&](const char* name) {
        for (const auto& [part, only] : ignored_wipers_) {
          if ((only == 0 || only == size) && std::strstr(name, part.c_str()) != nullptr) return true;
        }
        return false;
      });
    };
    for (std::size_t i = 0; i < pieces.size; ++i) {
      if (ignored(pieces.items[i].wiped_by, pieces.items[i].origin_size)) continue;
      std::array<unsigned char, kPiece> bytes{};
      std::memcpy(bytes.data(), pieces.items[i].bytes, kPiece);
      if (std::binary_search(public_.begin(), public_.end(), bytes)) continue;
      std::size_t s = slot_of(first_word(pieces.items[i].bytes));
      while (table[s] != -1) s = (s + 1) & (slots - 1);
      table[s] = static_cast<std::int64_t>(i);
    }
    auto public_site = [&](const Frames& site) {
      return symbols.caller_matches(site, [&](const char* name) {
        for (const auto& part : public_sites_) {
          if (std::strstr(name, part.c_str()) != nullptr) return true;
        }
        return false;
      });
    };
    std::vector<Leak> out;
    for (std::size_t b = 0; b < state().freed.size && out.size() < limit; ++b) {
      const Freed& f = state().freed.items[b];
      if (f.own || public_site(f.site)) continue;
      // The first piece found in a block reports it.
      bool found = false;
      for (std::size_t at = 0; !found && at + kPiece <= f.size; ++at) {
        const std::uint64_t v = first_word(f.data + at);
        if (v == 0) continue;
        for (std::size_t s = slot_of(v); table[s] != -1; s = (s + 1) & (slots - 1)) {
          const Piece& p = pieces.items[table[s]];
          if (std::memcmp(p.bytes, f.data + at, kPiece) != 0) continue;
          const std::string what = p.name >= 0 ? names_[p.name]
                                               : "a wiped buffer of " + std::to_string(p.origin_size) +
                                                     " bytes (wiped by " + describe_site(p.wiped_by) + ")";
          out.push_back(Leak{what, f.size, at, describe_site(f.site)});
          found = true;
          break;
        }
      }
    }
    return out;
  }

  // Gives the quarantined blocks back; later frees go straight through.
  void stop() {
    state().capturing.store(false);
    std::lock_guard lock(state().mutex);
    for (std::size_t i = 0; i < state().freed.size; ++i) __real_free(state().freed.items[i].base);
    state().freed.release();
    state().pieces.size = 0;
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::array<unsigned char, kPiece>> public_;
  std::vector<std::pair<std::string, std::size_t>> ignored_wipers_;
  std::vector<std::string> public_sites_;
};

}  // namespace freed_memory

// ---- The replaced operators and wrapped functions ----

extern "C" void __wrap_free(void* p) {  // NOLINT
  if (p == nullptr) return;
  if (freed_memory::state().capturing.load(std::memory_order_relaxed)) {
    freed_memory::quarantine(p, p, malloc_usable_size(p), freed_memory::callers(__builtin_return_address(0)));
  } else {
    __real_free(p);
  }
}

extern "C" void __wrap__ZN7lumenar11secure_wipeEPvm(void* data, std::size_t size) {  // NOLINT
  if (data != nullptr && freed_memory::state().capturing.load(std::memory_order_relaxed)) {
    freed_memory::note_wipe(data, size, __builtin_return_address(0));
  }
  __real__ZN7lumenar11secure_wipeEPvm(data, size);
}

namespace freed_memory::detail {
inline void* must(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace freed_memory::detail

// NOLINTBEGIN
void* operator new(std::size_t n) {
  return freed_memory::detail::must(freed_memory::allocate(n, 16, __builtin_return_address(0)));
}
void* operator new[](std::size_t n) {
  return freed_memory::detail::must(freed_memory::allocate(n, 16, __builtin_return_address(0)));
}
void* operator new(std::size_t n, std::align_val_t a) {
  return freed_memory::detail::must(
      freed_memory::allocate(n, static_cast<std::size_t>(a), __builtin_return_address(0)));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return freed_memory::detail::must(
      freed_memory::allocate(n, static_cast<std::size_t>(a), __builtin_return_address(0)));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return freed_memory::allocate(n, 16, __builtin_return_address(0));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return freed_memory::allocate(n, 16, __builtin_return_address(0));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return freed_memory::allocate(n, static_cast<std::size_t>(a), __builtin_return_address(0));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return freed_memory::allocate(n, static_cast<std::size_t>(a), __builtin_return_address(0));
}
void operator delete(void* p) noexcept { freed_memory::deallocate(p); }
void operator delete[](void* p) noexcept { freed_memory::deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { freed_memory::deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { freed_memory::deallocate(p); }
void operator delete(void* p, std::align_val_t) noexcept { freed_memory::deallocate(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freed_memory::deallocate(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { freed_memory::deallocate(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { freed_memory::deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { freed_memory::deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freed_memory::deallocate(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { freed_memory::deallocate(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { freed_memory::deallocate(p); }
// NOLINTEND
