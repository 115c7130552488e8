#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Authenticode-signs Windows files in place with osslsigncode (SHA-256), from the certificate given by
#   BRISVANE_PFX            a PKCS#12 file holding the certificate and its key
#   BRISVANE_PFX_PASSWORD   its password
#   BRISVANE_TIMESTAMP      (optional) an RFC 3161 time-stamp address
# Usage: sign.sh --check PUBLISHER [THUMBPRINTS]
#                     checks that the certificate's subject has PUBLISHER, the name the program requires of
#                     its installers, as both its common name and its organisation (every one of each), and,
#                     when THUMBPRINTS (the build's BRISVANE_HUELLAS) lists any, that its SHA-256 thumbprint
#                     is among them: a certificate the installed program would refuse signs nothing
#        sign.sh FILE...     signs each file in place
# The password reaches the tools through a private file, never the command line.
set -euo pipefail
: "${BRISVANE_PFX:?BRISVANE_PFX names no certificate}"
[ -r "$BRISVANE_PFX" ] || { echo "sign.sh: cannot read the certificate $BRISVANE_PFX" >&2; exit 1; }
secret="$(mktemp)"
trap 'rm -f "$secret"' EXIT
chmod 600 "$secret"
printf '%s' "${BRISVANE_PFX_PASSWORD:-}" >"$secret"

if [ "${1:-}" = "--check" ]; then
    publisher="$2"
    pins="$(printf '%s' "${3:-}" | tr 'A-F' 'a-f' | tr -d ':' | tr ',;\t' '   ')"
    certificate=""
    for legacy in "" -legacy; do
        if certificate="$(openssl pkcs12 $legacy -in "$BRISVANE_PFX" -passin "file:$secret" -nokeys -clcerts \
            2>/dev/null | openssl x509 2>/dev/null)"; then
            break
        fi
        certificate=""
    done
    [ -n "$certificate" ] || { echo "sign.sh: cannot read the certificate (wrong password?)" >&2; exit 1; }
    subject="$(printf '%s\n' "$certificate" | openssl x509 -noout -subject -nameopt multiline,utf8,-esc_msb)"
    names() { printf '%s\n' "$subject" | sed -n "s/^ *$1 *= //p"; }
    if [ -z "$(names commonName)" ] || [ -z "$(names organizationName)" ] ||
        names commonName | grep -Fxvq -- "$publisher" || names organizationName | grep -Fxvq -- "$publisher"; then
        echo "sign.sh: the certificate's subject does not name the publisher \"$publisher\" as its common name" \
            "and organisation:" >&2
        printf '%s\n' "$subject" >&2
        exit 1
    fi
    if [ -n "${pins// /}" ]; then
        own="$(printf '%s\n' "$certificate" | openssl x509 -outform DER | sha256sum | cut -d' ' -f1)"
        if ! printf '%s\n' $pins | grep -Fxq -- "$own"; then
            echo "sign.sh: the certificate's thumbprint $own is not pinned by the build (BRISVANE_HUELLAS)" >&2
            exit 1
        fi
    fi
    exit 0
fi

for file in "$@"; do
    args=(sign -pkcs12 "$BRISVANE_PFX" -readpass "$secret" -h sha256 -n Brisvane -in "$file" -out "$file.firmado")
    if [ -n "${BRISVANE_TIMESTAMP:-}" ]; then
        args+=(-ts "$BRISVANE_TIMESTAMP")
    fi
    rm -f "$file.firmado"
    if ! osslsigncode "${args[@]}" >/dev/null; then
        rm -f "$file.firmado"
        echo "sign.sh: could not sign $file" >&2
        exit 1
    fi
    mv -f "$file.firmado" "$file"
done
