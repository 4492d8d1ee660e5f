/*
 * Runs the executable as a child process and turns its standard error into log lines that a test
 * can wait for or list. Nothing is parsed in the background: the waits and the log accessors call
 * readLines, which sorts the complete lines that have arrived into two growing lists. The waits go
 * through pumpEventsUntil, so the test's own event loop keeps running meanwhile. The destructor
 * ends a child that is still running.
 */
#pragma once

// The real program (build/.../quillnest) started by an integration test in its desktop, with its
// log lines (standard error, as the program writes them without a journal) read as they come.

#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <optional>

#include "integration/TargetApp.h"

namespace Quillnest {

class QuillnestProgram {
  public:
    struct LogLine {
        QString category;
        QString message;
    };

    // `environment`: variables that differ from this process's.
    explicit QuillnestProgram(const QMap<QString, QString>& environment = {}) {
        // Begins with the whole inherited environment, so the child finds the same display and
        // buses as the test; insert replaces a variable of the same name.
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.begin(); it != environment.end(); ++it) {
            variables.insert(it.key(), it.value());
        }
        process_.setProcessEnvironment(variables);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        // canReadLine and readLine act on the current read channel, so without this they would
        // look at standard output.
        process_.setReadChannel(QProcess::StandardError);
        process_.start(QUILLNEST_EXECUTABLE, {});
        process_.waitForStarted(10000);
    }

    ~QuillnestProgram() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QuillnestProgram(const QuillnestProgram&) = delete;
    QuillnestProgram& operator=(const QuillnestProgram&) = delete;

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    void sendSignal(int signal) const { ::kill(static_cast<pid_t>(pid()), signal); }

    // Waits until the category has logged this message.
    bool waitForLog(const QString& category, const QString& message,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return waitForLogMatching(
            [&](const LogLine& line) {
                return line.category == category && line.message == message;
            },
            timeout);
    }

    bool waitForLogMatching(const std::function<bool(const LogLine&)>& matches,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        // Each call starts at 0, so a line logged before the call also counts. Within a call the
        // index carries over from poll to poll, and no line is tested twice.
        std::size_t seen = 0;
        return pumpEventsUntil(
            [&] {
                readLines();
                for (; seen < lines_.size(); ++seen) {
                    if (matches(lines_[seen])) {
                        return true;
                    }
                }
                return false;
            },
            timeout);
    }

    // The exit code once the process has ended by itself in time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        pumpEventsUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout);
        // Collects what the program wrote just before it ended. An end by a signal gives no exit
        // code, the same result as a timeout.
        readLines();
        if (process_.state() != QProcess::NotRunning ||
            process_.exitStatus() != QProcess::NormalExit) {
            return std::nullopt;
        }
        return process_.exitCode();
    }

    // Every log line so far, in order; other standard-error output is kept in `otherOutput`.
    const std::vector<LogLine>& lines() {
        readLines();
        return lines_;
    }
    QStringList messages(const QString& category) {
        QStringList found;
        for (const LogLine& line : lines()) {
            if (line.category == category) {
                found << line.message;
            }
        }
        return found;
    }
    const QStringList& otherOutput() {
        readLines();
        return other_;
    }

  private:
    // "[org.quillnest.Quillnest:Category] level: message"
    void readLines() {
        // A line still without its newline stays in the process's buffer for a later call;
        // chopped(1) removes the newline.
        while (process_.canReadLine()) {
            const QString text = QString::fromUtf8(process_.readLine()).chopped(1);
            const qsizetype colon = text.indexOf(':');
            const qsizetype close = text.indexOf("] ");
            // Searching from `close` finds the level's own separator, so a later ": " stays in the
            // message. In "[org.quillnest.Quillnest:AppDelegate] info: Quillnest launching", colon
            // is 24, close 36 and levelEnd 42: the category is the 11 characters from 25, the
            // message starts at 44.
            const qsizetype levelEnd = text.indexOf(": ", close);
            if (text.startsWith("[org.quillnest.Quillnest:") && colon > 0 && close > colon &&
                levelEnd > close) {
                lines_.push_back({text.mid(colon + 1, close - colon - 1), text.mid(levelEnd + 2)});
            } else {
                other_ << text;
            }
        }
    }

    QProcess process_;
    std::vector<LogLine> lines_;
    QStringList other_;
};

}  // namespace Quillnest
