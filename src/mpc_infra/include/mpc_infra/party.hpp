// Party numbers, party counts, and values held per party.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fatal.hpp"
#include "base/result.hpp"
#include "pellam/codec.hpp"

namespace lumenar::mpc {

// A party's number within one session: 1..=n, never 0.
class PartyId {
 public:
  // `value` must not be 0: ids made by the engine itself are 1..=n.
  constexpr explicit PartyId(std::uint16_t value) : value_(value) {
    if (value == 0) fatal("PartyId must be non-zero. Bug!");
  }
  // For numbers that come from outside: nullopt for 0.
  static constexpr std::optional<PartyId> from_u16(std::uint16_t value) noexcept {
    if (value == 0) return std::nullopt;
    return PartyId(value, Checked{});
  }

  constexpr std::uint16_t value() const noexcept { return value_; }
  friend constexpr auto operator<=>(PartyId, PartyId) noexcept = default;

  // Display: the number in decimal.
  std::string to_string() const { return std::to_string(value_); }

 private:
  struct Checked {};
  constexpr PartyId(std::uint16_t value, Checked) noexcept : value_(value) {}
  std::uint16_t value_;
};

// PartyId(3)
void debug_fmt(DebugWriter& w, PartyId id);
// [PartyId(1), PartyId(3)]
void debug_fmt(DebugWriter& w, const std::vector<PartyId>& ids);

// The largest party count, and the largest threshold.
inline constexpr std::uint16_t kMaxParties = 8192;

// A number of parties given outside 1..=kMaxParties.
class InvalidNumberOfParties final : public Error {
 public:
  explicit InvalidNumberOfParties(std::uint16_t n) noexcept : n_(n) {}
  std::uint16_t value() const noexcept { return n_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  std::uint16_t n_;
};

// A party count or a threshold: 1..=8192.
class NumberOfParties {
 public:
  static Result<NumberOfParties, InvalidNumberOfParties> create(std::uint16_t n) {
    if (n == 0 || n > kMaxParties) return Err(InvalidNumberOfParties(n));
    return NumberOfParties(n);
  }

  constexpr std::uint16_t value() const noexcept { return value_; }
  friend constexpr auto operator<=>(NumberOfParties, NumberOfParties) noexcept = default;
  std::string to_string() const { return std::to_string(value_); }

 private:
  constexpr explicit NumberOfParties(std::uint16_t n) noexcept : value_(n) {}
  std::uint16_t value_;
};

// NumberOfParties(5)
void debug_fmt(DebugWriter& w, NumberOfParties n);

// One value per party, kept sorted by PartyId with at most one entry each.
template <class T>
class PartyMap {
 public:
  using Entry = std::pair<PartyId, T>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  PartyMap() = default;

  // Replaces the value of a party already present, else inserts in order.
  void insert(PartyId id, T value) {
    auto it = lower_bound(id);
    if (it != entries_.end() && it->first == id) {
      it->second = std::move(value);
    } else {
      entries_.emplace(it, id, std::move(value));
    }
  }

  const T* get(PartyId id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& e, PartyId key) { return e.first < key; });
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
  }
  T* get(PartyId id) {
    auto it = lower_bound(id);
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
  }
  bool contains(PartyId id) const { return get(id) != nullptr; }

  // Takes a party's value out of the map.
  std::optional<T> remove(PartyId id) {
    auto it = lower_bound(id);
    if (it == entries_.end() || it->first != id) return std::nullopt;
    std::optional<T> out(std::move(it->second));
    entries_.erase(it);
    return out;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::vector<PartyId> ids() const {
    std::vector<PartyId> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }
  std::span<const Entry> entries() const noexcept { return entries_; }

  // Ascending PartyId order.
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  friend bool operator==(const PartyMap& a, const PartyMap& b) { return a.entries_ == b.entries_; }

 private:
  iterator lower_bound(PartyId id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const Entry& e, PartyId key) { return e.first < key; });
  }
  std::vector<Entry> entries_;
};

// Walks `map` along `ids`, yielding (id, value) for each id in order. `ids`
// must be ascending and a subset of the map's ids; anything else is a bug of
// the caller and ends in a fatal assertion when the offending id is reached.
template <class Map>
class PartyMapFilter {
  using Value = std::conditional_t<std::is_const_v<Map>, const typename Map::Entry::second_type,
                                   typename Map::Entry::second_type>;

 public:
  using Item = std::pair<PartyId, Value&>;

  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;

    Item operator*() const { return Item(cursor_->first, cursor_->second); }
    iterator& operator++() {
      ++cursor_;  // just past the entry yielded
      ++next_id_;
      seek();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) { return a.next_id_ == a.ids_end_; }

   private:
    friend class PartyMapFilter;
    using Cursor = decltype(std::declval<Map&>().begin());
    iterator(Cursor cursor, Cursor map_end, const PartyId* next_id, const PartyId* ids_end)
        : cursor_(cursor), map_end_(map_end), next_id_(next_id), ids_end_(ids_end) {
      seek();
    }
    // Binary search for the next id among the entries from the cursor on.
    void seek() {
      if (next_id_ == ids_end_) return;
      const PartyId id = *next_id_;
      cursor_ = std::lower_bound(cursor_, map_end_, id,
                                 [](const auto& e, PartyId key) { return e.first < key; });
      LUMENAR_ASSERT(cursor_ != map_end_ && cursor_->first == id,
                     "Expected `filter` ids to be ordered and a subset of map");
    }
    Cursor cursor_;
    Cursor map_end_;
    const PartyId* next_id_;
    const PartyId* ids_end_;
  };

  PartyMapFilter(Map& map, std::span<const PartyId> ids) : map_(&map), ids_(ids) {}
  // A temporary list is kept here, so `for (... : party_map_filter(m, f()))` is safe.
  PartyMapFilter(Map& map, std::vector<PartyId>&& ids) : map_(&map), owned_(std::move(ids)), ids_(owned_) {}
  PartyMapFilter(const PartyMapFilter&) = delete;
  PartyMapFilter& operator=(const PartyMapFilter&) = delete;

  iterator begin() const { return iterator(map_->begin(), map_->end(), ids_.data(), ids_.data() + ids_.size()); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  Map* map_;
  std::vector<PartyId> owned_;
  std::span<const PartyId> ids_;
};

template <class T>
PartyMapFilter<const PartyMap<T>> party_map_filter(const PartyMap<T>& map, std::span<const PartyId> ids) {
  return PartyMapFilter<const PartyMap<T>>(map, ids);
}
template <class T>
PartyMapFilter<PartyMap<T>> party_map_filter(PartyMap<T>& map, std::span<const PartyId> ids) {
  return PartyMapFilter<PartyMap<T>>(map, ids);
}
template <class T>
PartyMapFilter<const PartyMap<T>> party_map_filter(const PartyMap<T>& map, std::vector<PartyId>&& ids) {
  return PartyMapFilter<const PartyMap<T>>(map, std::move(ids));
}
template <class T>
PartyMapFilter<PartyMap<T>> party_map_filter(PartyMap<T>& map, std::vector<PartyId>&& ids) {
  return PartyMapFilter<PartyMap<T>>(map, std::move(ids));
}
// The filter refers to the map: a temporary map would be gone before the walk.
template <class T, class Ids>
void party_map_filter(PartyMap<T>&& map, Ids&& ids) = delete;

}  // namespace lumenar::mpc

namespace lumenar::pellam {

// 2 bytes little-endian, never 0.
template <>
struct Codec<mpc::PartyId> {
  static constexpr std::size_t heap_size = sizeof(mpc::PartyId);
  static std::size_t size(mpc::PartyId) { return 2; }
  static Result<void, PellamWriteError> write(Writer& w, mpc::PartyId v) {
    w.u16(v.value());
    return {};
  }
  static Result<mpc::PartyId, PellamError> read(Reader& r) {
    const std::uint16_t v = LUMENAR_TRY(read_nonzero_u16(r));
    return *mpc::PartyId::from_u16(v);
  }
};

// 2 bytes little-endian, 1..=8192.
template <>
struct Codec<mpc::NumberOfParties> {
  static constexpr std::size_t heap_size = sizeof(mpc::NumberOfParties);
  static std::size_t size(mpc::NumberOfParties) { return 2; }
  static Result<void, PellamWriteError> write(Writer& w, mpc::NumberOfParties v) {
    w.u16(v.value());
    return {};
  }
  static Result<mpc::NumberOfParties, PellamError> read(Reader& r) {
    const std::uint16_t v = LUMENAR_TRY(r.u16());
    auto n = mpc::NumberOfParties::create(v);
    if (!n.ok()) return Err(PellamError::custom(kInvalidNumberOfParties));
    return *n;
  }
};

// Compact count, then id and value per entry in ascending id order. Reading
// refuses a descending id; an id repeated replaces the value read before.
template <class T>
struct Codec<mpc::PartyMap<T>> {
  static constexpr std::size_t heap_size = sizeof(mpc::PartyMap<T>);
  static std::size_t size(const mpc::PartyMap<T>& m) {
    std::size_t n = compact_size(m.size());
    for (const auto& [id, v] : m) n += 2 + Codec<T>::size(v);
    return n;
  }
  static Result<void, PellamWriteError> write(Writer& w, const mpc::PartyMap<T>& m) {
    LUMENAR_TRY(w.compact(m.size()));
    for (const auto& [id, v] : m) {
      w.u16(id.value());
      LUMENAR_TRY(Codec<T>::write(w, v));
    }
    return {};
  }
  static Result<mpc::PartyMap<T>, PellamError> read(Reader& r) {
    mpc::PartyMap<T> out;
    // Ids arrive ascending, so each insert lands at the end.
    LUMENAR_TRY((read_map_entries<mpc::PartyId, T>(
        r, [&](mpc::PartyId id, T&& v) { out.insert(id, std::move(v)); })));
    return out;
  }
};

}  // namespace lumenar::pellam
