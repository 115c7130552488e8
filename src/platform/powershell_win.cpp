// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/powershell.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace brisvane {
namespace {

// Converts in two calls, the first of which measures. Invalid UTF-8 does not fail here, since no
// error flag is passed; the system substitutes a replacement character.
std::wstring ancho(const std::string& texto)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered first.
    if (texto.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), out.data(), n);
    return out;
}

// Windows PowerShell from the system folder, so that no program of the same name in the current or the
// program's folder or on the search path is started instead.
std::wstring programa()
{
    wchar_t carpeta[MAX_PATH];
    const UINT n = GetSystemDirectoryW(carpeta, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so n >= MAX_PATH means
    // there is no usable path in it.
    if (n == 0 || n >= MAX_PATH)
        return {};
    return std::wstring(carpeta, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// One argument quoted so that the child's command-line parser gives it back unchanged.
void anadir_argumento(std::wstring& linea, const std::wstring& arg)
{
    linea += L' ';
    // An empty argument goes on to be quoted as well; unquoted, it would vanish from the child's
    // argument list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        linea += arg;
        return;
    }
    linea += L'"';
    for (size_t i = 0;; ++i) {
        size_t barras = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++barras;
        }
        if (i == arg.size()) {
            linea.append(barras * 2, L'\\');
            break;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote itself, so \"
        // becomes \\\". Before other characters they are literal and stay as they are.
        if (arg[i] == L'"') {
            linea.append(barras * 2 + 1, L'\\');
        } else {
            linea.append(barras, L'\\');
        }
        linea += arg[i];
    }
    linea += L'"';
}

std::wstring linea_de_orden(const std::wstring& exe, const std::vector<std::string>& argumentos)
{
    std::wstring linea = L"\"" + exe + L"\"";
    for (const auto& a : argumentos)
        anadir_argumento(linea, ancho(a));
    return linea;
}

bool iguales_sin_mayusculas(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// This process's environment with `nombre` set to `valor`, as a sorted Unicode environment block.
std::wstring bloque_de_entorno(const std::wstring& nombre, const std::wstring& valor)
{
    std::vector<std::wstring> entradas;
    if (wchar_t* actual = GetEnvironmentStringsW()) {
        for (const wchar_t* p = actual; *p; p += wcslen(p) + 1) {
            std::wstring entrada(p);
            // The search starts at 1 because Windows keeps per-drive entries such as =C:=C:\dir,
            // whose name itself begins with an equals sign.
            const size_t igual = entrada.find(L'=', 1);
            if (igual != std::wstring::npos && iguales_sin_mayusculas(entrada.substr(0, igual), nombre))
                continue;
            entradas.push_back(std::move(entrada));
        }
        FreeEnvironmentStringsW(actual);
    }
    entradas.push_back(nombre + L"=" + valor);
    std::sort(entradas.begin(), entradas.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring bloque;
    for (const auto& e : entradas) {
        bloque += e;
        bloque += L'\0';
    }
    // The block ends with an empty entry, so a second null follows the one that closes the last
    // variable.
    bloque += L'\0';
    return bloque;
}

// Creates the process in the working folder `carpeta` without inheriting any handle; the process handle
// is returned open when asked.
bool crear(const std::vector<std::string>& argumentos, DWORD banderas, wchar_t* entorno,
           const std::filesystem::path& carpeta, HANDLE* proceso)
{
    const std::wstring exe = programa();
    if (exe.empty())
        return false;
    // Kept in a modifiable string, because CreateProcessW may write into the command line it is
    // given.
    std::wstring linea = linea_de_orden(exe, argumentos);
    STARTUPINFOW inicio{};
    inicio.cb = sizeof(inicio);
    PROCESS_INFORMATION info{};
    // An empty folder is passed as null, which starts the child in this process's current folder.
    const std::wstring trabajo = carpeta.wstring();
    if (!CreateProcessW(exe.c_str(), linea.data(), nullptr, nullptr, FALSE, banderas, entorno,
                        trabajo.empty() ? nullptr : trabajo.c_str(), &inicio, &info))
        return false;
    CloseHandle(info.hThread);
    if (proceso)
        *proceso = info.hProcess;
    else
        CloseHandle(info.hProcess);
    return true;
}

} // namespace

bool powershell_esperar(const std::vector<std::string>& argumentos, const std::string& variable,
                        const std::filesystem::path& valor, const std::filesystem::path& carpeta)
{
    try {
        std::wstring entorno = bloque_de_entorno(ancho(variable), valor.wstring());
        HANDLE proceso = nullptr;
        if (!crear(argumentos, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, entorno.data(), carpeta,
                   &proceso))
            return false;
        // Waits without a time limit, so the calling thread is held for as long as PowerShell
        // runs.
        WaitForSingleObject(proceso, INFINITE);
        CloseHandle(proceso);
        return true;
    } catch (...) {
        return false;
    }
}

bool powershell_separado(const std::vector<std::string>& argumentos, const std::filesystem::path& carpeta)
{
    try {
        // A null environment lets the child take over this process's own.
        return crear(argumentos, 0, nullptr, carpeta, nullptr);
    } catch (...) {
        return false;
    }
}

} // namespace brisvane
