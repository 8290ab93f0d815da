/*
 * Lines on the standard output or error of the bundle's Windows programs,
 * written through the raw handles, so they reach the unix descriptors Wine
 * hands a program started from a shell.
 */
#ifndef TOVIMAR_WIN32_WRITE_LINE_H
#define TOVIMAR_WIN32_WRITE_LINE_H

#include <windows.h>

#include <stdio.h>

/* `text` and a line break to STD_OUTPUT_HANDLE or STD_ERROR_HANDLE (`which`),
 * in one write, so a reader never sees half a line on its own; a longer line
 * is cut to fit, line break kept. */
static void writeLine(DWORD which, const char* text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == NULL || handle == INVALID_HANDLE_VALUE) return;
    char buffer[512];
    int length = snprintf(buffer, sizeof buffer, "%s\n", text);
    if (length < 0) return;
    if (length >= (int)sizeof buffer) {
        length = (int)sizeof buffer - 1;
        buffer[length - 1] = '\n';
    }
    DWORD written = 0;
    WriteFile(handle, buffer, (DWORD)length, &written, NULL);
}

#endif
