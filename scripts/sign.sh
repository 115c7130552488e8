#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Authenticode-signs Windows files in place with osslsigncode (SHA-256), from the certificate given by
#   BRISVANE_PFX            a PKCS#12 file holding the certificate and its key
#   BRISVANE_PFX_PASSWORD   its password
#   BRISVANE_TIMESTAMP      (optional) an RFC 3161 time-stamp address
# Usage: sign.sh --check PUBLISHER   checks that the certificate's subject (common name or organisation)
#                                    is PUBLISHER, the name the program requires of its installers
#        sign.sh FILE...             signs each file in place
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
    subject=""
    for legacy in "" -legacy; do
        if subject="$(openssl pkcs12 $legacy -in "$BRISVANE_PFX" -passin "file:$secret" -nokeys -clcerts 2>/dev/null |
            openssl x509 -noout -subject -nameopt multiline,utf8,-esc_msb 2>/dev/null)"; then
            break
        fi
        subject=""
    done
    [ -n "$subject" ] || { echo "sign.sh: cannot read the certificate (wrong password?)" >&2; exit 1; }
    names="$(printf '%s\n' "$subject" | sed -n 's/^ *\(commonName\|organizationName\) *= //p')"
    if ! printf '%s\n' "$names" | grep -Fxq -- "$publisher"; then
        echo "sign.sh: the certificate's subject does not name the publisher \"$publisher\":" >&2
        printf '%s\n' "$subject" >&2
        exit 1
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
