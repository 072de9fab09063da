// ECDSA refresh, reshare and import runs end to end through the local relay
// over TLS on loopback, every party in this process, all 2-of-3: refresh by
// the three holders; reshare to a new 2-of-3 set of two holders and one
// newcomer; import of a key by one party into three. Wall time from the
// parties' start to the last party's result (room creation excluded),
// median and 95th percentile over 25 runs each. Starts
// relay/lumenar_relay.py itself; without python3-aiohttp it says so and
// runs nothing.
#define LUMENAR_RELAY_PROCESS_ONLY
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "operation_runs.hpp"

namespace {

namespace asio = boost::asio;
using namespace lumenar;
using namespace lumenar::executor;
using namespace lumenar::executor::testing;
using namespace lumenar::executor::testing::bench;
using RunError = lumenar::executor::Error;
using ShareRun = asio::awaitable<Result<EcdsaSecretShare, RunError>>;

constexpr int kRuns = 25;

void BM_Refresh2of3(benchmark::State& state) {
  timed_runs<EcdsaSecretShare>(state, 3, [](const RoomArgs& room) {
    std::vector<ShareRun> runs;
    for (const auto& share : g_key->shares) runs.push_back(run_ecdsa_refresh(room, share));
    return runs;
  });
}

// Holders 1 and 2 stay, a newcomer takes the third place.
void BM_Reshare2of3(benchmark::State& state) {
  timed_runs<EcdsaSecretShare>(state, 3, [](const RoomArgs& room) {
    const auto newcomer = noise::generate_keypair();
    const KeygenIds ids{g_key->keypairs[0].public_key(), g_key->keypairs[1].public_key(), newcomer.public_key()};
    std::vector<ShareRun> runs;
    runs.push_back(run_ecdsa_reshare_remaining_party(room, 2, g_key->shares[0], ids));
    runs.push_back(run_ecdsa_reshare_remaining_party(room, 2, g_key->shares[1], ids));
    runs.push_back(run_ecdsa_reshare_new_party(room, 2, newcomer, ids));
    return runs;
  });
}

void BM_Import2of3(benchmark::State& state) {
  timed_runs<EcdsaSecretShare>(state, 3, [](const RoomArgs& room) {
    const auto pairs = sorted_keypairs(3);
    SecretArray<32> key;
    key[31] = 7;
    std::vector<ShareRun> runs;
    runs.push_back(run_ecdsa_import_importer(room, 2, key, std::nullopt, pairs[0], keygen_ids(pairs)));
    runs.push_back(run_ecdsa_import_recipient(room, 2, pairs[1], keygen_ids(pairs)));
    runs.push_back(run_ecdsa_import_recipient(room, 2, pairs[2], keygen_ids(pairs)));
    return runs;
  });
}

}  // namespace

BENCHMARK(BM_Refresh2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Reshare2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });
BENCHMARK(BM_Import2of3)->Apply([](benchmark::internal::Benchmark* b) { configure(b, kRuns); });

int main(int argc, char** argv) { return run_with_key(argc, argv, "ecdsa_share_operations_bench"); }
