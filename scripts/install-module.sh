#!/usr/bin/env bash
# Builds the Python module lumenar_wallet_mpc (Release) and installs it for
# Debian's python3: the extension, its type stub and the py.typed marker go
# into the interpreter's local site directory, with a dist-info record so pip
# lists it. Needs nothing beyond Debian's archive. Safe to run again.
#
#   LUMENAR_INSTALL_BUILD_DIR  build directory (default: <checkout>/build-install)
#   LUMENAR_SITE_DIR           install here instead of python3's local site directory
#   LUMENAR_JOBS               parallel build jobs (default 4)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
build=${LUMENAR_INSTALL_BUILD_DIR:-$repo/build-install}
jobs=${LUMENAR_JOBS:-4}

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLUMENAR_TESTS=OFF -DLUMENAR_BENCH=OFF -DPython3_EXECUTABLE="$python"
cmake --build "$build" --target lumenar_wallet_mpc -j "$jobs"

extension="$build/src/module/lumenar_wallet_mpc.abi3.so"
stub="$repo/src/module/python/lumenar_wallet_mpc.pyi"
marker="$repo/src/module/python/py.typed"
version=$(sed -n 's/^project(lumenar_wallet_mpc VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "cannot read the project version" >&2; exit 1; }

# The directory python3 reads for locally installed packages (Debian:
# /usr/local/lib/python3.X/dist-packages).
site=${LUMENAR_SITE_DIR:-$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')}
if [ -z "${LUMENAR_SITE_DIR:-}" ]; then
  "$python" -c 'import sys; sys.exit(0 if sys.argv[1] in sys.path else 1)' "$site" || {
    echo "$site is not on $python's search path" >&2
    exit 1
  }
fi

SUDO=""
if ! { mkdir -p "$site" 2>/dev/null && [ -w "$site" ]; }; then
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
fi

dist="lumenar_wallet_mpc-$version.dist-info"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$dist"
cp "$extension" "$stub" "$marker" "$stage/"
printf 'Metadata-Version: 2.1\nName: lumenar_wallet_mpc\nVersion: %s\nSummary: Threshold-wallet protocols for one party, through rooms on a relay\nRequires-Python: >=3.11\n' \
  "$version" > "$stage/$dist/METADATA"
printf 'lumenar-install-module\n' > "$stage/$dist/INSTALLER"
printf 'lumenar_wallet_mpc\n' > "$stage/$dist/top_level.txt"
"$python" - "$stage" "$dist" <<'PY'
import base64, hashlib, pathlib, sys
stage, dist = pathlib.Path(sys.argv[1]), sys.argv[2]
rows = []
for name in ["lumenar_wallet_mpc.abi3.so", "lumenar_wallet_mpc.pyi", "py.typed",
             f"{dist}/METADATA", f"{dist}/INSTALLER", f"{dist}/top_level.txt"]:
    data = (stage / name).read_bytes()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    rows.append(f"{name},sha256={digest},{len(data)}")
rows.append(f"{dist}/RECORD,,")
(stage / dist / "RECORD").write_text("\n".join(rows) + "\n")
PY

# Each file is replaced in one rename, so a running interpreter never sees half a file.
install_file() {  # source target
  $SUDO install -m 0644 "$1" "$2.tmp.$$"
  $SUDO mv -f "$2.tmp.$$" "$2"
}
$SUDO mkdir -p "$site/$dist"
# Older versions' records go; this one is rewritten.
for old in "$site"/lumenar_wallet_mpc-*.dist-info; do
  [ -d "$old" ] && [ "$old" != "$site/$dist" ] && $SUDO rm -rf "$old"
done
for f in lumenar_wallet_mpc.abi3.so lumenar_wallet_mpc.pyi py.typed; do
  install_file "$stage/$f" "$site/$f"
done
for f in METADATA INSTALLER top_level.txt RECORD; do
  install_file "$stage/$dist/$f" "$site/$dist/$f"
done

# Import it as a user would: from outside the checkout.
(cd / && PYTHONPATH="${LUMENAR_SITE_DIR:-}" "$python" -c 'import lumenar_wallet_mpc as m; print("installed", m.__file__)')
