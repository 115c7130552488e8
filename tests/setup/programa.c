// SPDX-License-Identifier: AGPL-3.0-or-later
/* A stand-in for the installed program in the setup tests: a window titled "Brisvane" that stays open
 * until it is asked to close. Started with "terco" it refuses to close, so only ending the process stops
 * it. It writes its process id to the file named by its second argument once its window exists. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int terco;

static LRESULT CALLBACK ventana(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_CLOSE && terco)
        return 0;
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int main(int argc, char** argv)
{
    terco = argc > 1 && strcmp(argv[1], "terco") == 0;
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = ventana;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"BrisvanePrueba";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(L"BrisvanePrueba", L"Brisvane", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL,
                              wc.hInstance, NULL);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    if (argc > 2) {
        FILE* f = fopen(argv[2], "w");
        if (f) {
            fprintf(f, "%lu\n", GetCurrentProcessId());
            fclose(f);
        }
    }
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
