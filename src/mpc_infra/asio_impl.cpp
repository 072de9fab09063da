// Asio's non-template parts (the scheduler, the reactor, the error categories),
// compiled once here rather than again in every source that includes Asio.
// Every target reaches Asio through this component, whose public compile
// definitions switch Asio to separate compilation.
#include <boost/asio/impl/src.hpp>
