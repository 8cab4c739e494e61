# Sourced by the scripts that set up a machine: installs the Debian packages
# named that are not installed yet (apt-get, as root or through sudo).
#   ensure_packages [--no-install-recommends] PACKAGE...
ensure_packages() {
  local opts=()
  if [ "${1:-}" = "--no-install-recommends" ]; then opts+=("$1"); shift; fi
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Another package manager at work (an unattended upgrade on a fresh
  # machine) holds the lock for a while: waited for, not failed on.
  local lock=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "${opts[@]}" "${missing[@]}"
}
