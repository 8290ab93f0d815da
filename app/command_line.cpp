#include "app/command_line.h"

#include "platform/linux/display_x11.h"

#include <QCommandLineParser>
#include <QStringList>

namespace tovimar {

namespace {

const QCommandLineOption& consoleLogOption() {
    static const QCommandLineOption option(
        "console-log", "Keep a transcript that always holds the console's text in <PATH>.", "PATH");
    return option;
}

const QCommandLineOption& quitWhenDoneOption() {
    static const QCommandLineOption option(
        "quit-when-done",
        "Quit after the first start's outcome: exit status 0 when the program's window came on "
        "screen, 1 otherwise, 3 when another launcher of the same bundle is running.");
    return option;
}

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Starts the Tovimar voice recording and analysis program under the Wine runtime of its "
        "bundle and watches the start until the program's window is on screen. A second launch "
        "brings the running launcher's window to the front.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(consoleLogOption());
    parser.addOption(quitWhenDoneOption());
}

std::string valueOf(const Environment& environment, const char* name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    describe(parser);
    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromLocal8Bit(argument);
    if (list.isEmpty()) list << "tovimar";

    CommandLine line;
    const bool parsed = parser.parse(list);
    if (parser.isSet("help") || parser.isSet("help-all")) {
        line.action = CommandLine::Action::help;
        return line;
    }
    if (parser.isSet("version")) {
        line.action = CommandLine::Action::version;
        return line;
    }
    line.action = CommandLine::Action::usageError;
    if (!parsed) {
        line.problem = parser.errorText().toStdString();
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.problem =
            "Unexpected argument '" + parser.positionalArguments().front().toStdString() + "'.";
        return line;
    }
    if (parser.isSet(consoleLogOption())) {
        const std::string path = parser.value(consoleLogOption()).toStdString();
        if (path.empty()) {
            line.problem = "--console-log needs a file path.";
            return line;
        }
        line.options.consoleLogPath = path;
    }
    line.options.quitWhenDone = parser.isSet(quitWhenDoneOption());
    line.action = CommandLine::Action::run;
    return line;
}

std::string helpText() {
    QCommandLineParser parser;
    describe(parser);
    // Without an application object the parser names the program
    // "<executable_name>"; the launcher's name is fixed.
    std::string text = parser.helpText().toStdString();
    const std::size_t firstLineEnd = text.find('\n');
    return "Usage: tovimar [options]" +
           (firstLineEnd == std::string::npos ? std::string("\n") : text.substr(firstLineEnd));
}

std::optional<std::string> missingDisplay(const Environment& environment,
                                          const std::vector<std::string>& arguments) {
    if (!valueOf(environment, "QT_QPA_PLATFORM").empty()) return std::nullopt;
    for (const std::string& argument : arguments) {
        if (argument == "-platform" || argument == "--platform" ||
            argument.rfind("-platform=", 0) == 0 || argument.rfind("--platform=", 0) == 0)
            return std::nullopt;
    }
    if (!valueOf(environment, "WAYLAND_DISPLAY").empty()) return std::nullopt;
    const std::string display = valueOf(environment, "DISPLAY");
    if (display.empty()) {
        return "no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    if (!canOpenX11Display(display)) return "cannot open the display " + display;
    return std::nullopt;
}

}  // namespace tovimar
