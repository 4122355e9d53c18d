#!/usr/bin/env bash
# The Debian package in a fresh Debian 12 (bookworm) chroot:
#   - apt-get resolves the package's dependencies (simulated on the fresh
#     base), then installs them and the package; the unit is enabled
#     offline (no systemd runs in a chroot);
#   - "norva-security version" runs;
#   - apt-get remove leaves only /var/lib/norva-security;
#   - apt-get purge leaves nothing.
# The base comes from debootstrap once and is kept as a tarball (and the
# downloaded packages as an archive) under /var/tmp/norva-chroot. Mounts and
# the chroot are removed on every way out. Needs root.
#
#   paket/chroot-test.sh PAKET.deb
set -euo pipefail
deb=$(realpath "$1")
ablage=${NORVA_CHROOT_ABLAGE:-/var/tmp/norva-chroot}
spiegel=${NORVA_SPIEGEL:-http://deb.debian.org/debian}
basis=$ablage/bookworm-minbase.tar.gz
mkdir -p "$ablage/archiv/partial"

wurzel=""
eingehaengt=()
aufraeumen() {
  local i
  for ((i = ${#eingehaengt[@]} - 1; i >= 0; i--)); do
    umount "${eingehaengt[i]}" 2>/dev/null || umount -l "${eingehaengt[i]}" 2>/dev/null || true
  done
  [[ -n "$wurzel" && -d "$wurzel" ]] || return 0
  # Never delete through a mount that is still there.
  if grep -q " $wurzel[/ ]" /proc/self/mounts; then
    echo "chroot-test: $wurzel is still mounted, left in place" >&2
  else
    rm -rf --one-file-system "$wurzel"
  fi
}
trap aufraeumen EXIT

if [[ ! -s "$basis" ]]; then
  wurzel=$(mktemp -d "$ablage/bau.XXXXXX")
  echo "== debootstrap bookworm (once)" >&2
  debootstrap --variant=minbase bookworm "$wurzel" "$spiegel" >"$ablage/debootstrap.log" 2>&1 ||
    { tail -n 20 "$ablage/debootstrap.log" >&2; exit 1; }
  tar -C "$wurzel" -czf "$basis.neu" . && mv "$basis.neu" "$basis"
  rm -rf --one-file-system "$wurzel"
fi

wurzel=$(mktemp -d /var/tmp/norva-chroot-lauf.XXXXXX)
tar -C "$wurzel" -xzf "$basis"
haenge() {  # haenge ZIEL MOUNT-ARGS…
  local ziel=$1
  shift
  mount "$@" "$ziel"
  eingehaengt+=("$ziel")
}
haenge "$wurzel/proc" -t proc proc
haenge "$wurzel/dev" --bind /dev
haenge "$wurzel/var/cache/apt/archives" --bind "$ablage/archiv"
cp /etc/resolv.conf "$wurzel/etc/resolv.conf"
# No service starts inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$wurzel/usr/sbin/policy-rc.d"
chmod 0755 "$wurzel/usr/sbin/policy-rc.d"
cp "$deb" "$wurzel/tmp/paket.deb"

im() { chroot "$wurzel" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
apt() { im apt-get -o Dpkg::Use-Pty=0 -o APT::Keep-Downloaded-Packages=true -qq -y --no-install-recommends "$@"; }
# Everything on the chroot's disk but the package manager's own state,
# caches, logs and the mounts. /opt is left out: no package of the base owns
# it, so dpkg removes it with the package once it is empty.
bestand() {
  im find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp \
    -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \
    -o -path /etc/ld.so.cache \) -prune -o -print | grep -vx /opt | sort
}
fehler() { echo "chroot-test: $*" >&2; exit 1; }

apt update
echo "== apt-get resolves the dependencies on the fresh base" >&2
im apt-get -s --no-install-recommends install /tmp/paket.deb | grep -E '^(Inst|Conf) ' | sed 's/^/   /' >&2
abh=$(dpkg-deb -f "$deb" Depends)
apt satisfy "$abh" >/dev/null
bestand >"$wurzel/../$(basename "$wurzel").vorher"
vorher=$wurzel/../$(basename "$wurzel").vorher
trap 'rm -f "$vorher"; aufraeumen' EXIT

echo "== apt-get install ./norva-security.deb" >&2
apt install /tmp/paket.deb
im dpkg-query -W -f='${Status}\n' norva-security | grep -q "install ok installed" || fehler "not installed"
[[ -L "$wurzel/etc/systemd/system/multi-user.target.wants/norva-security.service" ]] || fehler "unit not enabled"
[[ -f "$wurzel/etc/xdg/autostart/norva-security-helfer.desktop" ]] || fehler "no autostart entry"
im /opt/norva-security/norva-security version | tee /dev/stderr | grep -q '^Norva Security ' || fehler "version"

echo "== apt-get remove" >&2
apt remove norva-security
diff <(cat "$vorher") <(bestand) | grep '^[<>]' >"$wurzel/../rest" || true
rest=$(cat "$wurzel/../rest")
rm -f "$wurzel/../rest"
erwartet=$(bestand | grep -E '^/var/lib/norva-security(/|$)' | sed 's/^/> /')
[[ "$rest" == "$erwartet" ]] || fehler "remove left: $(printf '\n%s' "$rest")"
[[ -n "$erwartet" ]] || fehler "remove deleted /var/lib/norva-security"

echo "== apt-get purge" >&2
apt purge norva-security
rest=$(diff <(cat "$vorher") <(bestand) | grep '^[<>]' || true)
[[ -z "$rest" ]] || fehler "purge left: $(printf '\n%s' "$rest")"
echo "== chroot test passed" >&2
