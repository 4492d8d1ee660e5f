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

// The journal when present, else standard error.
void installSystemLogSink();

}  // namespace Quillnest
