"""The wheel as a user gets it: built from this checkout by python3 -m build without
isolation, installed with pip into a fresh virtual environment that sees no system
packages, used there through the local relay, and uninstalled without a trace.

The wheel reuses the Release build in $LUMENAR_BUILD_DIR, so it costs no second build.
"""

import ast
import base64
import email.parser
import hashlib
import importlib.util
import json
import os
import platform
import re
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path
from types import SimpleNamespace

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from test_module_ecdsa import BUILD_DIR, EXTENSION  # noqa: E402
from test_module_ecdsa_rooms import Relay, check_signature  # noqa: E402

REPO = HERE.parents[1]
STUB_DIR = REPO / "src" / "module" / "python"
MODULE = "lumenar_wallet_mpc"
VERSION = re.search(r"^project\(lumenar_wallet_mpc VERSION ([0-9.]+)", (REPO / "CMakeLists.txt").read_text(), re.M)[1]
DIST_INFO = f"{MODULE}-{VERSION}.dist-info"


def _build_type():
    cache = BUILD_DIR / "CMakeCache.txt"
    found = cache.is_file() and re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(), re.M)
    return found[1] if found else None


pytestmark = [
    pytest.mark.skipif(not EXTENSION.is_file(), reason=f"{EXTENSION} not built (set LUMENAR_BUILD_DIR)"),
    pytest.mark.skipif(_build_type() != "Release", reason=f"{BUILD_DIR} is not a Release build"),
    pytest.mark.timeout(600),
]


def run(args, **kw):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=900, **kw)
    assert r.returncode == 0, f"{args}\n{r.stdout}\n{r.stderr}"
    return r


def load_backend():
    spec = importlib.util.spec_from_file_location("lumenar_wheel", REPO / "build_backend" / "lumenar_wheel.py")
    backend = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(backend)
    return backend


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    run(["/usr/bin/python3", "-m", "build", "--wheel", "--no-isolation", "--outdir", out,
         "-C", f"build-dir={BUILD_DIR}", REPO])
    wheels = list(out.iterdir())
    assert len(wheels) == 1, wheels
    return wheels[0]


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_wheel_is_tagged_recorded_and_described(wheel):
    assert wheel.name == f"{MODULE}-{VERSION}-cp311-abi3-linux_{platform.machine()}.whl"
    assert wheel.stat().st_mode & 0o777 == 0o666 & ~umask()
    with zipfile.ZipFile(wheel) as z:
        files = {i.filename: z.read(i) for i in z.infolist()}
        modes = {i.filename: i.external_attr >> 16 for i in z.infolist()}
    assert sorted(files) == sorted([
        f"{MODULE}.abi3.so", f"{MODULE}.pyi", "py.typed",
        *(f"{DIST_INFO}/{n}" for n in ("METADATA", "WHEEL", "top_level.txt", "RECORD"))])
    assert files[f"{MODULE}.abi3.so"] == EXTENSION.read_bytes()
    assert modes[f"{MODULE}.abi3.so"] == 0o100755
    for name in (f"{MODULE}.pyi", "py.typed"):
        assert files[name] == (STUB_DIR / name).read_bytes()

    # RECORD names every other file with its digest and size, and itself without.
    rows = {}
    for line in files[f"{DIST_INFO}/RECORD"].decode().splitlines():
        name, digest, size = line.split(",")
        rows[name] = (digest, size)
    assert set(rows) == set(files)
    assert rows.pop(f"{DIST_INFO}/RECORD") == ("", "")
    for name, (digest, size) in rows.items():
        expected = base64.urlsafe_b64encode(hashlib.sha256(files[name]).digest()).rstrip(b"=").decode()
        assert (digest, size) == (f"sha256={expected}", str(len(files[name]))), name

    meta = email.parser.BytesParser().parsebytes(files[f"{DIST_INFO}/METADATA"])
    assert (meta["Metadata-Version"], meta["Name"], meta["Version"], meta["Requires-Python"]) == (
        "2.1", MODULE, VERSION, ">=3.11")
    assert meta["Summary"]
    info = email.parser.BytesParser().parsebytes(files[f"{DIST_INFO}/WHEEL"])
    assert (info["Wheel-Version"], info["Root-Is-Purelib"]) == ("1.0", "false")
    assert info.get_all("Tag") == [f"cp311-abi3-linux_{platform.machine()}"]


def test_same_build_gives_the_same_wheel(wheel, tmp_path, monkeypatch):
    monkeypatch.chdir(REPO)
    name = load_backend().build_wheel(str(tmp_path), {"build-dir": str(BUILD_DIR)})
    assert name == wheel.name and (tmp_path / name).read_bytes() == wheel.read_bytes()


def test_extension_needs_nothing_from_the_build_machine(wheel):
    """What another machine of the same kind needs: Debian's shared libraries, no libpython, no
    path into this build tree, and one exported symbol."""
    dynamic = run(["readelf", "-d", EXTENSION]).stdout
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
    assert needed and not [n for n in needed if "python" in n]
    for line in run(["ldd", EXTENSION]).stdout.splitlines():
        if "=>" in line:
            target = line.split("=>")[1].split()[0]
            assert target.startswith(("/lib/", "/usr/lib/")), line
    exported = run(["nm", "-D", "--defined-only", "--format=just-symbols", EXTENSION]).stdout.split()
    assert exported == [f"PyInit_{MODULE}"]


def test_sdist_carries_the_sources_and_no_build_output(tmp_path, monkeypatch):
    monkeypatch.chdir(REPO)
    name = load_backend().build_sdist(str(tmp_path))
    assert name == f"{MODULE}-{VERSION}.tar.gz" and os.listdir(tmp_path) == [name]
    assert (tmp_path / name).stat().st_mode & 0o777 == 0o666 & ~umask()
    with tarfile.open(tmp_path / name) as tar:
        members = {m.name.split("/", 1)[1]: m for m in tar.getmembers()}
        pkg_info = tar.extractfile(members["PKG-INFO"]).read()
    assert {"PKG-INFO", "pyproject.toml", "CMakeLists.txt", "build_backend/lumenar_wheel.py",
            "src/module/entry.cpp", "src/module/python/py.typed"} <= set(members)
    assert not [n for n in members if n.startswith(("build/", "build-", ".git/"))]
    assert members["scripts/install-module.sh"].mode == 0o755
    assert email.parser.BytesParser().parsebytes(pkg_info)["Version"] == VERSION


@pytest.mark.parametrize("cache, refusal", [
    ("CMAKE_BUILD_TYPE:STRING=Asan\n", "is a Asan build"),
    ("CMAKE_BUILD_TYPE:STRING=Debug\n", "is a Debug build"),
    ("", "is a untyped build"),
    (None, "is configured for another source tree"),
])
def test_backend_builds_only_from_a_release_build_of_this_checkout(tmp_path, monkeypatch, cache, refusal):
    monkeypatch.chdir(REPO)
    build = tmp_path / "build"
    build.mkdir()
    home = tmp_path if cache is None else REPO
    (build / "CMakeCache.txt").write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={home}\n{cache or ''}")
    out = tmp_path / "dist"
    out.mkdir()
    backend = load_backend()
    with pytest.raises(backend.BuildError, match=re.escape(refusal)):
        backend.build_wheel(str(out), {"build-dir": str(build)})
    assert not list(out.iterdir())


# ---- in a virtual environment of its own ------------------------------------------------

PARTIES = r"""
import asyncio, importlib.util, json, sys
import lumenar_wallet_mpc as m

async def main(host, api_key):
    e = m.PyEcdsa(host)
    ids = [e.init_keygen() for _ in range(3)]
    room = await e.create_room(3, api_key)
    keys = await asyncio.gather(*[e.keygen(room, 3, 2, k.keygen_secret, [x.keygen_id for x in ids]) for k in ids])
    digest = m.PyMessageHash.sha256(b"from a wheel")
    room = await e.create_room(2, api_key)
    sigs = await asyncio.gather(*[e.sign(room, keys[i].secret_share, digest, []) for i in (0, 2)])
    return keys, sigs, digest

keys, sigs, digest = asyncio.run(main(*sys.argv[1:3]))
json.dump(dict(
    file=m.__file__, all=m.__all__, path=sys.path,
    ecdsa_visible=importlib.util.find_spec("ecdsa") is not None,
    pubkeys=[bytes(k.pubkey_uncompressed).hex() for k in keys], digest=digest.to_hex(),
    sigs=[dict(r=bytes(s.r).hex(), s=bytes(s.s).hex(), v=s.v, der=bytes(s.der).hex()) for s in sigs],
), sys.stdout)
"""


def tree(root: Path) -> set[str]:
    return {str(p.relative_to(root)) for p in root.rglob("*") if "__pycache__" not in p.parts}


@pytest.fixture(scope="module")
def venv(wheel, tmp_path_factory):
    """A virtual environment without system site packages, before and after the wheel went in."""
    root = tmp_path_factory.mktemp("venv") / "env"
    run(["/usr/bin/python3", "-m", "venv", root])
    assert "include-system-site-packages = false" in (root / "pyvenv.cfg").read_text()
    python = root / "bin" / "python"
    site = Path(run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"]).stdout.strip())
    before = tree(root)
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check", wheel])
    return SimpleNamespace(root=root, python=python, site=site, before=before)


@pytest.fixture(scope="module")
def relay(tmp_path_factory):
    proc = Relay(tmp_path_factory.mktemp("wheel-relay"))
    yield proc
    assert proc.stop() == 0, proc.log_path.read_text()


def test_installed_wheel_keygens_and_signs_through_the_relay(venv, relay, tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["LUMENAR_EXTRA_CA_FILE"] = relay.ca
    out = run([venv.python, "-c", PARTIES, relay.host, relay.api_key], env=env, cwd=tmp_path).stdout
    r = json.loads(out)

    # The module came from the environment, which sees none of the system's packages.
    assert Path(r["file"]) == venv.site / f"{MODULE}.abi3.so"
    assert not r["ecdsa_visible"]
    assert not [p for p in r["path"] if "dist-packages" in p]
    # Its stub and marker lie beside it, and the stub declares exactly what it exports.
    assert (venv.site / "py.typed").is_file()
    stub = ast.parse((venv.site / f"{MODULE}.pyi").read_text())
    [stub_all] = [ast.literal_eval(n.value) for n in stub.body
                  if isinstance(n, ast.Assign) and n.targets[0].id == "__all__"]
    assert r["all"] == stub_all and "PyEcdsa" in r["all"]

    pubkey = bytes.fromhex(r["pubkeys"][0])
    assert set(r["pubkeys"]) == {pubkey.hex()}
    digest = hashlib.sha256(b"from a wheel").digest()
    assert r["digest"] == digest.hex()
    assert r["sigs"][0] == r["sigs"][1]
    sig = r["sigs"][0]
    check_signature(pubkey, digest, SimpleNamespace(
        r=bytes.fromhex(sig["r"]), s=bytes.fromhex(sig["s"]), der=bytes.fromhex(sig["der"]), v=sig["v"]))


def test_uninstall_removes_everything_it_installed(venv):
    installed = tree(venv.root) - venv.before
    assert {f"{MODULE}.abi3.so", f"{MODULE}.pyi", "py.typed", f"{DIST_INFO}/RECORD"} <= {
        str((venv.root / p).relative_to(venv.site)) for p in installed if (venv.root / p).is_relative_to(venv.site)}
    run([venv.python, "-m", "pip", "uninstall", "-y", "--disable-pip-version-check", MODULE])
    assert tree(venv.root) == venv.before
