import inspect
import sys
from pathlib import Path

import pytest
import pytest_asyncio

sys.path.insert(0, str(Path(__file__).parent))

from relay_support import Client, RelayProcess  # noqa: E402

HERE = Path(__file__).parent


def pytest_collection_modifyitems(items):
    # Every coroutine test here runs on its own event loop; no marker needed per test.
    for item in items:
        if Path(str(item.fspath)).parent == HERE and inspect.iscoroutinefunction(getattr(item, "obj", None)):
            item.add_marker(pytest.mark.asyncio)
            if item.get_closest_marker("timeout") is None:
                item.add_marker(pytest.mark.timeout(120))


@pytest.fixture
def start_relay(tmp_path_factory):
    """Starts relays with extra arguments; each is stopped (and must exit 0) after the test."""
    started = []

    def start(*args, state_dir=None):
        base = tmp_path_factory.mktemp("relay")
        relay = RelayProcess(state_dir or base / "state", list(args), base / "relay.log")
        started.append(relay)
        return relay

    yield start
    for relay in started:
        if relay.proc.poll() is None:
            assert relay.stop() == 0, relay.log_path.read_text()


@pytest.fixture(scope="session")
def relay(tmp_path_factory):
    """One relay with test hooks, shared by the tests that need nothing special."""
    base = tmp_path_factory.mktemp("shared-relay")
    proc = RelayProcess(base / "state", ["--test-hooks"], base / "relay.log")
    yield proc
    assert proc.stop() == 0, proc.log_path.read_text()


@pytest_asyncio.fixture
async def client(relay):
    c = Client(relay)
    yield c
    await c.close()
