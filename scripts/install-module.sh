#!/usr/bin/env bash
# Builds the Python module lumenar_wallet_mpc (Release) as a wheel and installs it
# with pip for Debian's python3: the extension, its type stub and the py.typed
# marker go into the local site directory (/usr/local/lib/python3.X/dist-packages),
# and `python3 -m pip uninstall --break-system-packages lumenar_wallet_mpc` removes
# them again. Needs nothing beyond Debian's archive: pip asks no index. Safe to run
# again; an older install is replaced.
#
#   LUMENAR_WHEEL_BUILD_DIR  build directory (default: <checkout>/build-wheel)
#   LUMENAR_SITE_DIR         install into this directory instead (pip --target)
#   LUMENAR_JOBS             parallel build jobs (default: every core)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
pip=("$python" -m pip --disable-pip-version-check)

bash "$repo/scripts/install-deps.sh"

# The wheel is built as the calling user; only the install may need root.
dist=$(mktemp -d)
trap 'rm -rf "$dist"' EXIT
"${pip[@]}" wheel --no-build-isolation --no-index --no-deps --wheel-dir "$dist" "$repo"
wheels=("$dist"/lumenar_wallet_mpc-*.whl)

install=(install --no-index --no-deps --force-reinstall --root-user-action=ignore)
site=${LUMENAR_SITE_DIR:-}
if [ -n "$site" ]; then
  install+=(--target "$site" --upgrade)
else
  # Debian marks its python3 as externally managed (PEP 668) and pip refuses to
  # install for it unless told. This puts one distribution, with no dependencies,
  # into /usr/local, where Debian's own packages never write.
  install+=(--break-system-packages)
  site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
fi

SUDO=""
if ! { mkdir -p "$site" 2>/dev/null && [ -w "$site" ]; }; then
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
fi
$SUDO "${pip[@]}" "${install[@]}" "${wheels[@]}"

# Import it as a user would: from outside the checkout.
(cd / && PYTHONPATH="${LUMENAR_SITE_DIR:-}" "$python" -c 'import lumenar_wallet_mpc as m; print("installed", m.__file__)')
