# Sourced by the scripts that set up a machine: installs the Debian packages
# named that are not installed yet (apt-get, as root or through sudo).
#   ensure_packages [--no-install-recommends] [--env NAME=VALUE]... PACKAGE...
# (--env: set for the package scripts, through sudo too)
ensure_packages() {
  local opts=() envs=(DEBIAN_FRONTEND=noninteractive)
  while :; do
    case "${1:-}" in
      --no-install-recommends) opts+=("$1"); shift ;;
      --env) envs+=("$2"); shift 2 ;;
      *) break ;;
    esac
  done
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
  $sudo env "${envs[@]}" apt-get "${lock[@]}" install -y -qq "${opts[@]}" "${missing[@]}"
}
