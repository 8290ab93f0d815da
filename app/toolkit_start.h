#pragma once
// The toolkit's application object, made without Qt's abort.
//
// Qt ends the process with an abort (status 134) and a page of text when its
// platform cannot be used: a platform plugin that does not exist (-platform
// bogus), a Wayland display that no compositor serves, an X server that does
// not answer. The launcher says instead, in one line on standard error, that
// it has no display to open its window on, and exits with status 2.

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

namespace tovimar {

// Makes the QApplication for `argc` and `argv` (which must outlive it). While
// it is made, what Qt and the libraries it loads write to standard error is
// held back: when Qt gives up, the process ends with status 2 after the one
// line "tovimar: no display to open the window on: " and Qt's reasons;
// otherwise the held-back text is written out as it came. Standard output is
// flushed before an end. Main thread, before any other Qt object.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv);

// The launcher's one line for the reasons Qt gave (its messages while the
// application was made, in order): the lines joined with "; ", without
// Qt's advice to reinstall and its list of plugins.
std::string noDisplayLine(const std::vector<std::string>& reasons);

}  // namespace tovimar
