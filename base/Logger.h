#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Constants.h"

namespace Quillnest {

enum class LogLevel { Info, Default, Error };

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// One argument of a log line. Whether it shows is decided by the format: `%{public}s` shows it,
// a bare `%s` (or `%@`) prints "<private>", scalars show unless marked `%{private}d`.
using LogArgument = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments);

class Logger {
  public:
    explicit Logger(std::string category, std::string subsystem = kBundleIdentifier);

    template <class... A>
    void info(std::string_view format, const A&... arguments) const {
        write(LogLevel::Info, format, {toArgument(arguments)...});
    }
    // The "default" level.
    template <class... A>
    void notice(std::string_view format, const A&... arguments) const {
        write(LogLevel::Default, format, {toArgument(arguments)...});
    }
    template <class... A>
    void error(std::string_view format, const A&... arguments) const {
        write(LogLevel::Error, format, {toArgument(arguments)...});
    }

    const std::string& category() const { return category_; }

    // Where every logger writes. The program installs the journal sink at start; tests install a
    // capturing sink. Defaults to standard error.
    static void setSink(std::shared_ptr<LogSink> sink);
    static std::shared_ptr<LogSink> sink();

  private:
    void write(LogLevel level, std::string_view format, std::vector<LogArgument> arguments) const;

    static LogArgument toArgument(const std::string& value) { return value; }
    static LogArgument toArgument(std::string_view value) { return std::string(value); }
    static LogArgument toArgument(const char* value) { return std::string(value); }
    static LogArgument toArgument(bool value) { return value; }
    static LogArgument toArgument(double value) { return value; }
    template <class I>
    requires std::is_integral_v<I>
    static LogArgument toArgument(I value) {
        if constexpr (std::is_signed_v<I>) {
            return static_cast<std::int64_t>(value);
        } else {
            return static_cast<std::uint64_t>(value);
        }
    }

    std::string subsystem_;
    std::string category_;
};

class StderrLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
};

// Keeps every record, for tests that assert exact log lines.
class CapturingLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // The messages of one category, in order.
    std::vector<std::string> messages(std::string_view category) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Installs a capturing sink for its lifetime and puts the previous one back afterwards.
class ScopedLogCapture {
  public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CapturingLogSink& sink() { return *sink_; }
    std::vector<std::string> messages(std::string_view category) const {
        return sink_->messages(category);
    }

  private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

const char* logLevelName(LogLevel level);

}  // namespace Quillnest
