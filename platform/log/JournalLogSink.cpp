#include "platform/log/JournalLogSink.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace Quillnest {

namespace {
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
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%i", priorityOf(record.level),
                    "SYSLOG_IDENTIFIER=%s", "quillnest", "QUILLNEST_SUBSYSTEM=%s",
                    record.subsystem.c_str(), "QUILLNEST_CATEGORY=%s", record.category.c_str(),
                    nullptr);
}

bool JournalLogSink::isAvailable() {
    return access("/run/systemd/journal/socket", W_OK) == 0;
}

void installSystemLogSink() {
    if (JournalLogSink::isAvailable()) {
        Logger::setSink(std::make_shared<JournalLogSink>());
    } else {
        Logger::setSink(std::make_shared<StderrLogSink>());
    }
}

}  // namespace Quillnest
