#pragma once
// A text kept whole, exactly as appended (line breaks of any kind included),
// one byte per byte: in memory blocks of at most 1 MiB, or, once a file was
// asked for and could be had, in that file. The console's storage; portable,
// no toolkit.
//
// A file that fails to take a write (a full disk) has its text moved back
// into memory. Memory keeps everything only as long as no file was asked
// for; once one was and none can be had, it keeps the last
// kKeptInMemoryBytes or so, and the text before that is lost: whole() then
// begins with a line that says so (lostNote()).
//
// Offsets count every byte appended since the last clear(), also those lost
// since; the kept text begins at begin(). One thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovimar {

class TextStore {
public:
    // When no file can be had for the text, memory keeps about this much of
    // its end.
    static constexpr std::size_t kKeptInMemoryBytes = 8 * 1024 * 1024;
    // The first line of whole() once text was lost because the disk is full.
    static constexpr const char* kLostTextDiskFullNote =
        "[Earlier output was lost: the disk is full. What follows is the console's last "
        "part.]\n";

    TextStore() = default;
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // Bytes appended since the last clear(), also those lost since.
    std::size_t size() const { return size_; }
    // The offset of the first byte kept.
    std::size_t begin() const { return begin_; }
    bool inFile() const { return fd_ >= 0; }
    // The line that says that earlier text was lost, or "".
    const std::string& lostNote() const { return lostNote_; }

    // Asks for the text to be kept in a file. Unless it is in one already,
    // `openFile` makes one: it returns a new, empty file's descriptor, open
    // for reading and writing, which the store owns from then on, or -1 with
    // errno set. Returns whether the text is in a file now.
    bool moveToFile(const std::function<int()>& openFile);
    void append(std::string_view text);
    // Up to `length` bytes from `offset` on (from begin() on, for an offset
    // before it).
    std::string read(std::size_t offset, std::size_t length) const;
    // The whole text kept: after a loss, the note and the kept text from its
    // first whole line on.
    std::string whole() const;
    // Empties the store; a file stays the store's, emptied too.
    void clear();

private:
    static constexpr std::size_t kBlockBytes = 1024 * 1024;
    static constexpr std::size_t kFirstBlock = 4 * 1024;

    // Only the file's last part comes back, on block boundaries of the
    // store's offsets.
    void moveBackToMemory();
    // Whole blocks off the front while more than the bound is kept.
    void dropBeyondBound();
    void noteLoss();
    void closeFile();

    std::vector<std::string> blocks_;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::size_t begin_ = 0;
    // The store's offset of the file's first byte.
    std::size_t fileBase_ = 0;
    bool wantsFile_ = false;
    int failure_ = 0;
    std::string lostNote_;
};

}  // namespace tovimar
