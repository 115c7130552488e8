#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Makes the signed files of the signature test: firmar.sh FOLDER PROGRAM PUBLISHER. A certificate chain of
# its own (a root and five code-signing certificates) signs copies of PROGRAM (a Windows executable):
# publisher.exe (common name and organisation PUBLISHER), organizacion.exe (organisation PUBLISHER under
# another common name), comun.exe (common name PUBLISHER of another organisation), doble.exe (PUBLISHER
# as both, and a second common name of somebody else), otro.exe (another subject), tampered.exe
# (publisher.exe with one byte changed after signing), and unsigned.exe, the program as it is. NAME.sha256
# holds the SHA-256 thumbprint of each certificate, as a build pins it.
set -euo pipefail
out="$1" program="$2" publisher="$3"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 2 -subj "/CN=Raiz de prueba" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > ext.cnf
sign() { # name subject
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" -utf8 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA root.crt -CAkey root.key -CAcreateserial -out "$1.crt" -days 2 \
        -extfile ext.cnf 2>/dev/null
    cat "$1.crt" root.crt > "$1.chain"
    osslsigncode sign -certs "$1.chain" -key "$1.key" -n Brisvane -h sha256 -in "$program" -out "$1.exe" >/dev/null
    openssl x509 -in "$1.crt" -outform DER | sha256sum | cut -d' ' -f1 >"$1.sha256"
}
sign publisher "/CN=$publisher/O=$publisher"
sign organizacion "/CN=Departamento de sistemas/O=$publisher"
sign comun "/CN=$publisher/O=Otra Empresa"
sign doble "/CN=$publisher/CN=Otra Empresa/O=$publisher"
sign otro "/CN=Otra Empresa/O=Otra Empresa"
cp publisher.exe tampered.exe
# A byte of the code section, inside what the signature covers.
printf 'X' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
cp "$program" unsigned.exe
