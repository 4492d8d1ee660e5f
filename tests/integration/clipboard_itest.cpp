// The concealed copy on a real X server: what other programs (xclip) see of the CLIPBOARD
// selection, and the change count when another program copies.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ManualExecutor.h"
#include "invocation/PasswordClipboard.h"
#include "platform/clipboard/QtPasteboard.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names above.
#include <X11/Xlib.h>

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

constexpr int kTimeoutMs = 5000;

struct Output {
    int exitCode = -1;
    QByteArray text;
};

// Runs a tool while the event loop goes on: our own process has to answer its selection
// requests.
Output run(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    process.start(arguments.front(), arguments.mid(1));
    if (!process.waitForStarted(kTimeoutMs)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

Output readClipboard(const char* target = nullptr) {
    QStringList arguments{"xclip", "-o", "-selection", "clipboard"};
    if (target != nullptr) {
        arguments << "-t" << target;
    }
    return run(arguments);
}

TransientSecret secretOf(std::string_view text) {
    return TransientSecret(std::vector<std::uint8_t>(text.begin(), text.end()));
}

const std::string kPassword = "p\u00e4ss w\u20ac rd \U0001F600";

// Sees the server's notices of new CLIPBOARD owners as this process's event loop handles them.
// Qt learns from the same notice that another program copied, and takes its time for its next
// copy from it.
class OwnerWatch final : public QAbstractNativeEventFilter {
  public:
    OwnerWatch() : display_(XOpenDisplay(nullptr)) {
        int opcode = 0, error = 0;
        if (display_ != nullptr) {
            clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
            XQueryExtension(display_, "XFIXES", &opcode, &noticeType_, &error);
        }
        qGuiApp->installNativeEventFilter(this);
    }
    ~OwnerWatch() override {
        qGuiApp->removeNativeEventFilter(this);
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    // The window that owns CLIPBOARD right now, as the server says.
    unsigned long currentOwner() const {
        return display_ != nullptr ? XGetSelectionOwner(display_, clipboard_) : 0;
    }
    bool noticed(unsigned long owner) const {
        return std::find(owners_.begin(), owners_.end(), owner) != owners_.end();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || noticeType_ == 0) {
            return false;
        }
        // XFixes SelectionNotify, as the protocol lays it out.
        struct Notice {
            std::uint8_t responseType, subtype;
            std::uint16_t sequence;
            std::uint32_t window, owner, selection, timestamp, selectionTimestamp;
        };
        const auto* notice = static_cast<const Notice*>(message);
        if ((notice->responseType & 0x7f) == noticeType_ && notice->selection == clipboard_) {
            owners_.push_back(notice->owner);
        }
        return false;
    }

  private:
    Display* display_;
    unsigned long clipboard_ = 0;
    int noticeType_ = 0;
    std::vector<unsigned long> owners_;
};

class ClipboardIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), "xcb"); }
    void TearDown() override {
        // Takes the selection back, so an xclip that still serves it ends.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        if (otherWriter) {
            otherWriter->waitForFinished(kTimeoutMs);
        }
    }

    void copy(std::string_view password) {
        const TransientSecret secret = secretOf(password);
        clipboard->copy(secret);
    }

    // Another program copies `text` and keeps serving it (xclip in the foreground). Returns once
    // the server's notice of the new owner has reached this process: it comes in an event of its
    // own, which may arrive after xclip already answers.
    void copyByAnotherProgram(const QByteArray& text) {
        otherWriter = std::make_unique<QProcess>();
        otherWriter->start("xclip", {"-i", "-quiet", "-selection", "clipboard"});
        ASSERT_TRUE(otherWriter->waitForStarted(kTimeoutMs));
        otherWriter->write(text);
        otherWriter->closeWriteChannel();
        // It owns the selection once it answers for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return readClipboard().text == text; }, kTimeoutMs));
        const unsigned long owner = ownerWatch.currentOwner();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ownerWatch.noticed(owner); }, kTimeoutMs))
            << "no notice of the new owner";
    }

    OwnerWatch ownerWatch;
    // The clear task runs on virtual time; the clipboard is the real one.
    ManualExecutor executor;
    std::shared_ptr<QtPasteboard> pasteboard = std::make_shared<QtPasteboard>();
    std::unique_ptr<PasswordClipboard> clipboard =
        std::make_unique<PasswordClipboard>(pasteboard, executor);
    std::unique_ptr<QProcess> otherWriter;
};

TEST_F(ClipboardIntegrationTest, OtherProgramsSeeTheTextTheConcealedMarkerAndTheHint) {
    copy(kPassword);

    const Output targets = readClipboard("TARGETS");
    ASSERT_EQ(targets.exitCode, 0);
    const QList<QByteArray> types = targets.text.split('\n');
    for (const char* type : {"text/plain", "UTF8_STRING", "org.nspasteboard.ConcealedType",
                             "x-kde-passwordManagerHint"}) {
        EXPECT_TRUE(types.contains(type)) << type << " missing from " << targets.text.toStdString();
    }

    const Output text = readClipboard();
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.text.toStdString(), kPassword);
    EXPECT_EQ(readClipboard("text/plain").text.toStdString(), kPassword);

    const Output concealed = readClipboard("org.nspasteboard.ConcealedType");
    EXPECT_EQ(concealed.exitCode, 0);
    EXPECT_TRUE(concealed.text.isEmpty());
    EXPECT_EQ(readClipboard("x-kde-passwordManagerHint").text, "secret");
}

TEST_F(ClipboardIntegrationTest, ClearAfterSixtySecondsEmptiesTheClipboard) {
    copy(kPassword);
    ASSERT_EQ(readClipboard().text.toStdString(), kPassword);
    // Whatever our own write announces to the event loop must not count as someone else's.
    const std::int64_t afterCopy = pasteboard->changeCount();
    QTest::qWait(300);
    EXPECT_EQ(pasteboard->changeCount(), afterCopy);

    executor.advance(60s);
    const Output text = readClipboard();
    EXPECT_NE(text.exitCode, 0) << "still there: " << text.text.toStdString();
    EXPECT_TRUE(text.text.isEmpty());
}

TEST_F(ClipboardIntegrationTest, CopyByAnotherProgramMovesTheCountAndSurvivesTheClear) {
    copy(kPassword);
    const std::int64_t afterCopy = pasteboard->changeCount();

    copyByAnotherProgram("notes from elsewhere");
    EXPECT_NE(pasteboard->changeCount(), afterCopy);

    executor.advance(60s);
    EXPECT_EQ(readClipboard().text, "notes from elsewhere");
}

TEST_F(ClipboardIntegrationTest, CopyInThisProgramMovesTheCountToo) {
    copy(kPassword);
    const std::int64_t afterCopy = pasteboard->changeCount();

    QGuiApplication::clipboard()->setText("typed here");
    EXPECT_NE(pasteboard->changeCount(), afterCopy);

    executor.advance(60s);
    EXPECT_EQ(readClipboard().text, "typed here");
}

// The clipboard's copy of the password, as the clipboard itself hands it out (it shares the
// buffer that serves other programs).
QByteArray servedPassword() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data != nullptr ? data->data("text/plain") : QByteArray();
}

bool isZeroed(const QByteArray& bytes) {
    return !bytes.isEmpty() &&
           std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

TEST_F(ClipboardIntegrationTest, PasswordBytesAreZeroedWhenTheClipboardLetsThemGo) {
    enum class LetGo { clearAfterSixtySeconds, nextCopy, anotherProgramCopies };
    for (const LetGo way :
         {LetGo::clearAfterSixtySeconds, LetGo::nextCopy, LetGo::anotherProgramCopies}) {
        SCOPED_TRACE(static_cast<int>(way));
        copy(kPassword);
        const QByteArray held = servedPassword();
        ASSERT_EQ(held.toStdString(), kPassword);

        switch (way) {
            case LetGo::clearAfterSixtySeconds:
                executor.advance(60s);
                break;
            case LetGo::nextCopy:
                copy("the next password");
                break;
            case LetGo::anotherProgramCopies:
                copyByAnotherProgram("notes from elsewhere");
                break;
        }
        EXPECT_TRUE(isZeroed(held)) << held.toStdString();
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        if (otherWriter) {
            ASSERT_TRUE(otherWriter->waitForFinished(kTimeoutMs));
            otherWriter.reset();
        }
    }
}

TEST_F(ClipboardIntegrationTest, CopyAfterAnotherProgramTakesTheClipboardBack) {
    copyByAnotherProgram("notes from elsewhere");
    copy(kPassword);
    ASSERT_TRUE(otherWriter->waitForFinished(kTimeoutMs)) << "xclip kept the selection";
    EXPECT_EQ(readClipboard().text.toStdString(), kPassword);

    executor.advance(60s);
    EXPECT_NE(readClipboard().exitCode, 0);
}

}  // namespace
}  // namespace Quillnest
