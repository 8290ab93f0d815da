// The pipe readers' text rules on their own: UTF-8 across chunk boundaries,
// the announcement split, the prefix phases, and which lines of a pipe's text
// are announcements.

#include "controller/output_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

// Runs tables of cases through the rules that turn a pipe's bytes into text and announcements.
// Bytes become valid UTF-8, with this replacement character for what cannot be decoded; text is
// cut into plain stretches and whole announcement lines; an announcement gives a log path or a
// prefix phase; and a newly announced phase is weighed against the current one. Each stage is
// tested apart from the others. The decoder and the segmenter keep unfinished input between calls,
// so a case feeds one object in order and calls finish() last.
const std::string kFFFD = "\xEF\xBF\xBD";

// The decoded list has one entry for each chunk. A chunk that completes no character still has its
// entry, an empty string.
struct DecodeCase {
    const char* name;
    std::vector<std::string> chunks;
    // What each decode() returns, then what finish() returns.
    std::vector<std::string> decoded;
    std::string finished;
};

// Names the case in test listings.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8StreamDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8StreamDecoderTest, DecodesChunkByChunk) {
    const DecodeCase& c = GetParam();
    Utf8StreamDecoder decoder;
    std::vector<std::string> decoded;
    // The results are kept apart per call, so the test also fixes when a character comes out: with
    // the chunk that brings its last byte.
    for (const std::string& chunk : c.chunks) decoded.push_back(decoder.decode(chunk));
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(decoder.finish(), c.finished);
    // finish() must hand over what was held and leave nothing behind.
    EXPECT_FALSE(decoder.hasPending());
}

// A valid beginning that is cut short gives one replacement: E2 82 followed by "x" becomes kFFFD
// and "x". Bytes that cannot belong together are replaced singly: 80 may not follow E0, so E0 80
// 80 gives three. In CutAtEndOfData, "z" comes out at once and the held E2 82 becomes one kFFFD in
// finish(). Some literals are split because a hex escape takes in every hex digit after it, and
// "\xA9b" would be read as one number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8StreamDecoderTest,
    ::testing::Values(
        DecodeCase{"Ascii", {"abc\n"}, {"abc\n"}, ""},
        DecodeCase{"WholeCharacters",
                   {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                   {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                   ""},
        DecodeCase{"TwoByteCutInTwo",
                   {"a\xC3",
                    "\xA9"
                    "b\n"},
                   {"a",
                    "\xC3\xA9"
                    "b\n"},
                   ""},
        DecodeCase{"FourByteOverThreeReads",
                   {"\xF0\x9F", "\x98", "\x80!"},
                   {"", "", "\xF0\x9F\x98\x80!"},
                   ""},
        DecodeCase{"InvalidLeadByte", {"x\xFFy"}, {"x" + kFFFD + "y"}, ""},
        DecodeCase{"StrayContinuation", {"\x80z"}, {kFFFD + "z"}, ""},
        DecodeCase{"Overlong", {"\xC0\xAF"}, {kFFFD + kFFFD}, ""},
        DecodeCase{"OverlongThreeByte", {"\xE0\x80\x80"}, {kFFFD + kFFFD + kFFFD}, ""},
        DecodeCase{"Surrogate", {"\xED\xA0\x80"}, {kFFFD + kFFFD + kFFFD}, ""},
        DecodeCase{"AboveMaximum", {"\xF4\x90\x80\x80"}, {kFFFD + kFFFD + kFFFD + kFFFD}, ""},
        DecodeCase{"TruncatedThenAscii", {"\xE2\x82", "x"}, {"", kFFFD + "x"}, ""},
        DecodeCase{"CutAtEndOfData", {"z\xE2\x82"}, {"z"}, kFFFD}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The pieces are the plain result of the split; the path is what the announcement rule makes of
// the same text, or nullopt if it is no valid announcement.
struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
    std::optional<std::string> path;
};

// Names the case in test listings.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class AnnouncementTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(AnnouncementTest, SplitsAtMostTwice) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(splitAtSpacesAtMostTwice(c.text), c.pieces);
    EXPECT_EQ(announcedLogPath(c.text), c.path);
}

// A path is found only when the split gives exactly two pieces, the first being the marker word.
// Runs of spaces count as one separator, and spaces at the ends leave no piece. So "wineerrorpath
// /a \n" has the line feed as a third piece and gives no path, while "wineerrorpath /a " gives
// "/a". Just one line feed is taken off the path; a second one, or a carriage return, remains part
// of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncementTest,
    ::testing::Values(
        SplitCase{"OneSpace",
                  "wineerrorpath /tmp/w.log\n",
                  {"wineerrorpath", "/tmp/w.log\n"},
                  "/tmp/w.log"},
        SplitCase{"TwoSpaces",
                  "wineerrorpath  /tmp/w.log\n",
                  {"wineerrorpath", "/tmp/w.log\n"},
                  "/tmp/w.log"},
        SplitCase{"LeadingSpace", " wineerrorpath /a\n", {"wineerrorpath", "/a\n"}, "/a"},
        SplitCase{"TrailingSpaceDropped", "wineerrorpath /a ", {"wineerrorpath", "/a"}, "/a"},
        SplitCase{
            "SpaceInPath", "wineerrorpath /a b\n", {"wineerrorpath", "/a", "b\n"}, std::nullopt},
        SplitCase{
            "WordBefore", "log wineerrorpath /a\n", {"log", "wineerrorpath", "/a\n"}, std::nullopt},
        SplitCase{"SpaceBeforeLineFeed",
                  "wineerrorpath /a \n",
                  {"wineerrorpath", "/a", "\n"},
                  std::nullopt},
        SplitCase{"NoSpace", "wineerrorpath\n", {"wineerrorpath\n"}, std::nullopt},
        SplitCase{"TabIsNoSeparator", "wineerrorpath\t/a\n", {"wineerrorpath\t/a\n"}, std::nullopt},
        SplitCase{
            "OnlyOneLineFeedRemoved", "wineerrorpath /a\n\n", {"wineerrorpath", "/a\n\n"}, "/a\n"},
        SplitCase{
            "CarriageReturnKept", "wineerrorpath /a\r\n", {"wineerrorpath", "/a\r\n"}, "/a\r"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct SegmentCase {
    const char* name;
    // The decoded chunks of one pipe, fed in this order, then the end of data.
    std::vector<std::string> chunks;
    // Every segment, from all the calls together.
    std::vector<ChunkSegment> segments;
};

// Names the case in test listings.
void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class OutputSegmenterTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(OutputSegmenterTest, FindsWholeAnnouncementLines) {
    const SegmentCase& c = GetParam();
    // One segmenter takes all chunks of the case, because it has to remember whether the next
    // chunk continues a line.
    OutputSegmenter segmenter;
    std::vector<ChunkSegment> segments;
    std::string fed;
    for (const std::string& chunk : c.chunks) {
        fed += chunk;
        for (ChunkSegment& segment : segmenter.feed(chunk)) segments.push_back(std::move(segment));
    }
    // The end of data also ends a last line without a line feed, so "wineerrorpath /p" is still
    // reported as an announcement.
    for (ChunkSegment& segment : segmenter.finish()) segments.push_back(std::move(segment));

    // Plain text of one call is one segment; across calls the pieces join up.
    std::vector<ChunkSegment> joinedUp;
    // Where plain text is divided between calls is left open, so neighbouring plain segments are
    // merged before comparing. Announcements are not merged: two in a row must stay two segments.
    for (ChunkSegment& segment : segments) {
        if (!segment.isAnnouncement && !joinedUp.empty() && !joinedUp.back().isAnnouncement)
            joinedUp.back().text += segment.text;
        else
            joinedUp.push_back(std::move(segment));
    }
    // Stops the test on a difference in size, since the loop below indexes both lists.
    ASSERT_EQ(joinedUp.size(), c.segments.size());
    std::string joined;
    for (std::size_t i = 0; i < joinedUp.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(joinedUp[i].text, c.segments[i].text);
        EXPECT_EQ(joinedUp[i].isAnnouncement, c.segments[i].isAnnouncement);
        EXPECT_EQ(joinedUp[i].announcedPath, c.segments[i].announcedPath);
        EXPECT_EQ(joinedUp[i].announcedPhase, c.segments[i].announcedPhase);
        joined += joinedUp[i].text;
    }
    // Announcement lines and text that was held back are handed out too, so all the segments put
    // together must give the input, byte for byte.
    EXPECT_EQ(joined, fed);
}

// The last two values are the announced path and the announced phase, in that order; plain text
// has neither.
ChunkSegment plain(std::string text) {
    return {std::move(text), false, std::nullopt, std::nullopt};
}
// A nullopt path still means an announcement: the line is known by its marker word, and only its
// path was not accepted, as for "/a b".
ChunkSegment announce(std::string text, std::optional<std::string> path) {
    return {std::move(text), true, std::move(path), std::nullopt};
}
// As with paths, an unknown phase word leaves the line an announcement, with nothing announced.
ChunkSegment phase(std::string text, std::optional<PrefixPhase> announced) {
    return {std::move(text), true, std::nullopt, announced};
}

// 65536 characters. After "wineerrorpath /" that makes a line of 65551 characters without a line
// feed, which the segmenter must pass on as plain text.
const std::string kLongPiece(64 * 1024, 'x');

// The marker counts only at the start of a line and with a space after it. In SplitAcrossChunks,
// "wine" has to be held, since it may begin a marker; the next two chunks complete "wineerrorpath
// /log\n". In HeldStartTurnsOutDifferent the held text becomes "wineerror 42\n" and is given out
// as plain. In LineStartKeptAcrossChunks the first marker follows "abc" on the same line and is
// plain, while the second comes after a line feed and is announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSegmenterTest,
    ::testing::Values(
        SegmentCase{"WithoutMarker", {"a\nb\n"}, {plain("a\nb\n")}},
        SegmentCase{"OneLine", {"wineerrorpath /p\n"}, {announce("wineerrorpath /p\n", "/p")}},
        SegmentCase{"LastLineEndedByTheEndOfData",
                    {"wineerrorpath /p"},
                    {announce("wineerrorpath /p", "/p")}},
        SegmentCase{"WordBefore", {"see wineerrorpath /p\n"}, {plain("see wineerrorpath /p\n")}},
        SegmentCase{"SpaceBefore", {" wineerrorpath /p\n"}, {plain(" wineerrorpath /p\n")}},
        SegmentCase{"WordWithoutSpace", {"wineerrorpath\n"}, {plain("wineerrorpath\n")}},
        SegmentCase{"WordGoesOn", {"wineerrorpaths /p\n"}, {plain("wineerrorpaths /p\n")}},
        SegmentCase{"WordInsideALine",
                    {"a line that mentions wineerrorpath /p in passing\n"},
                    {plain("a line that mentions wineerrorpath /p in passing\n")}},
        SegmentCase{
            "LinesAround",
            {"before\nwineerrorpath /p\nafter 1\nafter 2\n"},
            {plain("before\n"), announce("wineerrorpath /p\n", "/p"), plain("after 1\nafter 2\n")}},
        SegmentCase{
            "TwoAnnouncements",
            {"wineerrorpath /one\nwineerrorpath /two\n"},
            {announce("wineerrorpath /one\n", "/one"), announce("wineerrorpath /two\n", "/two")}},
        SegmentCase{"SpaceInPath",
                    {"x\nwineerrorpath /a b\n"},
                    {plain("x\n"), announce("wineerrorpath /a b\n", std::nullopt)}},
        SegmentCase{"SplitAcrossChunks",
                    {"out\nwine", "errorpath /l", "og\nmore\n"},
                    {plain("out\n"), announce("wineerrorpath /log\n", "/log"), plain("more\n")}},
        SegmentCase{"LineStartKeptAcrossChunks",
                    {"abc", "wineerrorpath /p\n", "wineerrorpath /q\n"},
                    {plain("abcwineerrorpath /p\n"), announce("wineerrorpath /q\n", "/q")}},
        SegmentCase{
            "HeldStartTurnsOutDifferent", {"wineerr", "or 42\n"}, {plain("wineerror 42\n")}},
        SegmentCase{"PiecesOfALongLineAreShown",
                    {kLongPiece, "wineerrorpath /p " + kLongPiece, kLongPiece + "\n"},
                    {plain(kLongPiece + "wineerrorpath /p " + kLongPiece + kLongPiece + "\n")}},
        SegmentCase{"AnnouncementTooLongForAPath",
                    {"wineerrorpath /" + kLongPiece, "\nnext\n"},
                    {plain("wineerrorpath /" + kLongPiece + "\nnext\n")}},
        SegmentCase{"PrefixPhase",
                    {"wineprefixphase making\n"},
                    {phase("wineprefixphase making\n", PrefixPhase::making)}},
        SegmentCase{"PrefixPhaseAmongTheBuildersLines",
                    {"Copying /b/Resources/wineprefix\nwineprefixphase ready\nProgram: x\n"},
                    {plain("Copying /b/Resources/wineprefix\n"),
                     phase("wineprefixphase ready\n", PrefixPhase::ready), plain("Program: x\n")}},
        SegmentCase{"PhaseThenLog",
                    {"wineprefixphase ready\nwineerrorpath /p\n"},
                    {phase("wineprefixphase ready\n", PrefixPhase::ready),
                     announce("wineerrorpath /p\n", "/p")}},
        SegmentCase{"UnknownPhase",
                    {"wineprefixphase later\n"},
                    {phase("wineprefixphase later\n", std::nullopt)}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// One line of text and the phase it names, or nullopt when the line is malformed or the phase word
// is unknown.
struct PhaseCase {
    const char* name;
    std::string text;
    std::optional<PrefixPhase> phase;
};

// Names the case in test listings.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class PrefixPhaseAnnouncementTest : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PrefixPhaseAnnouncementTest, NamesThePhase) {
    EXPECT_EQ(announcedPrefixPhase(GetParam().text), GetParam().phase);
}

// The line must be the marker and one known word; the line feed may be missing and extra spaces
// between the two do not matter. Unlike in a log path, a carriage return spoils the result:
// "ready\r" is not a known word.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixPhaseAnnouncementTest,
    ::testing::Values(PhaseCase{"Making", "wineprefixphase making\n", PrefixPhase::making},
                      PhaseCase{"Ready", "wineprefixphase ready\n", PrefixPhase::ready},
                      PhaseCase{"Failed", "wineprefixphase failed\n", PrefixPhase::failed},
                      PhaseCase{"WithoutLineFeed", "wineprefixphase ready", PrefixPhase::ready},
                      PhaseCase{"TwoSpaces", "wineprefixphase  failed\n", PrefixPhase::failed},
                      PhaseCase{"UnknownWord", "wineprefixphase done\n", std::nullopt},
                      PhaseCase{"WordBefore", "ERR: wineprefixphase failed\n", std::nullopt},
                      PhaseCase{"WordAfter", "wineprefixphase ready now\n", std::nullopt},
                      PhaseCase{"OtherMarker", "wineprefix ready\n", std::nullopt},
                      PhaseCase{"CarriageReturn", "wineprefixphase ready\r\n", std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The phase held so far, the one just announced, and the phase that must be held afterwards.
struct PhaseStepCase {
    const char* name;
    PrefixPhase current;
    PrefixPhase announced;
    PrefixPhase next;
};

// Names the case in test listings.
void PrintTo(const PhaseStepCase& c, std::ostream* os) { *os << c.name; }

class NextPrefixPhaseTest : public ::testing::TestWithParam<PhaseStepCase> {};

TEST_P(NextPrefixPhaseTest, OnlyGoesForward) {
    const PhaseStepCase& c = GetParam();
    EXPECT_EQ(nextPrefixPhase(c.current, c.announced), c.next);
}

// Announcements may arrive out of order, so a late one must not undo a result. If failed comes
// first, none becomes failed, and a making that follows leaves it at failed. Likewise ready is not
// turned back into making, and a failure is not replaced by a later ready.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextPrefixPhaseTest,
    ::testing::Values(
        PhaseStepCase{"Begins", PrefixPhase::none, PrefixPhase::making, PrefixPhase::making},
        PhaseStepCase{"Ends", PrefixPhase::making, PrefixPhase::ready, PrefixPhase::ready},
        PhaseStepCase{"Fails", PrefixPhase::making, PrefixPhase::failed, PrefixPhase::failed},
        PhaseStepCase{"FailureBeforeItsBeginning", PrefixPhase::none, PrefixPhase::failed,
                      PrefixPhase::failed},
        PhaseStepCase{"LateBeginningAfterFailure", PrefixPhase::failed, PrefixPhase::making,
                      PrefixPhase::failed},
        PhaseStepCase{"LateBeginningAfterReady", PrefixPhase::ready, PrefixPhase::making,
                      PrefixPhase::ready},
        PhaseStepCase{"FailureStays", PrefixPhase::failed, PrefixPhase::ready,
                      PrefixPhase::failed}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar
