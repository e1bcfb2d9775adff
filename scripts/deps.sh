#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local services need,
# then the npm packages of the stand-in rendering engine (scripts/render-engine)
# and of the API viewer (docs/viewer), each pinned by its package-lock.json.
# Idempotent: only missing packages are installed, and the package index is only
# refreshed when something is missing; npm runs only when the lock file changed
# since the last install.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git ca-certificates
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-system1.81-dev
  libboost-context1.81-dev
  libpq-dev libhiredis-dev libcurl4-openssl-dev libssl-dev libcrypt-dev zlib1g-dev
  libhowardhinnant-date-dev tzdata libicu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql-15 postgresql-client-15 redis-server redis-tools redis-sentinel
  wrk curl jq python3 python3-yaml python3-aiosmtpd procps iproute2 haproxy
  prometheus
  nodejs qpdf poppler-utils fonts-dejavu-core fonts-droid-fallback
  clang libclang-rt-14-dev clang-tidy
)

# A folder's npm packages, installed exactly as locked; a stamp of the lock
# file makes a second run a no-op without the registry. Further arguments go
# to npm ci.
npm_packages() {
  local dir="$1" what="$2" sum
  shift 2
  sum="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$dir/node_modules/.lock-sha256" 2>/dev/null || true)" = "$sum" ]; then
    return 0
  fi
  # Debian's nodejs comes without npm (NodeSource's carries it).
  if ! command -v npm >/dev/null 2>&1; then
    echo "deps: installing npm"
    $SUDO apt-get install -y --no-install-recommends npm
  fi
  echo "deps: installing $what"
  (cd "$dir" && npm ci --omit=dev --prefer-offline --no-audit --no-fund --loglevel=error "$@")
  echo "$sum" >"$dir/node_modules/.lock-sha256"
}

node_packages() {
  npm_packages "$ROOT/scripts/render-engine" "the rendering engine's npm packages"
  # The API viewer served under /docs/assets: plain files, nothing to run at
  # install (its one dependency's install script only reports the download).
  npm_packages "$ROOT/docs/viewer" "the API viewer's npm package" --ignore-scripts
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  node_packages
  exit 0
fi

echo "deps: installing ${missing[*]}"
$SUDO apt-get update -qq
# The Debian redis package tries to start its own service on 6379; keep it from doing so.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
node_packages
