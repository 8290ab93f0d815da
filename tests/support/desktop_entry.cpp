#include "tests/support/desktop_entry.h"

#include "platform/pipe.h"
#include "platform/task.h"
#include "tests/support/test_paths.h"

#include <sstream>

namespace tovimar::testing {

std::map<std::string, std::string> desktopEntryKeys(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(readFile(path));
    bool inMain = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[') {
            inMain = line == "[Desktop Entry]";
        } else if (inMain && !line.empty() && line.front() != '#') {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

std::string unescapedDesktopString(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += value[i];
        }
    }
    return out;
}

std::optional<std::vector<std::string>> desktopExecArguments(const std::string& value) {
    const std::string text = unescapedDesktopString(value);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            inArgument = true;
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                if (text[i] == '\\') {
                    if (i + 1 >= text.size()) return std::nullopt;
                    const char next = text[++i];
                    if (next != '"' && next != '`' && next != '$' && next != '\\')
                        return std::nullopt;
                    current += next;
                } else if (text[i] == '%') {
                    if (i + 1 >= text.size() || text[++i] != '%') return std::nullopt;
                    current += '%';
                } else {
                    current += text[i];
                }
            }
        } else if (c == '%') {
            if (i + 1 >= text.size() || text[++i] != '%') return std::nullopt;
            current += '%';
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

Result<void> validateDesktopEntry(const std::string& path) {
    Task task;
    task.setExecutable(TOVIMAR_DESKTOP_FILE_VALIDATE);
    task.setArguments({path});
    const auto output = Pipe::make().valueOr(nullptr);
    task.setStandardOutput(output);
    task.setStandardError(output);
    if (const Result<void> launched = task.launch(); !launched) return launched;
    std::string text;
    for (std::string chunk; !(chunk = output->fileHandleForReading().availableData()).empty();)
        text += chunk;
    task.waitUntilExit();
    if (!text.empty()) return Failure{text};
    if (task.terminationStatus() != 0)
        return Failure{"desktop-file-validate ended with status " +
                       std::to_string(task.terminationStatus())};
    return success();
}

}  // namespace tovimar::testing
