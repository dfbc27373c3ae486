# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build and the tests need. Sourced by run.sh and test.sh.
# Usage: install_deps build|test

PRINT_AGENT_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libasio-dev libhttp-parser-dev libssl-dev zlib1g-dev libsimdjson-dev nlohmann-json3-dev
  libutf8proc-dev libqpdf-dev libseccomp-dev libcups2-dev libcurl4-openssl-dev libdbus-1-dev libpugixml-dev
  libpng-dev libgif-dev libpoppler-cpp-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmosquitto-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
)
# Services and tools used by the tests: a private cupsd with file-backed queues, PDF tools,
# a private D-Bus session bus with a recording notification server.
PRINT_AGENT_TEST_PACKAGES=(
  cups cups-client cups-bsd cups-filters poppler-utils ghostscript qpdf
  dbus python3-dbus python3-gi clang-format procps clang libclang-rt-14-dev
  fonts-dejavu-core xvfb x11-apps netpbm trayer xdotool
  chromium firefox-esr dpkg-dev lintian
  mosquitto mosquitto-clients openssl
)

_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

_missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}

install_deps() {
  local packages=("${PRINT_AGENT_BUILD_PACKAGES[@]}")
  if [ "${1:-build}" = test ]; then packages+=("${PRINT_AGENT_TEST_PACKAGES[@]}"); fi
  local missing
  missing=$(_missing_packages "${packages[@]}")
  if [ -n "$missing" ]; then
    echo "Installing Debian packages: $(echo $missing)"
    _as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    _as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
  fi
}

# configure_and_build DIR [cmake args...]: configures (once) and builds with Ninja.
configure_and_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    # ccache keeps compiled objects across build folders and fresh clones.
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$PRINT_AGENT_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@"
  fi
  cmake --build "$dir" -j "$(nproc)"
}
