#!/usr/bin/env bash
# Puts Debian's iPXE CD image (ipxe.iso of the `ipxe` package, unmodified) into the guest cache
# folder for the network boot test. The cache folder is $MIRVO_LINUX_CACHE, else build/linux-guest,
# as for scripts/make-linux-guest.sh; a package already there is not fetched again.
#
# Needs: apt-get, dpkg-deb.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${MIRVO_LINUX_CACHE:-$repo/build/linux-guest}"
mkdir -p "$cache/debs"
cache="$(cd "$cache" && pwd)"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if ! compgen -G "$cache/debs/ipxe_*_all.deb" >/dev/null; then
  apt-cache show ipxe >/dev/null 2>&1 || $SUDO apt-get update -qq
  (cd "$cache/debs" && apt-get download -q ipxe 2>&1 |
    grep -v '^W: Download is performed unsandboxed' || true)
fi
deb="$(ls "$cache"/debs/ipxe_*_all.deb 2>/dev/null | head -1)"
[ -n "$deb" ] || { echo "make-ipxe-guest: could not download ipxe" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
cp "$work/usr/lib/ipxe/ipxe.iso" "$cache/ipxe.iso"
echo "make-ipxe-guest: $cache/ipxe.iso"
