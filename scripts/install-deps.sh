#!/usr/bin/env bash
# The one install step: every system and npm package the project needs.
# Installs only what is missing, so a second run costs a few seconds.
set -euo pipefail

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format clang-tidy
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev libre2-dev libsimdjson-dev libicu-dev
  libpng-dev libjpeg62-turbo-dev libbrotli-dev libsodium-dev libcurl4-openssl-dev
  # the roots HTTPS is verified against; openssl serves the tests an unsigned certificate
  ca-certificates openssl
  # window, web view, tray, secret store
  libjavascriptcoregtk-4.1-dev libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  libsecret-1-dev
  # end-to-end runs: virtual display, web driver, session bus and keyring, private network
  webkit2gtk-driver xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools python3 xdotool x11-utils iproute2
  # browser tests of the web interface (playwright-core drives it; no browser download)
  chromium
  # real input on X11 (XInput 2, XTest) and the window manager its tests run under
  libx11-dev libxi-dev libxtst-dev libxrandr-dev libxext-dev openbox
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the web interface, from its lock file
if [ -f web/package.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi

# npm packages of the local cloud service. better-sqlite3 is built from source against the
# installed Node's headers: its prebuilt binaries would come from a host we do not reach.
if [ -f devservice/package.json ]; then
  if [ ! -d devservice/node_modules ] || [ devservice/package-lock.json -nt devservice/node_modules ]; then
    build=(npm_config_build_from_source=true JOBS="$(nproc)")
    [ -f /usr/include/node/node.h ] && build+=(npm_config_nodedir=/usr)
    (cd devservice && env "${build[@]}" npm ci --no-audit --no-fund && touch node_modules)
  fi
fi

# Benchmark only (`make bench` asks for them; nothing else needs them): OpenCV's template
# matching, the reference the image search is measured against, and JavaScriptCore's own
# shell (jsc), which tells the engine's speed from our script thread's.
if [ "${1:-}" = "--bench" ]; then
  bench_missing=()
  for pkg in libopencv-imgproc-dev libjavascriptcoregtk-4.0-bin; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || bench_missing+=("$pkg")
  done
  if [ ${#bench_missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${bench_missing[@]}"
  fi
fi
