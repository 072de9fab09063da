"""The build backend for lumenar_wallet_mpc: CMake builds the extension (Release,
the module target alone) and this packs it, its type stub and py.typed into a
wheel for CPython's stable ABI.

It needs nothing beyond the standard library, so pip and python3 -m build run it
without build isolation from Debian's packages alone, never asking an index.

Settings, from pip's --config-settings or python3 -m build's -C, else the
environment:
  build-dir  LUMENAR_WHEEL_BUILD_DIR  build directory, relative to the source
             (default build-wheel). One that is already configured, such as a
             developer's Release build of the same checkout, is built as it is
             configured: its options stay as they are.
  jobs       LUMENAR_JOBS             parallel build jobs (default: every core)
"""

import base64
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sysconfig
import tarfile
import tempfile
import time
import tomllib
import zipfile
from pathlib import Path

MODULE = "lumenar_wallet_mpc"
EXTENSION = f"{MODULE}.abi3.so"
BUILT_EXTENSION = Path("src", "module", EXTENSION)
STUB_DIR = Path("src", "module", "python")


class BuildError(Exception):
    pass


# ---- what the distribution is ------------------------------------------------------

def _source() -> Path:
    return Path.cwd().resolve()  # every hook runs in the source tree's root


def _project(source: Path) -> dict:
    with open(source / "pyproject.toml", "rb") as f:
        project = dict(tomllib.load(f)["project"])
    # The version lives in CMake's project() alone, so the library and the wheel never disagree.
    cmake = (source / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\s*" + MODULE + r"\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b", cmake, re.M)
    if not found:
        raise BuildError("CMakeLists.txt: no project() VERSION to take the version from")
    project["version"] = found.group(1)
    floor = re.fullmatch(r">=\s*3\.([0-9]+)", project["requires-python"].strip())
    if not floor:
        raise BuildError("pyproject.toml: requires-python must be of the form >=3.N")
    # The extension is built for the stable ABI of the oldest CPython it accepts.
    project["python-tag"] = f"cp3{floor.group(1)}"
    return project


def _metadata(p: dict) -> bytes:
    return (f"Metadata-Version: 2.1\nName: {p['name']}\nVersion: {p['version']}\n"
            f"Summary: {p['description']}\nRequires-Python: {p['requires-python']}\n").encode()


def _tag(p: dict) -> str:
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return f"{p['python-tag']}-abi3-{platform}"


def _dist_info(p: dict) -> str:
    return f"{p['name']}-{p['version']}.dist-info"


def _dist_info_files(p: dict) -> dict[str, bytes]:
    wheel = (f"Wheel-Version: 1.0\nGenerator: lumenar_wheel\nRoot-Is-Purelib: false\n"
             f"Tag: {_tag(p)}\n").encode()
    return {"METADATA": _metadata(p), "WHEEL": wheel, "top_level.txt": f"{MODULE}\n".encode()}


# ---- building the extension -----------------------------------------------------------

def _setting(settings, key: str, env: str):
    value = (settings or {}).get(key) or os.environ.get(env)
    if isinstance(value, list):  # a setting given more than once
        value = value[-1]
    return value or None


def _cmake_cache(path: Path) -> dict[str, str]:
    values = {}
    for line in path.read_text(errors="replace").splitlines():
        entry = re.match(r"([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)", line)
        if entry:
            values[entry.group(1)] = entry.group(2)
    return values


def _run(args):
    print("+", " ".join(str(a) for a in args), flush=True)
    subprocess.run([str(a) for a in args], check=True)


def _build_extension(source: Path, settings) -> Path:
    build = source / (_setting(settings, "build-dir", "LUMENAR_WHEEL_BUILD_DIR") or "build-wheel")
    cache = build / "CMakeCache.txt"
    if cache.is_file():
        values = _cmake_cache(cache)
        home = values.get("CMAKE_HOME_DIRECTORY", "")
        if not home or Path(home).resolve() != source:
            raise BuildError(f"{build} is configured for another source tree ({home}); "
                             "remove it or choose another build-dir")
        # A sanitizer or debug build must never ship: its extension does not even load without the
        # sanitizer's runtime.
        if values.get("CMAKE_BUILD_TYPE") != "Release":
            raise BuildError(f"{build} is a {values.get('CMAKE_BUILD_TYPE') or 'untyped'} build; "
                             "wheels are built from Release builds only")
    else:
        configure = ["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DLUMENAR_TESTS=OFF", "-DLUMENAR_BENCH=OFF"]
        for lang in ("C", "CXX"):
            if shutil.which("ccache") and not os.environ.get(f"CMAKE_{lang}_COMPILER_LAUNCHER"):
                configure.append(f"-DCMAKE_{lang}_COMPILER_LAUNCHER=ccache")
        _run(configure)
    jobs = _setting(settings, "jobs", "LUMENAR_JOBS") or str(os.cpu_count() or 4)
    _run(["cmake", "--build", build, "--target", MODULE, "-j", jobs])
    return build / BUILT_EXTENSION


# ---- archives --------------------------------------------------------------------------

def _epoch() -> int:
    # Fixed times make the same sources give the same archive, byte for byte.
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


def _record_row(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(path: Path, files: list[tuple[str, bytes, int]], record: str):
    stamp = time.gmtime(_epoch())[:6]
    rows = []
    with zipfile.ZipFile(path, "w") as wheel:
        def add(name, data, mode):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
        for name, data, mode in files:
            add(name, data, mode)
            rows.append(_record_row(name, data))
        rows.append(f"{record},,")
        add(record, ("\n".join(rows) + "\n").encode(), 0o644)


def _publish(tmp: Path, directory: str, name: str) -> str:
    # The temporary file was private; the archive gets the permissions of any new file.
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(tmp, 0o666 & ~mask)
    # Renamed into place whole: a failed build never leaves half an archive behind.
    os.replace(tmp, Path(directory) / name)
    return name


def _source_files(source: Path) -> list[str]:
    def git(*args):
        return subprocess.run(["git", "-C", source, *args], check=True, capture_output=True).stdout

    try:
        if Path(git("rev-parse", "--show-toplevel").decode().strip()).resolve() != source:
            raise OSError("not the root of a checkout")
        # Tracked files and new ones not yet added, never what .gitignore keeps out (build trees).
        names = [n for n in git("ls-files", "-z", "--cached", "--others", "--exclude-standard").decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):  # not a checkout: an unpacked sdist
        skip = re.compile(r"(^|/)(\.git|build|build-[^/]*|__pycache__|\.pytest_cache)(/|$)")
        names = [str(p.relative_to(source)) for p in source.rglob("*")
                 if p.is_file() and not skip.search(str(p.relative_to(source)))]
    return sorted(n for n in names if (source / n).is_file() and n != "PKG-INFO")


# ---- the hooks -------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    p = _project(_source())
    target = Path(metadata_directory) / _dist_info(p)
    target.mkdir(parents=True, exist_ok=True)
    for name, data in _dist_info_files(p).items():
        (target / name).write_bytes(data)
    return target.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    source = _source()
    p = _project(source)
    extension = _build_extension(source, config_settings)
    dist_info = _dist_info(p)
    files = [(EXTENSION, extension.read_bytes(), 0o755)]
    files += [(n, (source / STUB_DIR / n).read_bytes(), 0o644) for n in (f"{MODULE}.pyi", "py.typed")]
    files += [(f"{dist_info}/{n}", data, 0o644) for n, data in _dist_info_files(p).items()]
    name = f"{p['name']}-{p['version']}-{_tag(p)}.whl"
    with tempfile.NamedTemporaryFile(dir=wheel_directory, suffix=".part", delete=False) as tmp:
        pass
    try:
        _write_wheel(Path(tmp.name), files, f"{dist_info}/RECORD")
        return _publish(Path(tmp.name), wheel_directory, name)
    finally:
        Path(tmp.name).unlink(missing_ok=True)


def build_sdist(sdist_directory, config_settings=None):
    source = _source()
    p = _project(source)
    root = f"{p['name']}-{p['version']}"
    stamp = _epoch()

    def info(name, size, mode):
        t = tarfile.TarInfo(f"{root}/{name}")
        t.size, t.mtime, t.mode = size, stamp, mode
        return t

    names = _source_files(source)
    with tempfile.NamedTemporaryFile(dir=sdist_directory, suffix=".part", delete=False) as tmp:
        pass
    try:
        with open(tmp.name, "wb") as out, gzip.GzipFile(fileobj=out, mode="wb", mtime=stamp) as gz, \
                tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
            metadata = _metadata(p)
            tar.addfile(info("PKG-INFO", len(metadata), 0o644), io.BytesIO(metadata))
            for name in names:
                data = (source / name).read_bytes()
                mode = 0o755 if os.access(source / name, os.X_OK) else 0o644
                tar.addfile(info(name, len(data), mode), io.BytesIO(data))
        return _publish(Path(tmp.name), sdist_directory, f"{root}.tar.gz")
    finally:
        Path(tmp.name).unlink(missing_ok=True)

