# Sourced by scripts/run and scripts/test: installs the Debian packages a step
# needs, only those that are missing, with one `apt-get update` first.

QV_BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libssh-dev libssl-dev libasio-dev nlohmann-json3-dev libre2-dev
  libcurl4-openssl-dev libfmt-dev libsecret-1-dev libargon2-dev
)

QV_TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest python3 procps iproute2 curl
  openssh-server openssh-client sshpass socat lrzsz
  inetutils-telnetd inetutils-telnet tmux wireshark-common
  gnome-keyring libsecret-tools dbus zsh openssl
)

qv_ensure_packages() {
  local missing=() line pkg status
  while read -r line; do
    pkg=${line%% *}
    status=${line#* }
    [[ $status == "install ok installed" ]] || missing+=("$pkg")
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null)
  # dpkg-query prints nothing for a package it has never heard of.
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root: run this as root or install sudo." >&2; return 1; }
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 || return 1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >&2 || return 1
}
