#!/usr/bin/env bash
# Installs the Debian packages that building and testing sinuette needs and a fresh machine may
# lack. As root it runs apt-get; otherwise it names what is missing and stops.
set -euo pipefail

packages=(
  cmake g++ make pkg-config             # the build
  libgtest-dev                          # the tests
  libgif-dev                            # giflib, the decoder the tests judge the output with
  libpng-dev                            # libpng, with which sinuette-make reads its pictures
  gifsicle imagemagick python3 python3-pil  # the other decoders the tests read a run with
  mandoc                                # the tests check the man page with mandoc -T lint
  doxygen                               # the API reference, checked for warnings in the tests
  strace                                # injects system-call faults into the program in the tests
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "sinuette needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
