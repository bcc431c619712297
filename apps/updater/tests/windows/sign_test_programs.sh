#!/usr/bin/env bash
# Makes the signed programs of the publisher tests, with certificates made
# here and now: a test root; the updater's publisher "Corventa Test Publisher"
# of "Corventa" twice (two keys, as after a renewal); another publisher; and
# one with the publisher's common name in another organisation. The keys live
# in a temporary folder that goes when the programs are signed.
#
# Usage: sign_test_programs.sh <openssl> <osslsigncode> <out folder> <updater.exe> <setup.exe> <package.msi>
# Writes into <out folder>: updater.exe (signed by the publisher), and the
# setup signed by each certificate, setup-<who>.exe (<who> one of publisher,
# renewed, other, elsewhere), and the package signed by two of them,
# package-publisher.msi and package-other.msi.
set -euo pipefail
openssl="$1" osslsigncode="$2" out="$3" updater="$4" setup="$5" package="$6"

work="$(mktemp -d "${TMPDIR:-/tmp}/corventa-test-signing.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

"$openssl" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Corventa Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/root.key" -out "$work/root.crt" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
  >"$work/code-signing.ext"

# certificate <who> <subject>: a code-signing certificate of the test root
# with a key of its own, and the chain that signs with it.
certificate() {
  "$openssl" req -newkey rsa:2048 -nodes -subj "$2" -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  "$openssl" x509 -req -days 3650 -in "$work/$1.csr" -CA "$work/root.crt" -CAkey "$work/root.key" \
    -set_serial "0x$("$openssl" rand -hex 8)" -extfile "$work/code-signing.ext" -out "$work/$1.crt" 2>/dev/null
  cat "$work/$1.crt" "$work/root.crt" >"$work/$1.chain"
}
certificate publisher "/O=Corventa/CN=Corventa Test Publisher"
certificate renewed "/O=Corventa/CN=Corventa Test Publisher"
certificate other "/O=Other Vendor/CN=Other Publisher"
certificate elsewhere "/O=Elsewhere/CN=Corventa Test Publisher"

# sign <who> <in> <out>
sign() {
  rm -f "$3"
  "$osslsigncode" sign -certs "$work/$1.chain" -key "$work/$1.key" -h sha256 -n "Corventa test" \
    -in "$2" -out "$3" >/dev/null
}
sign publisher "$updater" "$out/updater.exe"
for who in publisher renewed other elsewhere; do
  sign "$who" "$setup" "$out/setup-$who.exe"
done
for who in publisher other; do
  sign "$who" "$package" "$out/package-$who.msi"
done
