# The Debian 12 packages the build, the demo disk and the tests need, and their installer; sourced
# by scripts/run and scripts/test so both install from one list.
korvalune_packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev googletest
  ntfs-3g ntfs-3g-dev dosfstools e2fsprogs mtools faketime fdisk gdisk sleuthkit testdisk ldmtool fatresize
  xxd python3 qemu-utils
  qt6-base-dev qt6-qpa-plugins libxcb1-dev qt6-image-formats-plugins fonts-dejavu-core fonts-liberation
  imagemagick sox ffmpeg zip
  clang libclang-rt-14-dev
)

# Installs the packages of the list that are missing (with sudo when not root).
korvalune_install_missing_packages() {
  local missing=() p sudo=
  for p in "${korvalune_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
