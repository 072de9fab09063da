// Files of the checkout that tests and benchmarks read (library
// lumenar_test_paths, made by CMake).
#pragma once

namespace lumenar::test_support {

// relay/lumenar_relay.py, the project's local relay.
const char* relay_script() noexcept;
// The shared test vectors beside the checkout.
const char* vectors_dir() noexcept;

}  // namespace lumenar::test_support
