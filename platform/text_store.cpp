#include "platform/text_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace tovimar {

namespace {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

TextStore::~TextStore() { closeFile(); }

bool TextStore::moveToFile(const std::function<int()>& openFile) {
    if (inFile()) return true;
    wantsFile_ = true;
    const int fd = openFile();
    if (fd < 0) {
        failure_ = errno;
        return false;
    }
    for (const std::string& block : blocks_) {
        if (!writeAll(fd, block)) {
            failure_ = errno;
            ::close(fd);
            return false;
        }
    }
    // The file's offsets are the store's from begin_ on.
    fileBase_ = begin_;
    fd_ = fd;
    blocks_.clear();
    blocks_.shrink_to_fit();
    return true;
}

void TextStore::append(std::string_view text) {
    if (inFile()) {
        if (writeAll(fd_, text)) {
            size_ += text.size();
            return;
        }
        failure_ = errno;
        moveBackToMemory();
    }
    size_ += text.size();
    while (!text.empty()) {
        if (blocks_.empty() || blocks_.back().size() >= kBlockBytes) {
            blocks_.emplace_back();
            blocks_.back().reserve(std::min(kBlockBytes, std::max(text.size(), kFirstBlock)));
        }
        std::string& block = blocks_.back();
        const std::size_t take = std::min(text.size(), kBlockBytes - block.size());
        block.append(text.substr(0, take));
        text.remove_prefix(take);
    }
    if (wantsFile_) dropBeyondBound();
}

std::string TextStore::read(std::size_t offset, std::size_t length) const {
    std::string text;
    offset = std::max(offset, begin_);
    if (offset >= size_) return text;
    length = std::min(length, size_ - offset);
    if (inFile()) {
        text.resize(length);
        std::size_t have = 0;
        while (have < length) {
            const ssize_t n = ::pread(fd_, text.data() + have, length - have,
                                      static_cast<off_t>(offset - fileBase_ + have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        text.resize(have);
        return text;
    }
    text.reserve(length);
    const std::size_t relative = offset - begin_;
    for (std::size_t b = relative / kBlockBytes, at = relative % kBlockBytes;
         b < blocks_.size() && text.size() < length; ++b, at = 0)
        text.append(std::string_view(blocks_[b]).substr(at, length - text.size()));
    return text;
}

std::string TextStore::whole() const {
    if (lostNote_.empty()) return read(begin_, size_ - begin_);
    std::string kept = read(begin_, size_ - begin_);
    const std::size_t lineEnd = kept.find('\n');
    const std::size_t from = lineEnd == std::string::npos || lineEnd > 64 * 1024 ? 0 : lineEnd + 1;
    return lostNote_ + kept.substr(from);
}

void TextStore::clear() {
    size_ = 0;
    begin_ = 0;
    fileBase_ = 0;
    lostNote_.clear();
    blocks_.clear();
    // Writes go on at the file's offset: back to the start with it.
    if (inFile() && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
        failure_ = errno;
        closeFile();
    }
}

void TextStore::moveBackToMemory() {
    const int fd = fd_;
    fd_ = -1;
    const std::size_t end = size_;
    const std::size_t keepFrom =
        end > kKeptInMemoryBytes
            ? std::max(begin_, (end - kKeptInMemoryBytes) / kBlockBytes * kBlockBytes)
            : begin_;
    if (keepFrom > begin_) noteLoss();
    begin_ = size_ = keepFrom;
    blocks_.clear();
    for (std::size_t offset = keepFrom; offset < end;) {
        std::string piece(std::min(kBlockBytes - offset % kBlockBytes, end - offset), '\0');
        const ssize_t n =
            ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset - fileBase_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        piece.resize(static_cast<std::size_t>(n));
        offset += piece.size();
        size_ += piece.size();
        if (blocks_.empty() || blocks_.back().size() >= kBlockBytes)
            blocks_.push_back(std::move(piece));
        else
            blocks_.back().append(piece);
    }
    ::close(fd);
    fileBase_ = 0;
}

void TextStore::dropBeyondBound() {
    std::size_t dropped = 0;
    while (blocks_.size() > 1 && size_ - begin_ - dropped > kKeptInMemoryBytes + kBlockBytes) {
        dropped += blocks_[0].size();
        blocks_.erase(blocks_.begin());
    }
    if (dropped == 0) return;
    begin_ += dropped;
    noteLoss();
}

void TextStore::noteLoss() {
    if (!lostNote_.empty()) return;
    const bool full = failure_ == ENOSPC || failure_ == EDQUOT || failure_ == 0;
    lostNote_ = full ? std::string(kLostTextDiskFullNote)
                     : "[Earlier output was lost: the console's file could not be written (" +
                           std::string(std::strerror(failure_)) + ").]\n";
}

void TextStore::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tovimar
