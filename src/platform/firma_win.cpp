// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/firma.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <array>
#include <cstring>
#include <string>

namespace brisvane {
namespace {

std::wstring ancho(const std::string& texto)
{
    if (texto.empty())
        return {};
    // Invalid UTF-8 gives 0 here instead of a name with replacement characters. The length is
    // passed explicitly, so n counts no terminating zero.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texto.data(),
                                      static_cast<int>(texto.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texto.data(), static_cast<int>(texto.size()),
                        out.data(), n);
    return out;
}

// Whether the certificate's subject names `firmante` as both its common name and its organisation: at
// least one attribute of each kind, and every one of them exactly `firmante`. A certificate issued to
// another organisation under the publisher's common name (or the reverse) does not pass, nor one whose
// subject adds a second common name or organisation of somebody else.
bool sujeto_es(PCCERT_CONTEXT cert, const std::wstring& firmante)
{
    CERT_NAME_INFO* nombre = nullptr;
    DWORD n = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_UNICODE_NAME,
                             cert->pCertInfo->Subject.pbData, cert->pCertInfo->Subject.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &nombre, &n) ||
        !nombre)
        return false;
    int comunes = 0;
    int organizaciones = 0;
    bool todos = true;
    for (DWORD i = 0; i < nombre->cRDN; ++i) {
        const CERT_RDN& rdn = nombre->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[j];
            if (!attr.pszObjId)
                continue;
            const bool comun = std::strcmp(attr.pszObjId, szOID_COMMON_NAME) == 0;
            const bool organizacion = std::strcmp(attr.pszObjId, szOID_ORGANIZATION_NAME) == 0;
            if (!comun && !organizacion)
                continue;
            comunes += comun;
            organizaciones += organizacion;
            // A name decoded as Unicode holds UTF-16 text; its length is given in bytes, which some
            // systems count with the terminating null and others without.
            std::wstring valor(reinterpret_cast<const wchar_t*>(attr.Value.pbData),
                               attr.Value.cbData / sizeof(wchar_t));
            while (!valor.empty() && valor.back() == L'\0')
                valor.pop_back();
            if (valor != firmante)
                todos = false;
        }
    }
    LocalFree(nombre);
    return todos && comunes > 0 && organizaciones > 0;
}

// The SHA-256 thumbprint of a certificate: the hash of its encoded form.
bool huella_de(PCCERT_CONTEXT cert, std::array<unsigned char, 32>& huella)
{
    // Goes in as the room available and comes back as the bytes written, which must be 32.
    DWORD n = static_cast<DWORD>(huella.size());
    return CryptHashCertificate2(L"SHA256", 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded,
                                 huella.data(), &n) &&
           n == huella.size();
}

// The certificate that signed the file, as the verification found it: its subject must name the
// publisher (sujeto_es), and its thumbprint be one the build accepts.
bool firmado_por(HANDLE estado, const std::wstring& firmante, const std::string& huellas)
{
    CRYPT_PROVIDER_DATA* datos = WTHelperProvDataFromStateData(estado);
    if (!datos)
        return false;
    CRYPT_PROVIDER_SGNR* firma = WTHelperGetProvSignerFromChain(datos, 0, FALSE, 0);
    if (!firma || firma->csCertChain == 0 || !firma->pasCertChain || !firma->pasCertChain[0].pCert)
        return false;
    PCCERT_CONTEXT cert = firma->pasCertChain[0].pCert;
    if (!sujeto_es(cert, firmante))
        return false;
    std::array<unsigned char, 32> huella{};
    return huella_de(cert, huella) && huella_admitida(huella, huellas);
}

} // namespace

bool firma_valida(const std::filesystem::path& archivo, const std::string& firmante,
                  const std::string& huellas)
{
    // An empty name would equal the empty text atributo() returns for a missing attribute, so it
    // is refused before anything is verified.
    const std::wstring nombre = ancho(firmante);
    if (nombre.empty())
        return false;
    // Must outlive both WinVerifyTrust calls, since archivo_info only points into it.
    const std::wstring ruta = archivo.wstring();

    WINTRUST_FILE_INFO archivo_info{};
    archivo_info.cbStruct = sizeof(archivo_info);
    archivo_info.pcwszFilePath = ruta.c_str();

    WINTRUST_DATA datos{};
    datos.cbStruct = sizeof(datos);
    datos.dwUIChoice = WTD_UI_NONE;
    datos.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    datos.dwUnionChoice = WTD_CHOICE_FILE;
    datos.pFile = &archivo_info;
    datos.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID accion = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND sin_ventana = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG resultado = WinVerifyTrust(sin_ventana, &accion, &datos);
    const bool valida = resultado == ERROR_SUCCESS && firmado_por(datos.hWVTStateData, nombre, huellas);

    // The verification keeps state until it is closed, whatever its outcome.
    datos.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(sin_ventana, &accion, &datos);
    return valida;
}

} // namespace brisvane
