// Placeholder definitions until the refresh, reshare and import runs land.
#include "base/fatal.hpp"
#include "executor/ecdsa_operations.hpp"

namespace lumenar::executor {

boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_refresh(RoomArgs, const EcdsaSecretShare&) {
  lumenar::fatal("ECDSA refresh run not built");
}
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_new_party(RoomArgs, std::uint16_t,
                                                                                    noise::TransportKeypair,
                                                                                    KeygenIds) {
  lumenar::fatal("ECDSA reshare run not built");
}
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_reshare_remaining_party(RoomArgs, std::uint16_t,
                                                                                          const EcdsaSecretShare&,
                                                                                          KeygenIds) {
  lumenar::fatal("ECDSA reshare run not built");
}
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_importer(
    RoomArgs, std::uint16_t, SecretArray<32>, std::optional<std::array<std::uint8_t, 32>>, noise::TransportKeypair,
    KeygenIds) {
  lumenar::fatal("ECDSA import run not built");
}
boost::asio::awaitable<Result<EcdsaSecretShare, Error>> run_ecdsa_import_recipient(RoomArgs, std::uint16_t,
                                                                                   noise::TransportKeypair, KeygenIds) {
  lumenar::fatal("ECDSA import run not built");
}

}  // namespace lumenar::executor
