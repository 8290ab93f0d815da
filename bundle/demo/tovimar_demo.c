/*
 * The Windows program the bundle ships: a small GUI program standing in for the
 * real voice application, so a start can be watched from end to end.
 *
 * It writes one line to standard output and one to standard error (through the
 * raw handles, so the lines reach the unix descriptors Wine hands a program
 * started from a shell), then behaves as TOVIMAR_DEMO_MODE asks:
 *
 *   unset, "" or "window"  show the window titled "Tovimar" at once
 *   "delay:N"              show the window after N seconds
 *   "nowindow"             never show a window; keep running
 *   "exit:CODE"            exit at once with CODE
 *   "crash"                write through a null pointer
 *
 * Anything else is reported on standard error and treated as "window". With a
 * window the program runs until the window is closed.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "win32/write_line.h"

static const char kWindowTitle[] = "Tovimar";
static const char kClassName[] = "TovimarDemoWindow";

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT area;
            GetClientRect(window, &area);
            DrawTextA(dc, "Tovimar demo program", -1, &area,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wparam, lparam);
    }
}

static int runWindow(HINSTANCE instance) {
    WNDCLASSA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassA(&windowClass)) {
        writeLine(STD_ERROR_HANDLE, "tovimar-demo: cannot register the window class");
        return 1;
    }
    HWND window = CreateWindowA(kClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 480, 320, NULL, NULL, instance, NULL);
    if (!window) {
        writeLine(STD_ERROR_HANDLE, "tovimar-demo: cannot create the window");
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    writeLine(STD_OUTPUT_HANDLE, "tovimar-demo: window shown");

    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, NULL, 0, 0)) != 0) {
        if (got == -1) return 1;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    writeLine(STD_OUTPUT_HANDLE, "tovimar-demo: window closed");
    return (int)message.wParam;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    (void)show;

    char mode[64] = "";
    DWORD length = GetEnvironmentVariableA("TOVIMAR_DEMO_MODE", mode, sizeof mode);
    if (length >= sizeof mode) mode[0] = '\0';

    char line[128];
    snprintf(line, sizeof line, "tovimar-demo: started, mode \"%s\"", mode[0] ? mode : "window");
    writeLine(STD_OUTPUT_HANDLE, line);
    writeLine(STD_ERROR_HANDLE, "tovimar-demo: this line goes to standard error");

    if (strncmp(mode, "exit:", 5) == 0) {
        ExitProcess((UINT)strtoul(mode + 5, NULL, 10));
    }
    if (strcmp(mode, "crash") == 0) {
        writeLine(STD_ERROR_HANDLE, "tovimar-demo: crashing on purpose");
        *(volatile int*)0 = 1;
        return 1;
    }
    if (strcmp(mode, "nowindow") == 0) {
        for (;;) Sleep(INFINITE);
    }
    if (strncmp(mode, "delay:", 6) == 0) {
        Sleep((DWORD)strtoul(mode + 6, NULL, 10) * 1000);
    } else if (mode[0] != '\0' && strcmp(mode, "window") != 0) {
        writeLine(STD_ERROR_HANDLE, "tovimar-demo: unknown TOVIMAR_DEMO_MODE, showing the window");
    }
    return runWindow(instance);
}
