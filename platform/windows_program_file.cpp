#include "platform/windows_program_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace tovimar {

namespace {

namespace fs = std::filesystem;

// The MS-DOS header: "MZ" at 0, the offset of the PE signature at 0x3c.
constexpr std::size_t kDosHeaderSize = 0x40;
constexpr std::size_t kLfanewOffset = 0x3c;

std::uint32_t littleEndian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

}  // namespace

Result<std::uint16_t> peMachineOfFile(const std::string& path) {
    // Only a regular file is opened, so a FIFO or a device named like a
    // program never holds the caller up.
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code) return Failure{code.message()};
    if (!fs::is_regular_file(status)) return Failure{"not a regular file"};

    std::ifstream file(path, std::ios::binary);
    if (!file) return Failure{"cannot be opened"};
    unsigned char dos[kDosHeaderSize];
    file.read(reinterpret_cast<char*>(dos), sizeof dos);
    if (file.gcount() < 2 || dos[0] != 'M' || dos[1] != 'Z') return Failure{"no MZ header"};
    if (static_cast<std::size_t>(file.gcount()) < sizeof dos)
        return Failure{"the MS-DOS header is cut short"};

    const std::uint32_t lfanew = littleEndian(dos + kLfanewOffset, 4);
    unsigned char pe[6];
    file.seekg(static_cast<std::streamoff>(lfanew));
    if (file) file.read(reinterpret_cast<char*>(pe), sizeof pe);
    if (!file || file.gcount() < static_cast<std::streamsize>(sizeof pe))
        return Failure{"no PE header at " + std::to_string(lfanew)};
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
        return Failure{"no PE signature at " + std::to_string(lfanew)};

    return static_cast<std::uint16_t>(littleEndian(pe + 4, 2));
}

std::optional<std::string> findPathIgnoringCase(const std::string& base,
                                                const std::string& relativePath) {
    std::string path = base;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        std::size_t end = relativePath.find('/', start);
        if (end == std::string::npos) end = relativePath.size();
        const std::string component = relativePath.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;

        const std::string exact = path + "/" + component;
        std::error_code code;
        if (fs::exists(fs::symlink_status(exact, code))) {
            path = exact;
            continue;
        }
        // Several names can differ only in case on Linux; byte order makes
        // the choice the same every time.
        std::vector<std::string> matches;
        for (fs::directory_iterator it(path, code), last; !code && it != last; it.increment(code)) {
            std::string name = it->path().filename().string();
            if (equalIgnoringAsciiCase(name, component)) matches.push_back(std::move(name));
        }
        if (matches.empty()) return std::nullopt;
        path += "/" + *std::min_element(matches.begin(), matches.end());
    }
    return path;
}

}  // namespace tovimar
