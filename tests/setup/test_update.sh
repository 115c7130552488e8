#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The update path end to end under Wine, with the real Windows program: version A is installed from its
# setup, a test HTTPS server on 127.0.0.1 offers a newer version B (its setup signed with a certificate
# made here), and the installed A is started. It must ask for the manifest, download B, verify it, record
# the attempt, write the hand-over script and end. Wine has no PowerShell to run that script, so the
# test then runs the downloaded setup with the script's switches itself and checks that B replaced A in
# place with the user's settings kept. Installers the program must refuse (unsigned, signed by another
# publisher) are offered too: no attempt is recorded (only the reason, also in the log) and the program
# stays open. The script itself cannot run here: its hash check is seen in its text.
#
# Usage: test_update.sh SOURCE_ROOT WORK_FOLDER PROGRAM_FOLDER
#   PROGRAM_FOLDER: the Windows program folder (as scripts/windows.sh assembles it) built with
#   -DBRISVANE_MANIFIESTO=https://127.0.0.1:48443/descargas/version.json -DBRISVANE_SITIO=127.0.0.1
#   -DBRISVANE_FIRMANTE="Orbek Soft". Needs makensis, osslsigncode, wine (64-bit), python3, xvfb-run.
#
# Wine's WinVerifyTrust checks a signature's digest but not whether its root is trusted, so here an
# untrusted certificate passes where Windows would refuse it; the refusals below are those Wine judges.
set -euo pipefail
root="$(realpath "$1")"
work="$(realpath -m "$2")"
folder="$(realpath "$3")"
port=48443
rm -rf "$work"
mkdir -p "$work/sitio/descargas"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server=""
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Certificates: a test authority and the server's certificate for 127.0.0.1; the publisher's code-signing
# certificate and one of another publisher.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj "/CN=Autoridad de prueba" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/servidor.key" -out "$work/servidor.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/servidor.ext"
openssl x509 -req -in "$work/servidor.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/servidor.ext" -out "$work/servidor.pem" 2>/dev/null
certificate() { # certificate NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 \
        -subj "$2" -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" 2>/dev/null
    openssl pkcs12 -export -in "$work/$1.pem" -inkey "$work/$1.key" -out "$work/$1.pfx" -passout pass:clave
}
certificate propio "/O=Orbek Soft/CN=Orbek Soft"
certificate ajeno "/O=Otra Casa/CN=Otra Casa"

# Setups: A (this build's version, unsigned), and B as 1.0.9 signed by the publisher, unsigned, and
# signed by the other publisher.
version_a="$(sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' "$root/src/version.h")"
setup() { # setup VERSION OUTPUT [CERTIFICATE]
    mkdir -p "$2"
    if [ -n "${3:-}" ]; then
        BRISVANE_PFX="$work/$3.pfx" BRISVANE_PFX_PASSWORD=clave BRISVANE_FIRMANTE="$(
            [ "$3" = propio ] && echo "Orbek Soft" || echo "Otra Casa")" BRISVANE_VERSION="$1" \
            bash "$root/scripts/windows-setup.sh" "$folder" "$2" 2>/dev/null
    else
        BRISVANE_VERSION="$1" bash "$root/scripts/windows-setup.sh" "$folder" "$2" 2>/dev/null
    fi
}
# Built side by side: each compresses the whole program.
setup "$version_a" "$work/A" >"$work/A.txt" &
setup 1.0.9 "$work/B" propio >"$work/B.txt" &
setup 1.0.9 "$work/sin-firma" >"$work/sin-firma.txt" &
setup 1.0.9 "$work/ajeno" ajeno >"$work/ajeno.txt" &
wait
setup_a="$(cat "$work/A.txt")"
setup_b="$(cat "$work/B.txt")"
setup_unsigned="$(cat "$work/sin-firma.txt")"
setup_foreign="$(cat "$work/ajeno.txt")"
for f in "$setup_a" "$setup_b" "$setup_unsigned" "$setup_foreign"; do
    [ -f "$f" ] || fail "a setup was not built"
done

# The server: files below sitio/, every request's path logged. It behaves as an update host does: HTTP/1.1,
# so a connection stays open after a response (whose end the client knows from its length) until the
# client closes it, and a connection the server ends is closed with TLS's close_notify. Python's plain
# HTTP/1.0 server instead drops the connection right after the body; Qt's Schannel backend (Qt 6.4) then
# throws away what it has received but not yet decrypted, and a download comes out short now and then.
cat >"$work/servidor.py" <<'EOF'
import http.server, ssl, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, fmt, *args):
        with open(sys.argv[2], "a") as log:
            log.write(self.path + "\n")
class Server(http.server.ThreadingHTTPServer):
    def shutdown_request(self, request):
        try:
            request.unwrap()
        except (OSError, ValueError):
            pass  # the client has gone already
        super().shutdown_request(request)
httpd = Server(("127.0.0.1", int(sys.argv[1])), lambda *a: Handler(*a, directory=sys.argv[3]))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[4], sys.argv[5])
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
EOF
python3 "$work/servidor.py" "$port" "$work/pedidos.log" "$work/sitio" "$work/servidor.pem" "$work/servidor.key" &
server=$!
offer() { # offer SETUP: the manifest offers version 1.0.9 at that setup
    cp "$1" "$work/sitio/descargas/Brisvane-1.0.9-setup.exe"
    printf '{"version": "1.0.9", "url": "https://127.0.0.1:%s/descargas/Brisvane-1.0.9-setup.exe"}' "$port" \
        >"$work/sitio/descargas/version.json"
    : >"$work/pedidos.log"
}

wineboot -i >/dev/null 2>&1
wineserver -w
# The test authority joins Wine's trusted roots, for the HTTPS connection.
python3 - "$work/ca.pem" >"$work/raiz.reg" <<'EOF'
import hashlib, ssl, struct, sys
der = ssl.PEM_cert_to_DER_cert(open(sys.argv[1]).read())
blob = struct.pack("<III", 0x20, 1, len(der)) + der
print("Windows Registry Editor Version 5.00\n")
print("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
      + hashlib.sha1(der).hexdigest().upper() + "]")
print('"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob))
EOF
wine reg import "$work/raiz.reg" >/dev/null 2>&1 || fail "could not add the test authority to Wine's roots"

drive="$WINEPREFIX/drive_c"
inst="$drive/Program Files/Brisvane"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane'
users="$(find "$drive/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)"
data="$users/AppData/Roaming/Orbek Soft/Brisvane"
temp="$users/AppData/Local/Temp"
[ -d "$temp" ] || temp="$users/Temp"
downloads() { find "$temp" -maxdepth 1 -name 'Brisvane-actualizacion-*' 2>/dev/null; }
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }

wine "$setup_a" /S >/dev/null 2>&1 || fail "installing $version_a failed"
[ "$(reg_value DisplayVersion)" = "$version_a" ] || fail "version $version_a is not installed"
mkdir -p "$data"
printf '{"oscuro": true}' >"$data/ajustes.json"

# Starts the installed program; waits up to $1 seconds for it to end, or, when $2 is "refused", for the
# installer to be downloaded and its download folder to go again (plus two seconds in which the program
# must not end). Sets `state` to "ended" or "running", and `program` to the program's process (it runs in
# this shell, not in a subshell, so that stop_installed finds it). Under Wine the first request comes some
# 15 seconds after the start.
program=""
state=""
run_installed() {
    wine 'C:\Program Files\Brisvane\brisvane.exe' >"$work/programa.log" 2>&1 &
    program=$!
    local seen=0
    for _ in $(seq 1 $(($1 * 2))); do
        kill -0 "$program" 2>/dev/null || { wait "$program" || true; state=ended; return; }
        if [ "${2:-}" = refused ] && grep -qx "/descargas/Brisvane-1.0.9-setup.exe" "$work/pedidos.log" &&
            [ -z "$(downloads)" ]; then
            seen=$((seen + 1))
            [ "$seen" -ge 4 ] && break
        fi
        sleep 0.5
    done
    state=running
}
stop_installed() {
    kill -0 "$program" 2>/dev/null || return 0
    wine taskkill /F /IM brisvane.exe >/dev/null 2>&1 || true
    wait "$program" 2>/dev/null || true
}

# Refusals: the setup is downloaded, then refused; the program stays open, nothing is recorded and no
# download is left.
for bad in "$setup_unsigned|unsigned" "$setup_foreign|signed by another publisher"; do
    IFS='|' read -r file what <<<"$bad"
    offer "$file"
    run_installed 120 refused
    grep -qx "/descargas/Brisvane-1.0.9-setup.exe" "$work/pedidos.log" ||
        fail "$what: the installer was not downloaded (requests: $(tr '\n' ' ' <"$work/pedidos.log"))"
    [ "$state" = running ] || fail "$what: the program ended"
    stop_installed
    python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit("version" in d or "fallo" not in d)' \
        "$data/actualizacion.json" || fail "$what: an attempt was recorded, or no reason: $(cat "$data/actualizacion.json")"
    grep -q "versión 1.0.9: el instalador no lleva una firma válida del editor" "$data/actualizacion.log" ||
        fail "$what: the log does not give the reason: $(cat "$data/actualizacion.log")"
    rm -f "$data/actualizacion.json" "$data/actualizacion.log"
    [ -z "$(downloads)" ] || fail "$what: the refused download stayed: $(downloads)"
    [ "$(reg_value DisplayVersion)" = "$version_a" ] || fail "$what: the installed version changed"
    echo "ok: an installer $what is refused"
done

# The publisher's signed setup: downloaded, verified, recorded, handed over; the program ends.
offer "$setup_b"
run_installed 120
[ "$state" = ended ] || { stop_installed; fail "the program did not hand over (log: $(cat "$work/programa.log"))"; }
grep -qx "/descargas/version.json" "$work/pedidos.log" || fail "the manifest was not asked for"
grep -qx "/descargas/Brisvane-1.0.9-setup.exe" "$work/pedidos.log" || fail "the installer was not downloaded"
[ "$(cat "$data/actualizacion.json")" = '{"version": "1.0.9"}' ] || fail "the attempt was not recorded"
folder_dl="$(downloads)"
[ -n "$folder_dl" ] || fail "no download folder"
cmp -s "$folder_dl/Brisvane-actualizacion.exe" "$setup_b" || fail "the downloaded installer is not B's setup"
script="$folder_dl/brisvane-actualizar.ps1"
[ -f "$script" ] || fail "no hand-over script"
grep -qF "  \$inicio.Arguments = '/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS'" \
    "$script" || fail "the hand-over script does not start the installer with its switches"
grep -qxF "  \$inicio.Verb = 'runas'" <(tr -d '\r' <"$script") || fail "the hand-over script does not elevate the installer"
grep -qF "\$programa = 'C:\\Program Files\\Brisvane\\brisvane.exe'" "$script" ||
    fail "the hand-over script does not start the program again"
# The script holds the hash of the installer that was checked, and compares it before starting anything.
hash="$(sha256sum "$folder_dl/Brisvane-actualizacion.exe" | cut -d' ' -f1 | tr a-f A-F)"
grep -qF "\$huella = '$hash'" "$script" || fail "the hand-over script does not carry the installer's SHA-256"
echo "ok: $version_a downloaded, verified and handed over 1.0.9"

# What the script would do: the downloaded setup with its switches.
wine "$folder_dl/Brisvane-actualizacion.exe" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS \
    /FORCECLOSEAPPLICATIONS >/dev/null 2>&1 || fail "the downloaded setup failed"
[ "$(reg_value DisplayVersion)" = 1.0.9 ] || fail "the uninstall entry shows $(reg_value DisplayVersion)"
grep -q "^Brisvane 1.0.9" "$inst/instalado.txt" || fail "the installation marker names no 1.0.9"
osslsigncode verify -CAfile "$work/propio.pem" -in "$inst/brisvane.exe" >/dev/null 2>&1 ||
    fail "brisvane.exe was not replaced by the signed one"
[ -f "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Brisvane.lnk" ] || fail "the shortcut is gone"
[ "$(cat "$data/ajustes.json")" = '{"oscuro": true}' ] || fail "the settings changed"
echo "ok: 1.0.9 installed in place of $version_a, settings kept"
