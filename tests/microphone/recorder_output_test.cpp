// The recorder's output as the check reads it: whole lines only, in whatever
// pieces the pipe delivers them, and nothing but its own line format.

#include "microphone/recorder_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

// Each case feeds its chunks in order to one RecorderOutput and compares what comes out with the
// expected fields. Meter levels and the news of the end come back from the feed that completes
// their line, so the test gathers them over all the chunks. The device and the result stay in the
// parser and are read once, after the last chunk. Between two feeds the parser has to keep the
// unfinished line, which is why the cases cut their text at awkward places.
struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string device;
    std::vector<double> meter;
    // The final line's fields; no result when `finished` is false.
    bool finished;
    // Selects the fields compared: peak and rms when true, failedCall when false. The others are
    // fillers, as are all four when nothing finished.
    bool recorded;
    double peak;
    double rms;
    std::string failedCall;
};

// gtest finds this through the namespace of Case; without it a failing case would be printed as
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecorderOutputTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecorderOutputTest, ReadsTheRecordersLines) {
    const Case& c = GetParam();
    RecorderOutput output;
    std::vector<double> meter;
    bool finished = false;
    for (const std::string& chunk : c.chunks) {
        const RecorderOutput::News news = output.feed(chunk);
        meter.insert(meter.end(), news.meterLevels.begin(), news.meterLevels.end());
        // Has to come before the next line: once that has merged the news, even the first end
        // would look like a second.
        EXPECT_FALSE(finished && news.finished) << "finished twice";
        finished = finished || news.finished;
    }
    EXPECT_EQ(output.device(), c.device);
    EXPECT_EQ(meter, c.meter);
    EXPECT_EQ(finished, c.finished);
    // An assertion that ends the test, since the lines below dereference the result.
    ASSERT_EQ(output.result().has_value(), c.finished);
    if (!c.finished) return;
    EXPECT_EQ(output.result()->recorded, c.recorded);
    if (c.recorded) {
        // Compared without a tolerance: the parsed number must be the very double the literal
        // gives.
        EXPECT_EQ(output.result()->peakDb, c.peak);
        EXPECT_EQ(output.result()->rmsDb, c.rms);
    } else {
        EXPECT_EQ(output.result()->failedCall, c.failedCall);
    }
}

// One byte over the limit, so a line holding it is too long wherever the chunks are cut.
const std::string kLong(RecorderOutput::kMaxLineBytes + 1, 'x');

// In LinesCutAnywhere "er\t-1" ends inside a number; only the next chunk, "2.5\n", completes the
// line, so the level is -12.5 and never -1. The overlong line begins like a valid meter line and
// spans two chunks, yet gives no level; reading resumes after its line break with -2.0.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RecorderOutputTest,
    ::testing::Values(
        Case{"Recording",
             {"device\tPulseAudio\nmeter\t-6.0\nmeter\t-5.9\nlevels\t-6.0\t-9.0\t44100\n"},
             "PulseAudio",
             {-6.0, -5.9},
             true,
             true,
             -6.0,
             -9.0,
             ""},
        Case{"LinesCutAnywhere",
             {"dev", "ice\tSine ", "source\nmet", "er\t-1", "2.5\n", "levels\t-12.5\t-15.", "5\t4",
              "4100\n"},
             "Sine source",
             {-12.5},
             true,
             true,
             -12.5,
             -15.5,
             ""},
        Case{"Silence",
             {"meter\t-inf\nlevels\t-inf\t-inf\t44100\r\n"},
             "",
             {kSilenceDb},
             true,
             true,
             kSilenceDb,
             kSilenceDb,
             ""},
        Case{"FailedCall",
             {"error\twaveInOpen\t2\tA device ID has been used that is out of range\n"},
             "",
             {},
             true,
             false,
             0,
             0,
             "waveInOpen"},
        // Wine's or anybody else's lines, and broken ones, are passed over.
        Case{"OtherLines",
             {"fixme:winmm:something\nmeter\t-6,0\nmeter\tloud\nlevels\t-6.0\t-9.0\n"
              "levels\tinf\t-9.0\t1\nerror\t\t2\tx\n\nmeter\t-3\n"},
             "",
             {-3.0},
             false,
             false,
             0,
             0,
             ""},
        Case{"AnOverlongLineIsSkippedWhole",
             {"meter\t-1.0" + kLong.substr(0, 3000), kLong + "\nmeter\t-2.0\n"},
             "",
             {-2.0},
             false,
             false,
             0,
             0,
             ""},
        // Only the first final line counts; a line cut off by the end of data
        // never counts.
        Case{"AfterTheFinalLine",
             {"levels\t-1.0\t-2.0\t10\nmeter\t-4.0\nlevels\t-3.0\t-4.0\t10\n", "levels\t-5"},
             "",
             {},
             true,
             true,
             -1.0,
             -2.0,
             ""},
        Case{"CutOffAtTheEnd",
             {"device\tMic\nlevels\t-5.0\t-8.0\t441"},
             "Mic",
             {},
             false,
             false,
             0,
             0,
             ""}),
    [](const ::testing::TestParamInfo<Case>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovimar
