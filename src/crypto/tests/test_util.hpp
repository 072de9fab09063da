// Small helpers shared by this component's tests.
#pragma once

#include "support/hex.hpp"

namespace lumenar::crypto::testing {

using test_support::bytes_of;
using test_support::hex;
using test_support::unhex;
using test_support::unhex_array;

}  // namespace lumenar::crypto::testing
