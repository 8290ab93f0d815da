#include "controller/bundle_identifier.h"

namespace tovimar {

namespace {

bool isPartCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

bool isUsableBundleIdentifier(std::string_view identifier) {
    bool partEmpty = true;
    for (char c : identifier) {
        if (c == '.') {
            if (partEmpty) return false;
            partEmpty = true;
        } else if (isPartCharacter(c)) {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

std::optional<std::string> bundleIdentifierProblemMessage(std::string_view identifier) {
    if (identifier.empty() || isUsableBundleIdentifier(identifier)) return std::nullopt;
    // Shown on one line, whatever it holds.
    std::string shown;
    for (char c : identifier) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return "Tovimar's bundle identifier (CFBundleIdentifier \"" + shown +
           "\") cannot name its folders: it may hold only letters, digits, \"-\" and \"_\", in "
           "parts joined by single dots. Nothing was written. Install the application again.\n";
}

}  // namespace tovimar
