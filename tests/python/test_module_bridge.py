"""The asyncio bridge of lumenar_wallet_mpc.

Bodies come from the test extension _lumenar_bridge_probe (built with the tests
only), which spawns them through the module's own bridge: a body waits on an
Asio timer on the module runtime, then ends with a value, an error or a panic.
An event loop whose Futures record the context and thread of their completion
shows where and how the bridge settles them.
"""

import asyncio
import contextvars
import importlib
import os
import random
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
MODULE_DIR = BUILD_DIR / "src" / "module"

pytestmark = [
    pytest.mark.skipif(
        not (MODULE_DIR / "_lumenar_bridge_probe.abi3.so").is_file(),
        reason=f"test extension _lumenar_bridge_probe not built in {MODULE_DIR} (set LUMENAR_BUILD_DIR)",
    ),
    pytest.mark.timeout(120),
]

VAR = contextvars.ContextVar("bridge_test_var")
LONG = 600_000  # ms: a body that only ends early if cancelled


@pytest.fixture(scope="module")
def probe():
    sys.path.insert(0, str(MODULE_DIR))
    try:
        yield importlib.import_module("_lumenar_bridge_probe")
    finally:
        sys.path.remove(str(MODULE_DIR))


class RecordingFuture(asyncio.Future):
    """Notes the context variable and the thread at the moment it is settled."""

    seen = None

    def _note(self):
        self.seen = (VAR.get("unset"), threading.get_ident())

    def set_result(self, result):
        self._note()
        super().set_result(result)

    def set_exception(self, exception):
        self._note()
        super().set_exception(exception)


class RecordingLoop(asyncio.SelectorEventLoop):
    def __init__(self):
        super().__init__()
        self.problems = []
        self.set_exception_handler(lambda loop, context: self.problems.append(context))

    def create_future(self):
        return RecordingFuture(loop=self)


def run(main):
    with asyncio.Runner(loop_factory=RecordingLoop) as runner:
        result = runner.run(main())
        assert runner.get_loop().problems == []
        return result


def wait_until(condition, limit=30.0):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "condition never became true"
        time.sleep(0.005)


def stats(probe):
    spawned, finished, delivered, dropped = probe.stats()
    return dict(spawned=spawned, finished=finished, delivered=delivered, dropped=dropped)


def test_without_a_running_loop_nothing_starts(probe):
    before = stats(probe)
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        probe.sleep_value(0, 1)
    # Argument conversion still comes first.
    with pytest.raises(OverflowError):
        probe.sleep_value(-1, 1)

    # A loop running in another thread does not count for this one.
    async def other_thread():
        return await asyncio.to_thread(lambda: pytest.raises(RuntimeError, probe.sleep_value, 0, 1))

    run(other_thread)
    time.sleep(0.05)
    assert stats(probe) == before


def test_result_arrives_on_the_loop_thread_in_the_callers_context(probe):
    async def main():
        loop_thread = threading.get_ident()
        VAR.set("at the call")
        future = probe.sleep_value(20, 7)
        VAR.set("changed after the call")
        assert isinstance(future, RecordingFuture)
        assert future.get_loop() is asyncio.get_running_loop()
        assert await future == 7
        assert future.seen == ("at the call", loop_thread)

        VAR.set("error call")
        failing = probe.sleep_error(1, "value", "bad")
        VAR.set("later")
        with pytest.raises(ValueError):
            await failing
        assert failing.seen == ("error call", loop_thread)

    run(main)


@pytest.mark.parametrize(
    "start,error,text",
    [
        (lambda p: p.sleep_error(1, "karvo", "boom"), "KarvoError", "Executor error: boom"),
        (lambda p: p.sleep_error(0, "value", "n must be > 0"), "ValueError", "n must be > 0"),
        (lambda p: p.sleep_panic(1, "Bug!"), "TaskPanicError", "async task panicked: Bug!"),
        (lambda p: p.empty_body(), "TaskPanicError", "async task panicked: the task ended without a result"),
        # A result the delivery cannot build (here: a malformed signature record).
        (
            lambda p: p.sleep_signature(1, bytes(72)),
            "TaskPanicError",
            "async task panicked: A signature record of 73 to 137 bytes reaches the module. Bug!",
        ),
    ],
)
def test_failures_surface_at_the_await(probe, start, error, text):
    async def main():
        future = start(probe)  # no exception at the call
        with pytest.raises(Exception) as info:
            await future
        assert type(info.value).__name__ == error
        assert info.value.args == (text,)

    run(main)


def test_panic_exception_of_the_bridge_is_an_exception(probe):
    async def main():
        with pytest.raises(Exception) as info:
            await probe.sleep_panic(0, "x")
        assert type(info.value).__module__ == "lumenar_wallet_mpc"
        assert type(info.value).__bases__ == (Exception,)

    run(main)


def test_result_objects_are_built_at_delivery(probe):
    record = bytes(range(100))

    async def main():
        sig = await probe.sleep_signature(1, record)
        assert (bytes(sig.r), bytes(sig.s), sig.v, bytes(sig.der)) == (record[:32], record[32:64], 64, record[65:])

    run(main)


def test_many_bodies_at_once(probe):
    async def main():
        values = random.Random(1).sample(range(10**6), 500)
        futures = [probe.sleep_value(random.Random(v).randrange(0, 30), v) for v in values]
        assert await asyncio.gather(*futures) == values

    run(main)


def test_cancelling_drops_only_the_waiting_side(probe):
    async def main():
        before = stats(probe)
        future = probe.sleep_value(LONG, 1)
        keeps_running = probe.sleep_value(50, 2)
        await asyncio.sleep(0.01)
        future.cancel()
        with pytest.raises(asyncio.CancelledError):
            await future
        assert await keeps_running == 2
        # The cancelled body stopped waiting long before its ten minutes.
        await asyncio.to_thread(wait_until, lambda: stats(probe)["finished"] == before["finished"] + 2)
        after = stats(probe)
        assert after["delivered"] == before["delivered"] + 1
        assert after["dropped"] == before["dropped"] + 1
        assert future.cancelled()

    run(main)


def test_timeout_around_the_await_cancels(probe):
    async def main():
        before = stats(probe)
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(probe.sleep_value(LONG, 1), 0.02)
        await asyncio.to_thread(wait_until, lambda: stats(probe)["finished"] == before["finished"] + 1)

    run(main)


def test_cancellation_racing_completion(probe):
    async def main():
        rng = random.Random(7)
        futures = [probe.sleep_value(rng.randrange(0, 4), i) for i in range(400)]
        cancelled = set()
        for i, f in enumerate(futures):
            if rng.random() < 0.5:
                await asyncio.sleep(0)
                if f.cancel():
                    cancelled.add(i)
        results = await asyncio.gather(*futures, return_exceptions=True)
        for i, r in enumerate(results):
            if i in cancelled:
                assert isinstance(r, asyncio.CancelledError)
            else:
                assert r == i

    run(main)  # and no "invalid state" problem reached the loop's handler


def test_a_future_settled_elsewhere_is_left_alone(probe):
    async def main():
        future = probe.sleep_value(20, 1)
        future.set_result("mine")
        await asyncio.sleep(0.1)
        assert future.result() == "mine"

    run(main)


def test_an_awaitable_never_awaited_still_runs(probe):
    async def main():
        before = stats(probe)
        probe.sleep_value(1, 1)
        await asyncio.to_thread(wait_until, lambda: stats(probe)["delivered"] == before["delivered"] + 1)

    run(main)


def run_child(code):
    return subprocess.run(
        ["/usr/bin/python3", "-c", textwrap.dedent(code)],
        env=dict(os.environ, PYTHONPATH=str(MODULE_DIR)),
        capture_output=True, text=True, timeout=120, cwd="/",
    )


def test_closed_loop_is_reported_and_the_process_goes_on():
    r = run_child("""
        import asyncio, time, _lumenar_bridge_probe as probe
        loop = asyncio.new_event_loop()
        async def start():
            return [probe.sleep_value(100, 1)]
        [future] = loop.run_until_complete(start())
        loop.close()
        time.sleep(0.5)
        print("pending" if not future.done() else "done")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "pending"
    assert "Event loop is closed" in r.stderr


@pytest.mark.parametrize("delay", [0, 1, 2, 5, 10, 20])
def test_exit_with_bodies_in_flight(delay):
    # The interpreter finalises while bodies end and deliver: no crash, no hang.
    r = run_child(f"""
        import asyncio, _lumenar_bridge_probe as probe
        loop = asyncio.new_event_loop()
        async def start():
            return [probe.sleep_value(d, d) for d in range({delay}, {delay} + 20)]
        futures = loop.run_until_complete(start())
        print("exiting")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "exiting"
