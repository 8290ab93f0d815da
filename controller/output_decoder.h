#pragma once
// What a pipe reader makes of the bytes it reads: text, and the start
// script's announcements (the Wine error log, the making of the Wine prefix).
//
// Free functions and value types without threads or I/O, so the rules can be
// tested on their own. A reader owns one Utf8StreamDecoder per pipe; the
// decoder is not thread-safe, which is fine because the calls for one pipe
// come one at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovimar {

// How a line of a child's output that announces the Wine error log begins:
// the word "wineerrorpath" and one space.
inline constexpr std::string_view kAnnouncementStart = "wineerrorpath ";

// The word in the start script's output that announces how the making of the
// Wine prefix goes, in a line of its own: "wineprefixphase making" before the
// prefix builder runs, then "wineprefixphase ready" or "wineprefixphase
// failed".
inline constexpr std::string_view kWinePrefixPhaseMarker = "wineprefixphase";
// How such a line begins: the word and one space.
inline constexpr std::string_view kPrefixPhaseStart = "wineprefixphase ";

// Where a start stands with the Wine prefix. `none` until the script says
// anything about it: a start whose prefix was whole already stays there.
enum class PrefixPhase { none, making, ready, failed };

// Decodes the bytes of one pipe as UTF-8, chunk by chunk.
//
// A character cut in two by a read is held back and completed by the next
// chunk, so no text is lost at chunk boundaries. Bytes that can never be part
// of a well-formed character (invalid lead bytes, overlong forms, surrogates,
// values above U+10FFFF, stray continuation bytes) become U+FFFD, one for
// each maximal ill-formed part, as Unicode recommends.
class Utf8StreamDecoder {
public:
    // The well-formed UTF-8 text of `bytes`, after whatever the previous call
    // held back. May be empty although `bytes` is not (only part of a character
    // arrived).
    std::string decode(std::string_view bytes);
    // At the end of data: U+FFFD when part of a character is still held back,
    // else "". Leaves the decoder empty.
    std::string finish();
    bool hasPending() const { return !pending_.empty(); }

private:
    std::string pending_;
};

// Whether `bytes` is well-formed UTF-8 as a whole (no character cut off at
// its end).
bool isWellFormedUtf8(std::string_view bytes);

// The announcement rule: splits `text` at spaces, at most twice. Scanning from
// the start, each space ends the current piece; empty pieces are dropped and
// do not count; the scan stops once two pieces have been taken. What follows
// the last space scanned is a final piece, dropped only when empty. Only " "
// separates; tabs and line breaks belong to the pieces.
std::vector<std::string> splitAtSpacesAtMostTwice(std::string_view text);

// The path that `text` announces: the second piece when the split gives
// exactly two, without one trailing "\n". Nothing for one or three pieces.
std::optional<std::string> announcedLogPath(std::string_view text);

// The phase that `text` announces: exactly two pieces by the split rule
// above, the marker and one of "making", "ready", "failed" (one trailing "\n"
// allowed). Nothing otherwise.
std::optional<PrefixPhase> announcedPrefixPhase(std::string_view text);

// The phase after `current` when `announced` comes. The phases only go
// forward (none, making, then ready or failed, which stay), so an
// announcement that a reader of the other pipe hands on late changes nothing.
PrefixPhase nextPrefixPhase(PrefixPhase current, PrefixPhase announced);

// One part of a pipe's decoded text, in the order of the text.
struct ChunkSegment {
    // The segment's text as it came (announcement lines included).
    std::string text;
    // Whether this segment is an announcement (of the Wine error log or of the
    // prefix phase). Such a segment is never shown in the console.
    bool isAnnouncement = false;
    // For an announcement of the error log: the path when the rule gives one.
    std::optional<std::string> announcedPath;
    // For an announcement of the prefix phase: the phase when the rule gives
    // one.
    std::optional<PrefixPhase> announcedPhase;
};

// Finds the announcements in the decoded text of one pipe, chunk by chunk.
//
// An announcement is a whole line (ended by "\n" or by the end of data) that
// begins with "wineerrorpath " (its path follows the rule of
// announcedLogPath()) or with "wineprefixphase " (its phase follows the rule
// of announcedPrefixPhase()). Every other line, and every piece of a longer line, is
// plain text. Chunks are not aligned to lines, so the segmenter keeps where a
// line begins across chunks; a line that begins like an announcement is held
// back until its end shows what it is, and once it has grown past
// kMaxAnnouncementBytes it is plain text, passed on at once from then on.
// Everything else is passed on as soon as it arrives. Consecutive plain text
// of one chunk is one segment. The segments' texts joined give back the text
// fed in (held text comes with a later call).
//
// One per pipe; not thread-safe (the calls for one pipe come one at a time).
class OutputSegmenter {
public:
    // Longer than any path the system can open, with the marker.
    static constexpr std::size_t kMaxAnnouncementBytes = 8 * 1024;

    std::vector<ChunkSegment> feed(std::string_view text);
    // At the end of data: a line still held back is whole now.
    std::vector<ChunkSegment> finish();

private:
    bool atLineStart_ = true;
    std::string held_;
};

// `text` with every control character written as an escape, so that it is
// shown on one line and reaches a terminal as plain text: \n, \r, \t, \xHH
// (escape codes among them), and \u2028 and the like for the characters that
// end lines outside ASCII.
std::string escapedControlCharacters(std::string_view text);

}  // namespace tovimar
