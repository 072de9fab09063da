// Asio's TLS stream and Beast's non-template parts, compiled once here rather
// than again in every source that includes them (see mpc_infra/asio_impl.cpp).
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
