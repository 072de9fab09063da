#include "keygen/difference_products.hpp"

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/fatal.hpp"

namespace lumenar::ecdsa::detail {

namespace {

namespace n = rvole::detail;

// Below this many coefficients on the shorter side, products go term by term.
constexpr std::size_t kSchoolbook = 32;
// Points per leaf of the trees; a leaf's values come by Horner's rule.
constexpr std::size_t kLeaf = 32;
// A product coefficient is a sum of products of two values below 2^256,
// at most 2^16 of them: below 2^528, so 9 words (576 bits) hold it.
constexpr std::size_t kSlotWords = 9;

ModN small(std::uint64_t v) { return ModN{{v, 0, 0, 0}}; }

bool is_zero(const ModN& v) { return (v.w[0] | v.w[1] | v.w[2] | v.w[3]) == 0; }

std::vector<ModN> schoolbook(std::span<const ModN> a, std::span<const ModN> b) {
  std::vector<ModN> out(a.size() + b.size() - 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::size_t first = k + 1 > b.size() ? k + 1 - b.size() : 0;
    const std::size_t last = std::min(k, a.size() - 1);
    n::Wide acc;
    for (std::size_t i = first; i <= last; ++i) acc.add_product(a[i], b[k - i]);
    out[k] = acc.reduce();
  }
  return out;
}

// Every coefficient in a slot of 9 words of one integer; the integer
// product's slots are the coefficients of the polynomial product.
class Packed {
 public:
  explicit Packed(std::span<const ModN> p) {
    std::vector<mp_limb_t> words(kSlotWords * p.size(), 0);
    for (std::size_t i = 0; i < p.size(); ++i)
      std::copy_n(p[i].w, 4, words.begin() + static_cast<std::ptrdiff_t>(kSlotWords * i));
    mpz_init(value_);
    mpz_import(value_, words.size(), -1, sizeof(mp_limb_t), 0, 0, words.data());
  }
  Packed() { mpz_init(value_); }
  Packed(const Packed&) = delete;
  Packed& operator=(const Packed&) = delete;
  ~Packed() { mpz_clear(value_); }
  mpz_ptr get() { return value_; }

 private:
  mpz_t value_;
};

std::vector<ModN> kronecker(std::span<const ModN> a, std::span<const ModN> b) {
  Packed pa(a);
  Packed pb(b);
  Packed product;
  mpz_mul(product.get(), pa.get(), pb.get());
  const std::size_t limbs = mpz_size(product.get());
  const mp_limb_t* words = mpz_limbs_read(product.get());
  std::vector<ModN> out(a.size() + b.size() - 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    n::Wide slot;
    for (std::size_t t = 0; t < kSlotWords; ++t) {
      const std::size_t at = kSlotWords * k + t;
      slot.w[t] = at < limbs ? words[at] : 0;
    }
    out[k] = slot.reduce();
  }
  return out;
}

std::vector<ModN> truncated(std::vector<ModN> p, std::size_t len) {
  if (p.size() > len) p.resize(len);
  return p;
}

// f^-1 mod x^k for f(0) = 1, by Newton's iteration g <- g (2 - f g).
std::vector<ModN> inverse_series(std::span<const ModN> f, std::size_t k) {
  std::vector<ModN> g = {small(1)};
  std::size_t m = 1;
  while (m < k) {
    const std::size_t next = std::min(2 * m, k);
    std::vector<ModN> e = truncated(poly_mul(f.first(std::min(f.size(), next)), g), next);
    for (ModN& c : e) c = n::neg(c);
    e[0] = n::add(e[0], small(2));
    g = truncated(poly_mul(g, e), next);
    m = next;
  }
  return g;
}

// a mod b for monic b.
std::vector<ModN> poly_mod(std::span<const ModN> a, std::span<const ModN> b) {
  const std::size_t db = b.size() - 1;
  if (a.size() <= db) return std::vector<ModN>(a.begin(), a.end());
  const std::size_t qn = a.size() - db;
  if (db <= kSchoolbook || qn <= kSchoolbook) {
    std::vector<ModN> r(a.begin(), a.end());
    for (std::size_t i = r.size(); i-- > db;) {
      const ModN c = r[i];
      if (is_zero(c)) continue;
      for (std::size_t j = 0; j < db; ++j) r[i - db + j] = n::sub(r[i - db + j], n::mul(c, b[j]));
    }
    r.resize(db);
    return r;
  }
  // The quotient from the reversed polynomials, then r = a - q b below degree db.
  std::vector<ModN> rev_b(b.rbegin(), b.rend());
  std::vector<ModN> rev_a(qn);
  for (std::size_t i = 0; i < qn; ++i) rev_a[i] = a[a.size() - 1 - i];
  const std::vector<ModN> rev_q = truncated(poly_mul(rev_a, inverse_series(rev_b, qn)), qn);
  std::vector<ModN> q(rev_q.rbegin(), rev_q.rend());
  const std::vector<ModN> qb = poly_mul(q, b.first(db));
  std::vector<ModN> r(db);
  for (std::size_t i = 0; i < db; ++i) r[i] = n::sub(a[i], i < qb.size() ? qb[i] : ModN{});
  return r;
}

ModN horner(std::span<const ModN> p, std::uint32_t x) {
  ModN acc;
  const ModN xs = small(x);
  for (std::size_t i = p.size(); i-- > 0;) {
    n::Wide w;
    w.add_product(acc, xs);
    w.add_value(p[i]);
    acc = w.reduce();
  }
  return acc;
}

// A node of the subproduct tree over points [lo, hi): Π (x - s).
struct Node {
  std::size_t lo;
  std::size_t hi;
  std::vector<ModN> poly;
  std::size_t left = 0;
  std::size_t right = 0;
  bool leaf = true;
};

std::size_t build(std::vector<Node>& nodes, std::span<const std::uint32_t> points, std::size_t lo, std::size_t hi) {
  Node node{lo, hi, {}, 0, 0, true};
  if (hi - lo <= kLeaf) {
    node.poly = {small(1)};
    for (std::size_t i = lo; i < hi; ++i) {
      const ModN minus_s = n::neg(small(points[i]));
      std::vector<ModN> next(node.poly.size() + 1);
      for (std::size_t j = 0; j < node.poly.size(); ++j) {
        next[j + 1] = n::add(next[j + 1], node.poly[j]);
        next[j] = n::add(next[j], n::mul(minus_s, node.poly[j]));
      }
      node.poly = std::move(next);
    }
  } else {
    const std::size_t mid = lo + (hi - lo) / 2;
    node.left = build(nodes, points, lo, mid);
    node.right = build(nodes, points, mid, hi);
    node.poly = poly_mul(nodes[node.left].poly, nodes[node.right].poly);
    node.leaf = false;
  }
  nodes.push_back(std::move(node));
  return nodes.size() - 1;
}

void descend(const std::vector<Node>& nodes, std::size_t at, std::span<const ModN> r,
             std::span<const std::uint32_t> points, std::vector<ModN>& out) {
  const Node& node = nodes[at];
  if (node.leaf) {
    for (std::size_t i = node.lo; i < node.hi; ++i) out[i] = horner(r, points[i]);
    return;
  }
  descend(nodes, node.left, poly_mod(r, nodes[node.left].poly), points, out);
  descend(nodes, node.right, poly_mod(r, nodes[node.right].poly), points, out);
}

}  // namespace

std::vector<ModN> poly_mul(std::span<const ModN> a, std::span<const ModN> b) {
  if (a.empty() || b.empty()) return {};
  if (std::min(a.size(), b.size()) <= kSchoolbook) return schoolbook(a, b);
  // The slots hold sums of up to 2^16 products.
  LUMENAR_ASSERT(std::min(a.size(), b.size()) <= (std::size_t{1} << 16), "Polynomial too long for its slots. Bug!");
  return kronecker(a, b);
}

std::vector<ModN> difference_products_pairwise(std::span<const std::uint32_t> points) {
  for (std::uint32_t p : points) LUMENAR_ASSERT(p <= 0xFFFF, "Party ids are 16-bit. Bug!");
  std::vector<ModN> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Three differences below 2^16 fit one word before each reduction.
    ModN acc = small(1);
    std::uint64_t chunk = 1;
    int factors = 0;
    bool negative = false;
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (k == i) continue;
      const std::uint32_t a = points[i];
      const std::uint32_t b = points[k];
      if (b > a) negative = !negative;
      chunk *= a > b ? a - b : b - a;
      if (++factors == 3) {
        acc = n::mul(acc, small(chunk));
        chunk = 1;
        factors = 0;
      }
    }
    acc = n::mul(acc, small(chunk));
    out[i] = negative ? n::neg(acc) : acc;
  }
  return out;
}

std::vector<ModN> difference_products(std::span<const std::uint32_t> points) {
  if (points.size() <= 2 * kLeaf) return difference_products_pairwise(points);
  std::vector<Node> nodes;
  nodes.reserve(4 * points.size() / kLeaf + 4);
  const std::size_t root = build(nodes, points, 0, points.size());
  // P' at the roots of P.
  const std::vector<ModN>& p = nodes[root].poly;
  std::vector<ModN> derivative(p.size() - 1);
  for (std::size_t i = 1; i < p.size(); ++i) derivative[i - 1] = n::mul(p[i], small(i));
  std::vector<ModN> out(points.size());
  descend(nodes, root, derivative, points, out);
  return out;
}

}  // namespace lumenar::ecdsa::detail
