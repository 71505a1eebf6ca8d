#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quorrin needs.
# Does nothing (and needs no network) when they are all present already.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # the libFuzzer build (clang with its sanitizer and fuzzer runtimes)
  clang libclang-rt-14-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-declarative-dev libqt6svg6 qt6-qpa-plugins
  libgl-dev
  # libraries
  nlohmann-json3-dev libplist-dev libcpp-httplib-dev libssl-dev libqrencode-dev libzxing-dev
  libsecret-1-dev libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas dbus dbus-x11
  # a Secret Service for the keychain tests (started on a private session bus)
  gnome-keyring
  # peers and data used at run time and by the tests
  v2ray shadowsocks-libev tor-geoipdb curl openssl ca-certificates xdg-utils nodejs
  # other PAC clients: GIO's resolver as GNOME applications use it (its PAC runner evaluates
  # scripts through libproxy's JavaScriptCore plugin) and pacparser, an ES3-only engine
  glib-networking libproxy1-plugin-webkit python3-pacparser
  # libproxy on GNOME's settings, as its programs ask it: its GSettings module and the
  # "proxy" command
  libproxy1-plugin-gsettings libproxy-tools
  # Plasma's: KIO's HTTP client (kioclient5) and kded5 with its PAC client
  kde-cli-tools
  # installing and packaging: the desktop entry and metadata checks, the Debian package
  desktop-file-utils appstream dpkg-dev file python3 lintian
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  # kills programs at chosen system calls (the interrupted-write tests)
  strace
  # the built program on a desktop of its own: a window manager, a tray host, a user at the keys
  openbox trayer xdotool
  fonts-noto-cjk fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# A package manager lock held by another installer is waited for, not fought.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
