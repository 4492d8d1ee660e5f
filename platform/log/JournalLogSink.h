#pragma once

#include "base/Logger.h"

namespace Quillnest {

// Writes log records to the systemd journal, with the subsystem and category as fields.
class JournalLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
    // True when a journal socket is there to write to.
    static bool isAvailable();
};

// Whether the log goes to the journal rather than to `errorFd` (standard error): only when the
// journal is there and `errorFd` is the journal's own stream (`journalStream`, the
// JOURNAL_STREAM that systemd sets: "device:inode") or leads nowhere anyone reads (/dev/null).
// A terminal, a pipe or a file is read by someone (the user, the tests, a session's error file).
bool logsToJournal(bool journalAvailable, int errorFd, const char* journalStream);

// The journal or standard error, as logsToJournal() chooses.
void installSystemLogSink();

}  // namespace Quillnest
