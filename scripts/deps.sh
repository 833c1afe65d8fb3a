# Sourced by scripts/run, scripts/test and scripts/bench: installs the Debian
# packages a step needs, only those that are missing, with one `apt-get
# update` first.

QV_BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libssh-dev libssl-dev libasio-dev nlohmann-json3-dev libre2-dev
  libcurl4-openssl-dev libfmt-dev libsecret-1-dev libargon2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev libbrotli-dev libxtst-dev
)

# The fuzz preset's compiler: Debian 12's clang 14 with its libFuzzer.
QV_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# What the tests run (each package's programs or modules appear in tests/);
# the benchmarks' own peers are in QV_BENCH_PACKAGES.
QV_TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest python3 procps iproute2 curl
  openssh-server openssh-client sshpass socat lrzsz
  inetutils-telnetd inetutils-telnet tmux wireshark-common tshark
  gnome-keyring libsecret-tools dbus zsh openssl putty-tools ansible-core python3-textfsm
  iputils-ping traceroute nmap sudo nftables
  xvfb openbox xdotool x11-utils wmctrl python3-dbus python3-gi xterm
  imagemagick tesseract-ocr tesseract-ocr-eng xclip
  nodejs chromium
)

# The peers scripts/bench runs each benchmark beside.
QV_BENCH_PACKAGES=(
  python3 procps openssh-server openssh-client sshpass socat lrzsz putty-tools
  inetutils-telnetd inetutils-telnet wrk nmap python3-netmiko
  xvfb xauth openbox xdotool xterm
)

qv_ensure_packages() {
  local missing=() pkg
  local -A installed=()
  # One query for all: packages dpkg has never heard of print nothing.
  while read -r pkg; do
    installed[$pkg]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
             awk '$2 == "install" && $3 == "ok" && $4 == "installed" { sub(/:.*/, "", $1); print $1 }')
  for pkg in "$@"; do
    [[ -n ${installed[$pkg]:-} ]] || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root: run this as root or install sudo." >&2; return 1; }
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}" >&2
  # A fresh machine often runs its first automatic upgrade just then: wait
  # for its lock (up to 10 minutes) instead of failing at once.
  local wait_lock=(-o DPkg::Lock::Timeout=600)
  local by_hand="${sudo[*]:+${sudo[*]} }apt-get ${wait_lock[*]} install -y --no-install-recommends ${missing[*]}"
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" update -q >&2 ||
     ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y -q \
         --no-install-recommends "${missing[@]}" >&2; then
    echo "Could not install: ${missing[*]}. Install them by hand, then run this again:" >&2
    echo "  ${by_hand}" >&2
    return 1
  fi
}
