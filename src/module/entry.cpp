// The extension's only exported symbol.
#include "module/init.hpp"

PyMODINIT_FUNC PyInit_lumenar_wallet_mpc(void) { return lumenar::module::init_module(); }
