// The CPU-heavy steps of signing (base-OT multiplications, extension and
// random-VOLE expansions) run on a process-wide pool of threads, so that
// the independent work of both directions and of every peer proceeds at
// once while the session's strand keeps serving messages. The awaiting
// coroutine resumes on its own executor, the session's strand.
//
// Everything a step draws from an instance's generator is drawn before the
// step is cut into pieces, in protocol order, and every piece writes only
// its own entries: the results are the same bytes whatever the thread
// count and whatever order the pieces run in.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>

namespace lumenar::ecdsa::detail {

// The pool's thread count: LUMENAR_WORKER_THREADS when it holds a valid
// count, else one per processor available. With one thread, pieces run
// inline, in order, on the caller's thread.
std::size_t compute_threads();

// Runs piece(i) for every i < count on the pool and resumes the caller once
// every piece has run; what the pieces wrote is then visible to it. Pieces
// must not wait on each other. An exception of a piece (an internal error)
// is rethrown here, after all pieces have run.
boost::asio::awaitable<void> run_pieces(std::size_t count, std::function<void(std::size_t)> piece);

// body(begin, end) over [0, total) cut into ranges of at most `step`.
boost::asio::awaitable<void> run_ranges(std::size_t total, std::size_t step,
                                        std::function<void(std::size_t, std::size_t)> body);

// One piece: `body` on the pool.
boost::asio::awaitable<void> run_off_strand(std::function<void()> body);

}  // namespace lumenar::ecdsa::detail
