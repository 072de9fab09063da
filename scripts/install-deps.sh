#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libsecp256k1-dev libsodium-dev libssl-dev libgmp-dev
  libboost1.81-dev libcurl4-openssl-dev
  librust-blake3-dev b3sum
  python3-dev python3-pip python3-build python3-venv
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 lld-14 libfuzzer-14-dev libclang-rt-14-dev valgrind
  python3-pytest python3-pytest-asyncio python3-pytest-timeout
  python3-aiohttp python3-trustme openssl
  python3-cryptography python3-nacl python3-ecdsa python3-pycryptodome python3-base58
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
