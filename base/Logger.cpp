/*
 * Turns a printf-like format and typed arguments into one finished text and hands it to a sink
 * shared by the whole process. `write` renders the arguments, hiding private ones, and only then
 * fetches the current sink, so sinks receive text with the redaction already done. One mutex
 * guards the sink pointer, while the capturing sink guards its records with its own. A scoped
 * capture swaps the pointer and puts the old one back later.
 */
#include "base/Logger.h"

#include <cstdio>
#include <sstream>

namespace Quillnest {

namespace {

// The static locals here and in `currentSink` are built on first use, so a logger that runs during
// static initialization still finds both.
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
    return sink;
}

std::string render(const LogArgument& argument, char conversion, bool asBool) {
    return std::visit(
        [&](const auto& value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<V, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<V, double>) {
                std::ostringstream out;
                // Streaming keeps six significant digits and drops trailing zeros: 0.5 gives
                // "0.5", where std::to_string would give "0.500000".
                out << value;
                return out.str();
            } else {
                if (asBool) {
                    return value != 0 ? "true" : "false";
                }
                if (conversion == 'x') {
                    std::ostringstream out;
                    out << std::hex << value;
                    return out.str();
                }
                return std::to_string(value);
            }
        },
        argument);
}

bool isConversion(char c) {
    return c == 's' || c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'f' || c == '@';
}

}  // namespace

// Walks the format once, with `next` counting the arguments used. For "%{public}s: %ld" with
// "disk" and 5, the flags are "public", the `l` is skipped, and the result is "disk: 5". Surplus
// arguments are ignored.
std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out.push_back(format[i]);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::string_view flags;
        if (j < format.size() && format[j] == '{') {
            const std::size_t close = format.find('}', j);
            if (close == std::string_view::npos) {
                out.append(format.substr(i));
                break;
            }
            flags = format.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        // Length letters change nothing, because integers already arrive widened to 64 bits.
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'z')) {
            ++j;
        }
        if (j >= format.size() || !isConversion(format[j])) {
            // Not a placeholder: the text before `j` is copied and no argument is used. In "50%!"
            // the `%` is kept and the loop goes on at `!`.
            out.append(format.substr(i, j - i));
            i = j - 1;
            continue;
        }
        const char conversion = format[j];
        i = j;
        if (next >= arguments.size()) {
            out.append("<missing>");
            continue;
        }
        // Taken before the privacy check, so a hidden argument still counts: "%s %d" with "key"
        // and 3 gives "<private> 3".
        const LogArgument& argument = arguments[next++];
        const bool isPublic = flags.find("public") != std::string_view::npos;
        const bool isPrivate = flags.find("private") != std::string_view::npos;
        const bool isText = std::holds_alternative<std::string>(argument);
        // Dynamic texts are private unless marked public; scalars are public unless marked private.
        if (isPrivate || (isText && !isPublic)) {
            out.append("<private>");
            continue;
        }
        out.append(render(argument, conversion, flags.find("bool") != std::string_view::npos));
    }
    return out;
}

Logger::Logger(std::string category, std::string subsystem)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::setSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = sink ? std::move(sink) : std::make_shared<StderrLogSink>();
}

std::shared_ptr<LogSink> Logger::sink() {
    std::lock_guard lock(sinkMutex());
    return currentSink();
}

void Logger::write(LogLevel level, std::string_view format,
                   std::vector<LogArgument> arguments) const {
    LogRecord record{subsystem_, category_, level, formatLogMessage(format, arguments)};
    // `sink()` returns its own reference and releases the lock first, so another thread can
    // replace the sink during this write without destroying it.
    sink()->write(record);
}

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Default:
            return "default";
        case LogLevel::Error:
            return "error";
    }
    return "default";
}

void StderrLogSink::write(const LogRecord& record) {
    std::fprintf(stderr, "[%s:%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(),
                 logLevelName(record.level), record.message.c_str());
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& record : records_) {
        if (record.category == category) {
            result.push_back(record.message);
        }
    }
    return result;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CapturingLogSink>()), previous_(Logger::sink()) {
    // `previous_` was read in the initializer list, before this call replaces the sink. Nested
    // captures must end in reverse order to restore the right one.
    Logger::setSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() {
    Logger::setSink(previous_);
}

}  // namespace Quillnest
