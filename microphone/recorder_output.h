#pragma once
// What the bundle's microphone recorder says on its standard output
// (bundle/recorder/tovimar_recorder.c), read line by line.
//
// Value types and a line reader without threads or I/O: a reader is fed the
// chunks of one pipe in order, from one thread at a time. Anything that is not
// a line of the recorder's format (Wine may print there too, a line may be cut
// off by the end of data) is passed over; no input makes it fail.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovimar {

// The level of digital silence: no sample differed from zero.
inline constexpr double kSilenceDb = -std::numeric_limits<double>::infinity();

// The recorder's final line: levels of a whole recording, or the call that
// kept it from recording.
struct RecorderResult {
    bool recorded = false;
    // For a recording: peak and RMS level in dBFS (kSilenceDb for silence),
    // and how many samples they cover.
    double peakDb = kSilenceDb;
    double rmsDb = kSilenceDb;
    long samples = 0;
    // For a failure: the Windows call, its MMRESULT and Wine's text for it.
    std::string failedCall;
    long errorCode = 0;
    std::string errorText;
};

class RecorderOutput {
public:
    // What one chunk brought.
    struct News {
        // The peaks of the tenths of a second completed, in dBFS, in order.
        std::vector<double> meterLevels;
        // Whether the chunk completed the final line; result() holds it.
        bool finished = false;
    };

    // Reads `chunk`, which continues the previous one. After the final line
    // further chunks bring nothing.
    News feed(std::string_view chunk);

    // The input Wine opened, as its waveIn name goes ("" until said).
    const std::string& device() const { return device_; }
    const std::optional<RecorderResult>& result() const { return result_; }

    // Lines longer than this are not the recorder's; they are skipped whole.
    static constexpr std::size_t kMaxLineBytes = 4096;

private:
    void takeLine(std::string_view line, News& news);

    std::string partial_;
    bool skippingLongLine_ = false;
    std::string device_;
    std::optional<RecorderResult> result_;
};

// A level as its line writes it: a decimal number with a point, or "-inf".
// Locale-independent; nothing for anything else.
std::optional<double> parseLevel(std::string_view text);

}  // namespace tovimar
