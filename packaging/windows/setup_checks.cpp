// SPDX-License-Identifier: AGPL-3.0-or-later
// The setup's own checks, as an NSIS plugin (brisvane_setup.dll, built by scripts/windows-setup.sh): what
// the target folder holds, whether an earlier uninstaller may run, removing files by a list without ever
// following a link, the list the setup records, and the folder's access rules outside Program Files.
//
// NSIS calls each exported function with its arguments on its stack, first argument on top, and takes
// one result from the stack afterwards. Every function runs on the setup's thread, in the elevated
// setup or uninstaller, and never lets an exception out.

#include "platform/file_guard.h"
#include "platform/firma.h"

#include "platform/windows_api.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using brisvane::platform::entry_kind;
using brisvane::platform::EntryKind;

// The plugin interface of NSIS: a stack of texts, each at most `string_size` characters.
struct StackEntry {
    StackEntry* next;
    wchar_t text[1];
};

int g_string_size = 0;
StackEntry** g_stack = nullptr;

std::wstring pop()
{
    if (!g_stack || !*g_stack)
        return {};
    StackEntry* top = *g_stack;
    std::wstring text = top->text;
    *g_stack = top->next;
    GlobalFree(top);
    return text;
}

void push(const std::wstring& text)
{
    if (!g_stack || g_string_size <= 0)
        return;
    auto* entry = static_cast<StackEntry*>(
        GlobalAlloc(GPTR, sizeof(StackEntry) + static_cast<size_t>(g_string_size) * sizeof(wchar_t)));
    if (!entry)
        return;
    lstrcpynW(entry->text, text.c_str(), g_string_size);
    entry->next = *g_stack;
    *g_stack = entry;
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring upper(std::wstring text)
{
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A folder's path in its full, long form without a trailing separator, so that two spellings of one
// folder compare equal ("C:\PROGRA~1\Brisvane\", "C:\Program Files\Brisvane").
std::wstring full_path(const std::wstring& path)
{
    wchar_t buffer[32768];
    DWORD n = GetFullPathNameW(path.c_str(), 32768, buffer, nullptr);
    std::wstring out = n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
    n = GetLongPathNameW(out.c_str(), buffer, 32768);
    if (n > 0 && n < 32768)
        out.assign(buffer, n);
    while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/'))
        out.pop_back();
    return out;
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    const std::wstring x = full_path(a);
    const std::wstring y = full_path(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                TRUE) == CSTR_EQUAL;
}

// A text value of a key under HKEY_LOCAL_MACHINE (this 64-bit plugin sees the 64-bit view, as the
// setup writes it); empty when absent.
std::wstring registry_text(const std::wstring& key, const wchar_t* name)
{
    wchar_t buffer[4096];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return buffer;
}

// Whether the machine's uninstall entry `key` names `folder`: its installation folder is `folder` and its
// uninstall command is the uninstaller in it. Only an administrator can write that entry.
bool entry_names(const std::wstring& key, const std::wstring& folder)
{
    const std::wstring location = registry_text(key, L"InstallLocation");
    std::wstring command = registry_text(key, L"UninstallString");
    if (location.empty() || command.size() < 3 || command.front() != L'"' || command.back() != L'"')
        return false;
    command = command.substr(1, command.size() - 2);
    return same_path(location, folder) && same_path(command, full_path(folder) + L"\\desinstalar.exe");
}

// The list an earlier setup recorded (the value names of the entry's subkey Archivos); `found` tells
// whether there was one.
std::vector<std::wstring> recorded_list(const std::wstring& key, bool& found)
{
    std::vector<std::wstring> names;
    HKEY h = nullptr;
    found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\Archivos").c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          &h) == ERROR_SUCCESS;
    if (!found)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD n = 16384;
        const LONG r = RegEnumValueW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r == ERROR_SUCCESS)
            names.emplace_back(name, n);
    }
    RegCloseKey(h);
    return names;
}

// A list file of the setup: one path relative to the installation folder a line (UTF-8), a folder's with a
// trailing backslash.
std::vector<std::wstring> list_file(const std::wstring& path)
{
    std::vector<std::wstring> names;
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    std::string text;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(h);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.push_back(wide(line));
        start = end + 1;
    }
    return names;
}

// Whether `name` stays inside the folder it is relative to: no drive, no root, no empty, "." or ".."
// part. A folder's name ends in one backslash.
bool safe_relative(const std::wstring& name)
{
    if (name.empty() || name.front() == L'\\' || name.find_first_of(L":/") != std::wstring::npos)
        return false;
    const std::wstring body = name.back() == L'\\' ? name.substr(0, name.size() - 1) : name;
    for (size_t start = 0;;) {
        const size_t end = body.find(L'\\', start);
        const std::wstring part =
            body.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.empty() || part == L"." || part == L"..")
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

// Every file below `folder` as a path relative to it; false when anything there is not a real folder or a
// regular file (a link, a junction or other reparse point, a device) or cannot be read.
bool files_below(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& files,
                 int depth = 0)
{
    if (depth > 32)
        return false;
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
            ok = false;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = files_below(folder + L"\\" + name, prefix + name + L"\\", files, depth + 1) && ok;
        } else {
            files.push_back(prefix + name);
        }
    } while (ok && FindNextFileW(h, &found));
    FindClose(h);
    return ok;
}

// Removes the files of `names` from `folder`, then the folders they leave empty, deepest first. A name is
// removed only when every folder on its way is a real folder and it is a regular file itself, so nothing
// is ever deleted through a link, a junction or another reparse point. The count of files removed.
int remove_files(const std::wstring& folder, const std::vector<std::wstring>& names)
{
    const std::wstring base = full_path(folder);
    if (entry_kind(base) != EntryKind::directory)
        return 0;
    int removed = 0;
    std::set<std::wstring> folders;
    for (const std::wstring& name : names) {
        if (!safe_relative(name))
            continue;
        bool real = true;
        for (size_t cut = name.find(L'\\'); cut != std::wstring::npos && cut + 1 < name.size();
             cut = name.find(L'\\', cut + 1)) {
            folders.insert(name.substr(0, cut));
            real = real && entry_kind(base + L"\\" + name.substr(0, cut)) == EntryKind::directory;
        }
        if (!real)
            continue;
        if (name.back() == L'\\') {
            folders.insert(name.substr(0, name.size() - 1));
            continue;
        }
        const std::wstring file = base + L"\\" + name;
        if (entry_kind(file) == EntryKind::file && DeleteFileW(file.c_str()))
            ++removed;
    }
    std::vector<std::wstring> deepest(folders.begin(), folders.end());
    std::sort(deepest.begin(), deepest.end(), [](const std::wstring& a, const std::wstring& b) {
        return std::count(a.begin(), a.end(), L'\\') > std::count(b.begin(), b.end(), L'\\');
    });
    for (const std::wstring& name : deepest) {
        const std::wstring path = base + L"\\" + name;
        if (entry_kind(path) == EntryKind::directory)
            RemoveDirectoryW(path.c_str()); // only an empty folder goes
    }
    return removed;
}

// Whether the executable's version resource names the product Brisvane.
bool product_is_brisvane(const std::wstring& exe)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0)
        return false;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data()))
        return false;
    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length))
        return false;
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        wchar_t query[64];
        wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\ProductName", translations[i].language,
                  translations[i].code_page);
        wchar_t* product = nullptr;
        UINT n = 0;
        if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&product), &n) && product &&
            std::wstring(product) == L"Brisvane")
            return true;
    }
    return false;
}

// The known folders Program Files (64-bit and 32-bit).
std::vector<std::wstring> program_files()
{
    std::vector<std::wstring> out;
    for (const KNOWNFOLDERID& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        wchar_t* path = nullptr;
        if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path)
            out.push_back(full_path(path));
        CoTaskMemFree(path);
    }
    return out;
}

bool inside(const std::wstring& path, const std::wstring& folder)
{
    const std::wstring prefix = folder + L"\\";
    return path.size() > prefix.size() &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Gives `folder` the rules of Program Files: owned by the administrators, full control for them and for
// the system, reading and running for the users, nothing inherited from its parent; everything already
// inside takes the administrators as owner and keeps only what it inherits from the folder. False on
// any failure.
bool protect(const std::wstring& folder)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &descriptor,
            nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    bool ok = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
              GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    ok = ok && SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    std::vector<std::wstring> files;
    ok = ok && files_below(folder, L"", files);
    if (ok) {
        // The folders on the way to each file, and the files; an empty list leaves only what is inherited.
        std::set<std::wstring> names(files.begin(), files.end());
        for (const std::wstring& file : files)
            for (size_t cut = file.find(L'\\'); cut != std::wstring::npos; cut = file.find(L'\\', cut + 1))
                names.insert(file.substr(0, cut));
        ACL empty{};
        InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
        for (const std::wstring& name : names) {
            const std::wstring path = folder + L"\\" + name;
            ok = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                           UNPROTECTED_DACL_SECURITY_INFORMATION,
                                       owner, nullptr, &empty, nullptr) == ERROR_SUCCESS &&
                 ok;
        }
    }
    LocalFree(descriptor);
    return ok;
}

template <typename F> void run(int string_size, StackEntry** stack, F&& body)
{
    g_string_size = string_size;
    g_stack = stack;
    try {
        body();
    } catch (...) {
        push(L"error");
    }
}

} // namespace

#define NSIS_FUNCTION(name)                                                                                  \
    extern "C" __declspec(dllexport) void name(HWND, int string_size, wchar_t*, StackEntry** stack, void*)

// check_folder KEY FOLDER OWN_LIST -> "vacia", "anterior" or "ajena". "vacia": the folder does not exist or
// holds no file. "anterior": the uninstall entry KEY names the folder and every file in it is one the
// earlier setup recorded (or, for an entry without a list, one of OWN_LIST, this setup's), its marker or
// its uninstaller. "ajena" otherwise, and whenever anything in it is not a real folder or regular file.
NSIS_FUNCTION(check_folder)
{
    run(string_size, stack, [] {
        const std::wstring key = pop();
        const std::wstring folder = full_path(pop());
        const std::wstring own = pop();
        const EntryKind kind = entry_kind(folder);
        if (kind == EntryKind::missing)
            return push(L"vacia");
        std::vector<std::wstring> files;
        if (kind != EntryKind::directory || !files_below(folder, L"", files))
            return push(L"ajena");
        if (files.empty())
            return push(L"vacia");
        if (!entry_names(key, folder))
            return push(L"ajena");
        bool recorded = false;
        std::vector<std::wstring> known = recorded_list(key, recorded);
        if (!recorded)
            known = list_file(own);
        known.insert(known.end(), {L"instalado.txt", L"desinstalar.exe"});
        std::set<std::wstring> allowed;
        for (const std::wstring& name : known)
            allowed.insert(upper(name));
        for (const std::wstring& file : files)
            if (!allowed.count(upper(file)))
                return push(L"ajena");
        push(L"anterior");
    });
}

// run_uninstaller KEY FOLDER PUBLISHER PINS SIGNED -> "ejecutado" or "no". Runs FOLDER\desinstalar.exe
// silently in place and waits for it, only when the uninstall entry KEY names it, it is a regular file
// whose version resource names Brisvane and, when SIGNED is "1" (this setup is signed), it carries a valid
// signature of PUBLISHER by a certificate PINS accepts (the updater's own check). The file is held from
// the checks until it has ended, so the program that runs is the one checked.
NSIS_FUNCTION(run_uninstaller)
{
    run(string_size, stack, [] {
        const std::wstring key = pop();
        const std::wstring folder = full_path(pop());
        const std::wstring publisher = pop();
        const std::wstring pins = pop();
        const bool signed_setup = pop() == L"1";
        const std::wstring exe = folder + L"\\desinstalar.exe";
        brisvane::platform::HeldFile held;
        if (!entry_names(key, folder) || entry_kind(exe) != EntryKind::file || !held.hold(exe) ||
            !product_is_brisvane(exe) ||
            (signed_setup && !brisvane::firma_valida(exe, utf8(publisher), utf8(pins))))
            return push(L"no");
        std::wstring line = L"\"" + exe + L"\" /S _?=" + folder;
        STARTUPINFOW start{};
        start.cb = sizeof(start);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                            &start, &info))
            return push(L"no");
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        push(L"ejecutado");
    });
}

// remove_recorded KEY FOLDER -> count. Removes the files the earlier setup recorded in the uninstall entry
// KEY (remove_files), when that entry names FOLDER.
NSIS_FUNCTION(remove_recorded)
{
    run(string_size, stack, [] {
        const std::wstring key = pop();
        const std::wstring folder = full_path(pop());
        bool recorded = false;
        const std::vector<std::wstring> names = recorded_list(key, recorded);
        push(std::to_wstring(recorded && entry_names(key, folder) ? remove_files(folder, names) : 0));
    });
}

// remove_listed FOLDER LIST -> count. Removes the files of the list file LIST from FOLDER (remove_files).
NSIS_FUNCTION(remove_listed)
{
    run(string_size, stack, [] {
        const std::wstring folder = pop();
        const std::wstring list = pop();
        push(std::to_wstring(remove_files(folder, list_file(list))));
    });
}

// record_list KEY LIST -> "1" or "0". Records the names of the list file LIST as the value names of KEY's
// subkey Archivos, replacing what it held.
NSIS_FUNCTION(record_list)
{
    run(string_size, stack, [] {
        const std::wstring key = pop() + L"\\Archivos";
        const std::vector<std::wstring> names = list_file(pop());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
        HKEY h = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                            nullptr, &h, nullptr) != ERROR_SUCCESS)
            return push(L"0");
        bool ok = true;
        for (const std::wstring& name : names)
            ok = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                                sizeof(wchar_t)) == ERROR_SUCCESS &&
                 ok;
        RegCloseKey(h);
        push(ok ? L"1" : L"0");
    });
}

// protect_folder FOLDER -> "dentro", "protegida" or "error". A folder inside Program Files keeps the rules
// it inherits there ("dentro"); any other gets them (protect).
NSIS_FUNCTION(protect_folder)
{
    run(string_size, stack, [] {
        const std::wstring folder = full_path(pop());
        for (const std::wstring& root : program_files())
            if (inside(folder, root))
                return push(L"dentro");
        push(protect(folder) ? L"protegida" : L"error");
    });
}
