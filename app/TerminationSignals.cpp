/*
 * Carries a signal's number from an asynchronous handler to a callback in the Qt event loop,
 * through a non-blocking pipe. The handler finds the pipe through one process-wide descriptor. The
 * constructor has the pipe and its notifier ready before it installs the handlers, and the
 * destructor takes them down in reverse.
 */
#include "app/TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace Quillnest {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
// -1 means there is no pipe, and the handler then writes nothing.
std::atomic<int> writeEnd{-1};

extern "C" void forwardSignal(int signal) {
    // write may change errno while the interrupted code is about to read its own.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        // A full pipe means a termination is pending already; dropping this one is fine.
        [[maybe_unused]] ssize_t written = write(fd, &number, 1);
    }
    errno = savedErrno;
}

}  // namespace

struct TerminationSignals::Installed {
    std::array<int, 2> pipe{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> onSignal;
};

TerminationSignals::TerminationSignals(std::function<void(int signal)> onSignal)
    : installed_(std::make_unique<Installed>()) {
    installed_->onSignal = std::move(onSignal);
    if (pipe2(installed_->pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the signal pipe");
    }
    writeEnd.store(installed_->pipe[1]);
    installed_->notifier =
        std::make_unique<QSocketNotifier>(installed_->pipe[0], QSocketNotifier::Read);
    // The notifier belongs to the same heap object, so this pointer is valid whenever the lambda
    // runs.
    Installed* installed = installed_.get();
    QObject::connect(installed_->notifier.get(), &QSocketNotifier::activated, [installed] {
        unsigned char number = 0;
        // Drains every pending number; the non-blocking read fails once the pipe is empty, which
        // ends the loop.
        while (read(installed->pipe[0], &number, 1) == 1) {
            installed->onSignal(number);
        }
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &action, &installed_->previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        // Handlers go back first, so that a late signal cannot write to a closed or reused
        // descriptor.
        sigaction(kSignals[i], &installed_->previous[i], nullptr);
    }
    writeEnd.store(-1);
    installed_->notifier.reset();
    close(installed_->pipe[0]);
    close(installed_->pipe[1]);
}

}  // namespace Quillnest
