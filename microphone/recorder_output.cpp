#include "microphone/recorder_output.h"

#include <charconv>
#include <cmath>

namespace tovimar {

namespace {

// The tab-separated fields of `line`.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

std::optional<long> parseCount(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parseLevel(std::string_view text) {
    if (text == "-inf") return kSilenceDb;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

RecorderOutput::News RecorderOutput::feed(std::string_view chunk) {
    News news;
    while (!chunk.empty() && !result_) {
        const std::size_t end = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, end);
        if (!skippingLongLine_) {
            if (partial_.size() + piece.size() > kMaxLineBytes) {
                skippingLongLine_ = true;
                partial_.clear();
            } else {
                partial_.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        if (!skippingLongLine_) takeLine(partial_, news);
        partial_.clear();
        skippingLongLine_ = false;
        chunk.remove_prefix(end + 1);
    }
    return news;
}

void RecorderOutput::takeLine(std::string_view line, News& news) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> fields = fieldsOf(line);
    const std::string_view kind = fields.front();
    if (kind == "device" && fields.size() == 2) {
        device_ = std::string(fields[1]);
    } else if (kind == "meter" && fields.size() == 2) {
        if (const std::optional<double> level = parseLevel(fields[1]))
            news.meterLevels.push_back(*level);
    } else if (kind == "levels" && fields.size() == 4) {
        const std::optional<double> peak = parseLevel(fields[1]);
        const std::optional<double> rms = parseLevel(fields[2]);
        const std::optional<long> samples = parseCount(fields[3]);
        if (!peak || !rms || !samples) return;
        RecorderResult result;
        result.recorded = true;
        result.peakDb = *peak;
        result.rmsDb = *rms;
        result.samples = *samples;
        result_ = std::move(result);
        news.finished = true;
    } else if (kind == "error" && fields.size() == 4) {
        const std::optional<long> code = parseCount(fields[2]);
        if (!code || fields[1].empty()) return;
        RecorderResult result;
        result.failedCall = std::string(fields[1]);
        result.errorCode = *code;
        result.errorText = std::string(fields[3]);
        result_ = std::move(result);
        news.finished = true;
    }
}

}  // namespace tovimar
