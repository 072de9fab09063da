// Placeholder definitions until the keygen, sign and export runs land.
#include "base/fatal.hpp"
#include "executor/ecdsa_operations.hpp"

namespace lumenar::executor {

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_keygen(RoomArgs, KeygenParams) {
  lumenar::fatal("ECDSA keygen run not built");
}
boost::asio::awaitable<Result<SignatureRecord, Error>> run_ecdsa_sign(RoomArgs, SignParams) {
  lumenar::fatal("ECDSA sign run not built");
}
boost::asio::awaitable<Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>> run_ecdsa_extract(RoomArgs,
                                                                                                   ExportParams) {
  lumenar::fatal("ECDSA export run not built");
}

}  // namespace lumenar::executor
