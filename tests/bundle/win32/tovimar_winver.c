/*
 * A small Windows console program standing in for programs we did not
 * write: it prints, on one line, what Windows it sees (the version ntdll
 * reports, which no compatibility manifest changes), how many bits it has,
 * and the system DPI (what a DPI-aware program draws at):
 *
 *   windows MAJOR.MINOR.BUILD bits 32|64 dpi N
 */
#include <windows.h>

#include <stdio.h>

typedef LONG(WINAPI* RtlGetVersionFunction)(OSVERSIONINFOW*);
typedef UINT(WINAPI* GetDpiForSystemFunction)(void);

int main(void) {
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    RtlGetVersionFunction getVersion =
        (RtlGetVersionFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion");
    if (!getVersion || getVersion(&version) != 0) {
        fprintf(stderr, "tovimar-winver: RtlGetVersion failed\n");
        return 1;
    }
    SetProcessDPIAware();
    /* Windows 10's own question; GetDeviceCaps answers 0 in Wine 8's
       32-bit (WoW64) mode. */
    GetDpiForSystemFunction getDpi = (GetDpiForSystemFunction)(void*)GetProcAddress(
        GetModuleHandleA("user32.dll"), "GetDpiForSystem");
    const int dpi = getDpi ? (int)getDpi() : 0;
    printf("windows %lu.%lu.%lu bits %d dpi %d\n", version.dwMajorVersion, version.dwMinorVersion,
           version.dwBuildNumber, (int)(sizeof(void*) * 8), dpi);
    fflush(stdout);
    return 0;
}
