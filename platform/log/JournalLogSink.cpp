/*
 * Writes log records to the systemd journal as structured entries and decides whether the journal
 * or standard error receives the log. installSystemLogSink() collects the facts, logsToJournal()
 * judges them, and Logger is given the sink that follows.
 */
#include "platform/log/JournalLogSink.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Quillnest {

namespace {
// Default ranks one step above Info, as a notice; a value outside the enum is treated like
// Default.
int priorityOf(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return LOG_INFO;
        case LogLevel::Default:
            return LOG_NOTICE;
        case LogLevel::Error:
            return LOG_ERR;
    }
    return LOG_NOTICE;
}
}  // namespace

void JournalLogSink::write(const LogRecord& record) {
    // The texts are arguments of %s, so a percent sign in a message is not read as a format. The
    // list must end with a null pointer.
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%i", priorityOf(record.level),
                    "SYSLOG_IDENTIFIER=%s", "quillnest", "QUILLNEST_SUBSYSTEM=%s",
                    record.subsystem.c_str(), "QUILLNEST_CATEGORY=%s", record.category.c_str(),
                    nullptr);
}

bool JournalLogSink::isAvailable() {
    return access("/run/systemd/journal/socket", W_OK) == 0;
}

bool logsToJournal(bool journalAvailable, int errorFd, const char* journalStream) {
    struct stat status {};
    // Without a journal the answer is false; with one, a descriptor that cannot be examined, such
    // as a closed one, means the journal.
    if (!journalAvailable || fstat(errorFd, &status) != 0) {
        return journalAvailable;
    }
    if (journalStream) {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        // Both numbers must match: the variable may be inherited by a process whose standard error
        // was redirected since.
        if (std::sscanf(journalStream, "%llu:%llu", &device, &inode) == 2 &&
            device == static_cast<unsigned long long>(status.st_dev) &&
            inode == static_cast<unsigned long long>(status.st_ino)) {
            return true;
        }
    }
    // A character device that is no terminal: /dev/null, where nobody reads.
    return S_ISCHR(status.st_mode) && !isatty(errorFd);
}

void installSystemLogSink() {
    if (logsToJournal(JournalLogSink::isAvailable(), STDERR_FILENO,
                      std::getenv("JOURNAL_STREAM"))) {
        Logger::setSink(std::make_shared<JournalLogSink>());
    } else {
        Logger::setSink(std::make_shared<StderrLogSink>());
    }
}

}  // namespace Quillnest
