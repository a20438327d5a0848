#!/usr/bin/env bash
# Signs a release for the self-update: writes FILE.sig, the detached ECDSA P-256 / SHA-256
# signature (DER) that every copy checks against its NUVRA_UPDATE_PUBKEY before starting a
# downloaded update. Serve the signature beside the executable: the official server answers
# "/api/update.sig" with the file named like its own executable plus ".sig".
#
#   scripts/sign-release.sh keygen DIR        new key pair: DIR/release-key.pem (keep it secret)
#                                             and DIR/release-pub.pem (the NUVRA_UPDATE_PUBKEY)
#   scripts/sign-release.sh sign KEY FILE     writes FILE.sig and checks it
set -euo pipefail

usage() {
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

case "${1:-}" in
  keygen)
    [[ $# -eq 2 ]] || usage
    dir=$2
    mkdir -p "$dir"
    [[ -e $dir/release-key.pem ]] && { echo "$dir/release-key.pem already exists" >&2; exit 1; }
    (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/release-key.pem")
    openssl pkey -in "$dir/release-key.pem" -pubout -out "$dir/release-pub.pem"
    echo "chave privada: $dir/release-key.pem"
    echo "chave pública: $dir/release-pub.pem"
    ;;
  sign)
    [[ $# -eq 3 ]] || usage
    key=$2 file=$3
    pub=$(mktemp)
    trap 'rm -f "$pub"' EXIT
    openssl pkey -in "$key" -pubout -out "$pub"
    openssl dgst -sha256 -sign "$key" -out "$file.sig" "$file"
    openssl dgst -sha256 -verify "$pub" -signature "$file.sig" "$file" >/dev/null
    echo "assinado: $file.sig"
    ;;
  *) usage ;;
esac
