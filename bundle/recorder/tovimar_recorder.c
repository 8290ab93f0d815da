/*
 * The microphone recorder the bundle ships: records about one second from the
 * default input, the way the Windows program records (waveIn on WAVE_MAPPER,
 * 16-bit mono PCM), and says what it heard. The launcher runs it with its own
 * Wine prefix and environment to learn whether sound reaches a Windows program.
 *
 * Standard output, one line per write, fields separated by one tab:
 *
 *   device<TAB>NAME                the input Wine opened, as waveIn names it
 *   meter<TAB>PEAK                 the peak of each tenth of a second (dBFS)
 *   levels<TAB>PEAK<TAB>RMS<TAB>SAMPLES
 *                                  the whole recording: peak and RMS level
 *                                  (dBFS) and how many samples they cover
 *   error<TAB>CALL<TAB>CODE<TAB>TEXT
 *                                  the call that failed, its MMRESULT and its
 *                                  text; nothing is recorded then. CALL
 *                                  "waveIn" with CODE 0: the input opened but
 *                                  delivered no sound data for seconds
 *
 * Levels are decibels relative to full scale (32768), one decimal, "-inf" for
 * digital silence. Names and texts are UTF-8 with tabs and line breaks made
 * spaces. Exit status 0 after a "levels" line, 1 after an "error" line, 2 for
 * a wrong command line.
 *
 * Usage: tovimar-recorder.exe [MILLISECONDS]   (default 1000, at most 10000)
 */
#include <windows.h>
/* After windows.h, whose types it uses. */
#include <mmsystem.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "win32/write_line.h"

/* From the driver kit's mmddk.h, which mingw does not ship. */
#ifndef DRVM_MAPPER_PREFERRED_GET
#define DRVM_MAPPER_PREFERRED_GET (0x2000 + 21)
#endif

enum {
    kRate = 44100,
    kSlices = 10,
    kMaxMilliseconds = 10000,
    kDefaultMilliseconds = 1000,
};

/* `wide` as UTF-8 in `out`, tabs and line breaks made spaces. */
static void toField(const WCHAR* wide, char* out, int size) {
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, NULL, NULL) == 0) out[0] = '\0';
    for (char* p = out; *p; ++p)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
}

static void formatLevel(double value, char* out, size_t size) {
    if (value <= 0.0)
        snprintf(out, size, "-inf");
    else
        snprintf(out, size, "%.1f", 20.0 * log10(value / 32768.0));
}

static void reportFailure(const char* call, unsigned code, const char* text) {
    char line[400];
    snprintf(line, sizeof line, "error\t%s\t%u\t%s", call, code, text);
    writeLine(STD_OUTPUT_HANDLE, line);
}

static int reportError(const char* call, MMRESULT code) {
    WCHAR wide[MAXERRORLENGTH] = L"";
    char text[MAXERRORLENGTH * 3] = "";
    if (waveInGetErrorTextW(code, wide, MAXERRORLENGTH) == MMSYSERR_NOERROR)
        toField(wide, text, sizeof text);
    reportFailure(call, (unsigned)code, text);
    return 1;
}

/* The name of the input the wave mapper records from: its preferred device. */
static void reportDevice(void) {
    DWORD preferred = 0;
    DWORD flags = 0;
    WAVEINCAPSW caps;
    char name[sizeof caps.szPname * 3] = "";
    UINT device = WAVE_MAPPER;
    if (waveInMessage((HWAVEIN)(UINT_PTR)WAVE_MAPPER, DRVM_MAPPER_PREFERRED_GET,
                      (DWORD_PTR)&preferred, (DWORD_PTR)&flags) == MMSYSERR_NOERROR)
        device = (UINT)preferred;
    if (waveInGetDevCapsW(device, &caps, sizeof caps) == MMSYSERR_NOERROR)
        toField(caps.szPname, name, sizeof name);
    char line[sizeof name + 16];
    snprintf(line, sizeof line, "device\t%s", name);
    writeLine(STD_OUTPUT_HANDLE, line);
}

int main(int argc, char** argv) {
    long milliseconds = kDefaultMilliseconds;
    if (argc > 2) return 2;
    if (argc == 2) {
        char* end = NULL;
        milliseconds = strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || milliseconds < 100 || milliseconds > kMaxMilliseconds)
            return 2;
    }
    const DWORD sliceSamples = (DWORD)(kRate * milliseconds / 1000 / kSlices);

    WAVEFORMATEX format;
    ZeroMemory(&format, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kRate * 2;

    HANDLE done = CreateEventW(NULL, FALSE, FALSE, NULL);
    HWAVEIN input = NULL;
    MMRESULT result = waveInOpen(&input, WAVE_MAPPER, &format, (DWORD_PTR)done, 0, CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) return reportError("waveInOpen", result);
    reportDevice();

    static short samples[kSlices][kRate * kMaxMilliseconds / 1000 / kSlices];
    WAVEHDR headers[kSlices];
    for (int i = 0; i < kSlices; ++i) {
        ZeroMemory(&headers[i], sizeof headers[i]);
        headers[i].lpData = (LPSTR)samples[i];
        headers[i].dwBufferLength = sliceSamples * 2;
        result = waveInPrepareHeader(input, &headers[i], sizeof headers[i]);
        if (result == MMSYSERR_NOERROR)
            result = waveInAddBuffer(input, &headers[i], sizeof headers[i]);
        if (result != MMSYSERR_NOERROR) return reportError("waveInAddBuffer", result);
    }
    result = waveInStart(input);
    if (result != MMSYSERR_NOERROR) return reportError("waveInStart", result);

    /* The slices come back in order; each is measured as it arrives. A
       driver that stops delivering ends the recording after a generous wait. */
    double sumOfSquares = 0.0;
    long peak = 0;
    DWORD counted = 0;
    const DWORD sliceWait = (DWORD)(milliseconds / kSlices) * 20 + 2000;
    for (int i = 0; i < kSlices; ++i) {
        while (!(headers[i].dwFlags & WHDR_DONE)) {
            if (WaitForSingleObject(done, sliceWait) == WAIT_TIMEOUT) {
                waveInReset(input);
                char text[64];
                snprintf(text, sizeof text, "no sound data came for %lu s",
                         (unsigned long)(sliceWait / 1000));
                reportFailure("waveIn", 0, text);
                return 1;
            }
        }
        const DWORD count = headers[i].dwBytesRecorded / 2;
        long slicePeak = 0;
        for (DWORD s = 0; s < count; ++s) {
            long value = labs((long)samples[i][s]);
            if (value > slicePeak) slicePeak = value;
            sumOfSquares += (double)samples[i][s] * samples[i][s];
        }
        if (slicePeak > peak) peak = slicePeak;
        counted += count;
        char level[32];
        formatLevel((double)slicePeak, level, sizeof level);
        char line[64];
        snprintf(line, sizeof line, "meter\t%s", level);
        writeLine(STD_OUTPUT_HANDLE, line);
    }
    waveInReset(input);
    for (int i = 0; i < kSlices; ++i) waveInUnprepareHeader(input, &headers[i], sizeof headers[i]);
    waveInClose(input);

    char peakText[32];
    char rmsText[32];
    formatLevel((double)peak, peakText, sizeof peakText);
    formatLevel(counted ? sqrt(sumOfSquares / counted) : 0.0, rmsText, sizeof rmsText);
    char line[128];
    snprintf(line, sizeof line, "levels\t%s\t%s\t%lu", peakText, rmsText, (unsigned long)counted);
    writeLine(STD_OUTPUT_HANDLE, line);
    return 0;
}
