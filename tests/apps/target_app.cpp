// target_app [--focus NAME]: the application whose fields the integration tests capture and type
// into. One window, "Quillnest Target", with two single-line fields ("first", "second"), a
// password field ("password"), a multi-line field ("notes") and a push button ("button").
//
// Standard output, one line each, flushed at once (from a thread of its own):
//   ready <pid>                  the window is shown, active and accessible, the focus is set
//   changed <name> <JSON text>   a field's text changed
//   value <name> <JSON text>     one per field, in answer to "dump", followed by "end"
// Standard input, one command a line: "focus <name>", "dump", "quit". End of input quits too,
// so the application never outlives the test that started it.
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// Writes the lines from a thread of its own, in order. A test reads them only while its event
// loop runs, and it may be waiting, inside a synchronous accessibility call, for this very
// application to answer: if this application's event loop blocked on a full pipe, neither side
// would move until the call timed out.
class LineWriter {
  public:
    LineWriter() : thread_([this] { run(); }) {}
    ~LineWriter() {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void write(const QByteArray& line) {
        {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return done_ || !lines_.empty(); });
            if (lines_.empty()) {
                return;
            }
            std::deque<QByteArray> batch;
            batch.swap(lines_);
            lock.unlock();
            for (const QByteArray& line : batch) {
                std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
                std::fputc('\n', stdout);
            }
            std::fflush(stdout);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> lines_;
    bool done_ = false;
    std::thread thread_;
};

void emitLine(const QByteArray& line) {
    static LineWriter writer;
    writer.write(line);
}

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // strip the brackets
}

class TargetWindow : public QWidget {
  public:
    TargetWindow() {
        setWindowTitle("Quillnest Target");
        auto* layout = new QVBoxLayout(this);
        first_ = addLineEdit(layout, "first", QLineEdit::Normal);
        second_ = addLineEdit(layout, "second", QLineEdit::Normal);
        password_ = addLineEdit(layout, "password", QLineEdit::Password);
        notes_ = new QPlainTextEdit(this);
        name(notes_, "notes");
        layout->addWidget(notes_);
        QObject::connect(notes_, &QPlainTextEdit::textChanged,
                         [this] { report("notes", notes_->toPlainText()); });
        auto* button = new QPushButton("Button", this);
        name(button, "button");
        layout->addWidget(button);
        widgets_ = {{"first", first_},
                    {"second", second_},
                    {"password", password_},
                    {"notes", notes_},
                    {"button", button}};
        resize(400, 300);
    }

    QWidget* widget(const QString& name) const { return widgets_.value(name, nullptr); }

    void dump() const {
        emitLine("value first " + jsonString(first_->text()));
        emitLine("value second " + jsonString(second_->text()));
        emitLine("value password " + jsonString(password_->text()));
        emitLine("value notes " + jsonString(notes_->toPlainText()));
        emitLine("end");
    }

  private:
    static void name(QWidget* widget, const QString& name) {
        widget->setObjectName(name);
        widget->setAccessibleName(name);
    }

    QLineEdit* addLineEdit(QVBoxLayout* layout, const QString& fieldName,
                           QLineEdit::EchoMode mode) {
        auto* edit = new QLineEdit(this);
        name(edit, fieldName);
        edit->setEchoMode(mode);
        layout->addWidget(edit);
        QObject::connect(edit, &QLineEdit::textChanged,
                         [fieldName](const QString& text) { report(fieldName, text); });
        return edit;
    }

    static void report(const QString& fieldName, const QString& text) {
        emitLine("changed " + fieldName.toUtf8() + " " + jsonString(text));
    }

    QLineEdit* first_;
    QLineEdit* second_;
    QLineEdit* password_;
    QPlainTextEdit* notes_;
    QMap<QString, QWidget*> widgets_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString initialFocus;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--focus" && i + 1 < arguments.size()) {
            initialFocus = arguments[++i];
        } else {
            std::fprintf(stderr, "usage: target_app [--focus NAME]\n");
            return 2;
        }
    }

    TargetWindow window;
    if (!initialFocus.isEmpty() && window.widget(initialFocus) == nullptr) {
        std::fprintf(stderr, "target_app: no widget named %s\n", qPrintable(initialFocus));
        return 2;
    }
    window.show();
    window.raise();
    window.activateWindow();

    // Ready once the window manager has activated the window, the focus is where it was asked
    // to be and the accessibility bridge runs.
    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (!window.isActiveWindow() || !QAccessible::isActive()) {
            return;
        }
        if (!initialFocus.isEmpty()) {
            QWidget* wanted = window.widget(initialFocus);
            if (QApplication::focusWidget() != wanted) {
                wanted->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        readiness.stop();
        emitLine("ready " + QByteArray::number(QApplication::applicationPid()));
    });
    readiness.start(10);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(newline)).trimmed();
            pending.remove(0, newline + 1);
            if (line == "quit") {
                QApplication::quit();
            } else if (line == "dump") {
                window.dump();
            } else if (line.startsWith("focus ")) {
                QWidget* widget = window.widget(line.mid(6));
                if (widget == nullptr) {
                    std::fprintf(stderr, "target_app: no widget named %s\n",
                                 qPrintable(line.mid(6)));
                } else {
                    widget->setFocus(Qt::OtherFocusReason);
                }
            } else if (!line.isEmpty()) {
                std::fprintf(stderr, "target_app: unknown command %s\n", qPrintable(line));
            }
        }
    });

    return app.exec();
}
