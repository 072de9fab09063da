"""lumenar_wallet_mpc as an import: module object, runtime, registration, class shapes.

The module is loaded from $LUMENAR_BUILD_DIR/src/module (default build/ of this checkout).
Process-level behaviour (threads, environment, sub-interpreters) runs in child
interpreters so that each starts from a clean process.
"""

import ast
import importlib
import inspect
import os
import subprocess
import sys
import textwrap
import weakref
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("LUMENAR_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
MODULE_DIR = BUILD_DIR / "src" / "module"
EXTENSION = MODULE_DIR / "lumenar_wallet_mpc.abi3.so"
STUB = Path(__file__).resolve().parents[2] / "src" / "module" / "python" / "lumenar_wallet_mpc.pyi"

pytestmark = pytest.mark.skipif(
    not EXTENSION.is_file(), reason=f"{EXTENSION} not built (set LUMENAR_BUILD_DIR to a build with the module)"
)

# The full registration order; the scheme classes join as they are built.
ALL_NAMES = [
    "KarvoError",
    "PyInitKeygenResult",
    "PyMessageHash",
    "PyEcdsaKeygenResult",
    "PyEcdsaSignature",
    "PyEd25519KeygenResult",
    "PyEcdsa",
    "PyEd25519",
    "PyExportableEd25519",
]
VALUE_CLASSES = ALL_NAMES[1:6]
RESULT_CLASSES = ["PyEcdsaKeygenResult", "PyEcdsaSignature", "PyEd25519KeygenResult"]
SIGNATURES = {
    "PyInitKeygenResult": "(keygen_id, keygen_secret)",
    "PyMessageHash": "(hex_str)",
    "PyEcdsa": "(host_url)",
    "PyEd25519": "(host_url)",
    "PyExportableEd25519": "(host_url)",
}


@pytest.fixture(scope="module")
def m():
    sys.path.insert(0, str(MODULE_DIR))
    try:
        yield importlib.import_module("lumenar_wallet_mpc")
    finally:
        sys.path.remove(str(MODULE_DIR))


def run_child(code, **env):
    """Runs `code` in a fresh /usr/bin/python3 that can import the module; returns the result."""
    child_env = {k: v for k, v in os.environ.items() if k != "LUMENAR_WORKER_THREADS"}
    child_env.update(PYTHONPATH=str(MODULE_DIR), **env)
    return subprocess.run(
        ["/usr/bin/python3", "-c", textwrap.dedent(code)],
        env=child_env, capture_output=True, text=True, timeout=120, cwd="/",
    )


def test_all_lists_registered_names_in_order(m):
    present = [n for n in ALL_NAMES if hasattr(m, n)]
    assert m.__all__ == present
    assert present[:6] == ALL_NAMES[:6]
    public = sorted(n for n in vars(m) if not n.startswith("_"))
    assert public == sorted(m.__all__)
    assert m.__doc__ == ""
    assert m.__name__ == "lumenar_wallet_mpc"


def test_karvo_error_type(m):
    k = m.KarvoError
    assert issubclass(k, Exception) and k.__bases__ == (Exception,)
    assert (k.__module__, k.__name__, k.__qualname__) == ("lumenar_wallet_mpc", "KarvoError", "KarvoError")
    assert k.__doc__ is None
    assert {n for n in vars(k)} <= {"__module__", "__doc__", "__weakref__", "__dict__"}


@pytest.mark.parametrize("name", VALUE_CLASSES + ["PyEcdsa", "PyEd25519", "PyExportableEd25519"])
def test_class_shape(m, name):
    if not hasattr(m, name):
        pytest.skip(f"{name} is not built yet")
    cls = getattr(m, name)
    assert cls.__bases__ == (object,)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "lumenar_wallet_mpc")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    # No representation, comparison or hashing of its own.
    for slot in ("__repr__", "__eq__", "__hash__", "__lt__"):
        assert getattr(cls, slot) is getattr(object, slot), slot
    assert "__dict__" not in dir(cls) and "__weakref__" not in dir(cls)
    assert getattr(cls, "__text_signature__", None) == SIGNATURES.get(name)
    if name in RESULT_CLASSES:
        assert cls.__doc__ is None
        with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
            cls()


def test_instances_take_no_attributes_or_weak_references(m):
    h = m.PyMessageHash("00" * 32)
    with pytest.raises(AttributeError):
        h.extra = 1
    with pytest.raises(AttributeError):
        h.__dict__
    with pytest.raises(TypeError):
        weakref.ref(h)


def test_method_text_signatures(m):
    h = m.PyMessageHash
    assert h.sha256.__text_signature__ == "(data)"
    assert h.keccak256.__text_signature__ == "(data)"
    assert h.to_hex.__text_signature__ == "($self)"
    assert h.as_bytes.__text_signature__ == "($self)"
    assert m.PyInitKeygenResult.keygen_secret_hex.__text_signature__ == "($self)"
    assert str(inspect.signature(h.sha256)) == "(data)"
    # Attributes are descriptors without docstrings.
    for cls, attr in [(m.PyInitKeygenResult, "keygen_id"), (m.PyEcdsaSignature, "der")]:
        assert vars(cls)[attr].__doc__ is None


def test_stub_declares_what_exists(m):
    tree = ast.parse(STUB.read_text())
    stub_all = None
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            stub_all = ast.literal_eval(node.value)
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {f.name for f in node.body if isinstance(f, ast.FunctionDef)} - {"__new__"}
    assert stub_all == m.__all__
    assert set(classes) == set(m.__all__)
    for name, members in classes.items():
        runtime = {n for n in vars(getattr(m, name)) if not n.startswith("_")}
        assert members == runtime, name


def test_reimport_returns_the_same_objects_and_runtime():
    r = run_child("""
        import os, sys
        def threads(): return len(os.listdir('/proc/self/task'))
        before = threads()
        import lumenar_wallet_mpc as first
        after = threads()
        kept = [getattr(first, n) for n in first.__all__]
        del sys.modules['lumenar_wallet_mpc']
        import lumenar_wallet_mpc as second
        assert second is first
        assert [getattr(second, n) for n in second.__all__] == kept
        assert all(a is b for a, b in zip([getattr(second, n) for n in second.__all__], kept))
        assert threads() == after
        print(after - before, len(os.sched_getaffinity(0)))
    """)
    assert r.returncode == 0, r.stderr
    workers, cpus = map(int, r.stdout.split())
    # Importing starts the runtime's workers, one per usable CPU, and nothing else.
    assert workers == cpus


@pytest.mark.parametrize("value,workers", [("1", 1), ("3", 3)])
def test_worker_count_from_environment(value, workers):
    r = run_child("""
        import os
        before = len(os.listdir('/proc/self/task'))
        import lumenar_wallet_mpc
        print(len(os.listdir('/proc/self/task')) - before)
    """, LUMENAR_WORKER_THREADS=value)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout) == workers


@pytest.mark.parametrize("value", ["0", "-1", "many", "", "100000"])
def test_unbuildable_runtime_fails_the_import_not_the_process(value):
    r = run_child("""
        for attempt in range(2):
            try:
                import lumenar_wallet_mpc
            except BaseException as e:
                print(type(e).__module__, type(e).__name__, isinstance(e, Exception), '|', e)
        print('still running')
    """, LUMENAR_WORKER_THREADS=value)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[-1] == "still running"
    assert len(lines) == 3  # both attempts fail the same way
    for line in lines[:2]:
        head, text = line.split(" | ")
        assert head == "lumenar_wallet_mpc PanicException False"
        assert text.startswith("module runtime could not be built: LUMENAR_WORKER_THREADS")


def test_second_interpreter_is_refused():
    r = run_child(f"""
        import _xxsubinterpreters as interpreters
        import lumenar_wallet_mpc
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import sys; sys.path.insert(0, {str(MODULE_DIR)!r}); import lumenar_wallet_mpc")
        except interpreters.RunFailedError as e:
            print(e)
        interpreters.destroy(interp)
        print(lumenar_wallet_mpc.PyMessageHash.sha256(b'').to_hex()[:8])
    """)
    assert r.returncode == 0, r.stderr
    refused, still_works = r.stdout.splitlines()
    assert refused.startswith("<class 'ImportError'>: lumenar_wallet_mpc is already loaded in another interpreter")
    assert still_works == "e3b0c442"
