#include "app/app_delegate.h"

#include "app/console_transcript.h"
#include "platform/diagnostic_output.h"

namespace tovimar {

namespace {

// A transcript that failed no longer mirrors the console: say so once on
// standard output and go on without it.
void dropIfFailed(std::unique_ptr<ConsoleTranscript>& transcript, DiagnosticOutput* output) {
    if (!transcript || transcript->isOpen()) return;
    if (output) output->writeLine("Console log: " + transcript->lastError());
    transcript.reset();
}

}  // namespace

void AppDelegate::appendToConsole(std::string_view text) {
    if (!textBox) return;
    textBox->appendToStorage(text);
    if (transcript_) {
        transcript_->append(text);
        dropIfFailed(transcript_, services_.standardOutput);
    }
    textBox->scrollToEndOfDocument();
}

void AppDelegate::resetConsole(TextView* view) {
    if (view && clearConsoleOnReset) {
        view->setString("");
        if (transcript_ && view == textBox.get()) {
            transcript_->clear();
            dropIfFailed(transcript_, services_.standardOutput);
        }
    }
    clearConsoleOnReset = true;
    if (!view) return;
    view->setUsesAdaptiveColorMappingForDarkAppearance(true);
    // Long lines make the console scroll sideways instead of wrapping.
    view->setWidthTracksTextView(false);
}

}  // namespace tovimar
