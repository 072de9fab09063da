// karvo_create_room and its task: a new room on the relay over HTTPS.
#include "executor/c_api.hpp"
#include "executor/engine_error.hpp"
#include "server_tools/room_creation.hpp"

namespace lumenar::executor::c_api {
namespace {

// Gets the engine runtime (built on first use), then awaits the relay call, which is handed the
// runtime's blocking executor. A failed call becomes an operation failure wrapping a create_room
// engine error. A successful call yields the room's display UUID as the task's single text.
SingleTaskBody create_room_task(relay::RoomServer server, std::uint16_t parties, SecretText api_key) {
  EngineRuntime& rt = runtime_once_init();
  auto room = co_await relay::create_room(std::move(server), parties, std::string(api_key.begin(), api_key.end()),
                                          rt.blocking_executor());
  if (!room) {
    co_return Err(operation_failure(BoxedError(executor::Error(EngineError::create_room(std::move(room).error())))));
  }
  const std::string text = relay::display_room_uuid(*room);
  co_return TaskText(text.begin(), text.end());
}

}  // namespace
}  // namespace lumenar::executor::c_api

using namespace lumenar;
using namespace lumenar::executor::c_api;

extern "C" ResultFFI karvo_create_room(ConstStr host_url, uint16_t n, ConstStr api_key, SingleResultCallback callback,
                                       void* ctx) {
  // Each lambda checks one C argument. Their values reach create_room_task as server, party count
  // and API key, matching its parameters.
  return spawn_checked(
      callback, ctx, create_room_task, [&] { return read_host_url(host_url); },
      [&]() -> Result<std::uint16_t, FfiError> {
        // Room creation reports a bad party count as an executor failure.
        auto parties = mpc::NumberOfParties::create(n);
        // Zero or any other count that NumberOfParties rejects fails here, before any task starts.
        if (!parties) return Err(FfiError(ErrorKind::ExecutorError, BoxedError(parties.error())));
        // The raw n is passed on; the NumberOfParties object serves only as the check.
        return n;
      },
      [&] { return read_api_key(api_key); });
}
