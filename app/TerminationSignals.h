#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace Quillnest {

// SIGTERM, SIGINT and SIGHUP end the program through the event loop: the signal handler only
// writes the signal's number to a pipe, and `onSignal` runs on the main thread when the loop
// reads it, so the whole termination path (log line, shortcut release, clipboard) runs as for
// "Quit Quillnest". One instance per process; the previous handlers come back when it goes.
class TerminationSignals {
  public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    struct Installed;
    std::unique_ptr<Installed> installed_;
};

}  // namespace Quillnest
