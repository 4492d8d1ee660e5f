// Types passwords with InputInjector through the real XTest binding into tests/apps/target_app,
// with the field captured over AT-SPI, and checks what the application received.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/QtExecutor.h"
#include "base/Spawn.h"
#include "core/TransientSecret.h"
#include "fakes/FakeKeyEvents.h"
#include "integration/TargetApp.h"
#include "invocation/AXInsertionTarget.h"
#include "invocation/InputInjectionError.h"
#include "invocation/InputInjector.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/x11/ewmh/EwmhFrontmostApplication.h"
#include "platform/x11/typing/XTestKeyEvents.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace Quillnest {
namespace {

using namespace std::chrono_literals;

// "Ab1 ü€😀" and 60 printable ASCII characters, among them every kind of symbol.
QString mixedPassword() {
    QString text = QString::fromUtf8("Ab1 \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
    for (int i = 0; i < 60; ++i) {
        text += QChar(0x21 + (i * 37) % 94);
    }
    return text;
}

std::shared_ptr<TransientSecret> secretOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::make_shared<TransientSecret>(std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
}

bool runXdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    return xdotool.waitForFinished(5000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

// Passes everything on to the XTest binding, keeps the text of every key-down and runs a hook
// after each post (numbered from 1), so a test can act between two chunks.
class RecordingKeyEvents final : public KeyEventPosting {
  public:
    explicit RecordingKeyEvents(KeyEventPosting& real) : real_(real) {}

    std::function<void(int postNumber)> afterPost;
    std::vector<QString> keyDownTexts;

    std::uint64_t combinedSessionModifierFlags() override {
        return real_.combinedSessionModifierFlags();
    }
    std::unique_ptr<KeyEventSource> makePrivateEventSource() override {
        std::unique_ptr<KeyEventSource> source = real_.makePrivateEventSource();
        if (source == nullptr) {
            return nullptr;
        }
        return std::make_unique<Source>(*this, std::move(source));
    }

  private:
    class Source final : public KeyEventSource {
      public:
        Source(RecordingKeyEvents& owner, std::unique_ptr<KeyEventSource> real)
            : owner_(owner), real_(std::move(real)) {}
        std::unique_ptr<KeyEvent> makeKeyEvent(std::uint16_t code, bool keyDown) override {
            return real_->makeKeyEvent(code, keyDown);
        }
        std::chrono::milliseconds delayBeforePosting(const KeyEvent& event) override {
            return real_->delayBeforePosting(event);
        }
        bool postToProcess(std::int32_t process, const KeyEvent& event) override {
            const bool posted = real_->postToProcess(process, event);
            if (event.isKeyDown()) {
                const auto units = event.unicodeString();
                owner_.keyDownTexts.push_back(
                    QString(reinterpret_cast<const QChar*>(units.data()), units.size()));
            }
            if (owner_.afterPost) {
                owner_.afterPost(++owner_.posts_);
            }
            return posted;
        }

      private:
        RecordingKeyEvents& owner_;
        std::unique_ptr<KeyEventSource> real_;
    };

    KeyEventPosting& real_;
    int posts_ = 0;
};

// What decides how keys type: every key's types, symbols, actions, behaviour and explicit flags.
std::string keymapSnapshot(Display* display) {
    XkbDescPtr xkb = XkbGetMap(display, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (xkb == nullptr) {
        return {};
    }
    std::string snapshot;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        snapshot +=
            std::to_string(key) + ":" + std::to_string(xkb->map->key_sym_map[key].group_info);
        for (int group = 0; group < XkbKeyNumGroups(xkb, key); ++group) {
            snapshot += " t" + std::to_string(XkbKeyKeyTypeIndex(xkb, key, group));
        }
        for (int i = 0; i < XkbKeyNumSyms(xkb, key); ++i) {
            snapshot += " " + std::to_string(XkbKeySymsPtr(xkb, key)[i]);
        }
        if (XkbKeyHasActions(xkb, key)) {
            for (int i = 0; i < XkbKeyNumActions(xkb, key); ++i) {
                snapshot += " a" + std::to_string(XkbKeyActionsPtr(xkb, key)[i].type);
            }
        }
        snapshot += " b" + std::to_string(xkb->server->behaviors[key].type) + " e" +
                    std::to_string(xkb->server->c_explicit[key]) + "\n";
    }
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    return snapshot;
}

class TypingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        ASSERT_TRUE(xtest_.isAvailable());
        environment_.accessibility = std::make_shared<AtspiAccessibility>();
        environment_.frontmostApplication = [this] { return frontmost_.frontmostApplication(); };
        environment_.ownProcessIdentifier = getpid();
    }
    void TearDown() override {
        // Nothing of ours may stay pressed or locked, whatever the test did.
        runXdotool({"keyup", "alt"});
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
        XCloseDisplay(display_);
    }

    // A target application with the focus in `field`, active, and its field captured.
    std::shared_ptr<AXInsertionTarget> startAndCapture(TargetApp& app, const QString& field) {
        if (!app.ready() || !app.activate()) {
            ADD_FAILURE() << "the target application did not start";
            return nullptr;
        }
        std::shared_ptr<AXInsertionTarget> target;
        // The window manager may report the activation a moment after xdotool returns.
        pumpEventsUntil(
            [&] { return (target = AXInsertionTarget::capture(environment_)) != nullptr; }, 5s);
        if (target == nullptr) {
            ADD_FAILURE() << "the " << field.toStdString() << " field was not captured";
        }
        return target;
    }

    InsertionOutcome type(const std::shared_ptr<AXInsertionTarget>& target, const QString& password,
                          TaskHandle<void>* handle = nullptr) {
        InsertionOutcome outcome;
        TaskHandle<void> running =
            spawn(executor_, recordOutcome(injector_.insert(secretOf(password), target), outcome));
        if (handle != nullptr) {
            *handle = running;
        }
        EXPECT_TRUE(pumpEventsUntil([&] { return outcome.done; }, 10s));
        return outcome;
    }

    // The keymap once the binding has put back what it bound.
    std::string keymap() {
        xtest_.waitUntilKeymapRestored();
        return keymapSnapshot(display_);
    }
    // Whether any key is down on the server's keyboard.
    bool anyKeyDown() const {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        for (char byte : keys) {
            if (byte != 0) {
                return true;
            }
        }
        return false;
    }

    Display* display_ = nullptr;
    QtExecutor executor_;
    XTestKeyEvents xtest_;
    RecordingKeyEvents events_{xtest_};
    InputInjector injector_{executor_, events_};
    EwmhFrontmostApplication frontmost_;
    AXInsertionTarget::Environment environment_;
};

TEST_F(TypingTest, MixedPasswordArrivesExactlyTwentyTimesInARow) {
    const QString password = mixedPassword();
    for (const QString field : {"first", "password"}) {
        SCOPED_TRACE(field.toStdString());
        TargetApp app(field);
        auto target = startAndCapture(app, field);
        ASSERT_NE(target, nullptr);
        const std::string before = keymap();
        // Each run appends to the field; each is judged on what it added.
        QString baseline;
        int exact = 0;
        for (int run = 0; run < 20; ++run) {
            const InsertionOutcome outcome = type(target, password);
            EXPECT_TRUE(outcome.succeeded) << "run " << run;
            if (app.waitForText(field, baseline + password, 3s)) {
                ++exact;
                baseline += password;
            } else {
                baseline = app.dump().value(field);
            }
        }
        EXPECT_EQ(exact, 20);
        EXPECT_EQ(keymap(), before);
        EXPECT_FALSE(anyKeyDown());
    }
}

TEST_F(TypingTest, FortyFiveCharacterPasswordArrivesAsTwentyTwentyAndFive) {
    const QString password = mixedPassword().right(45);
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    const InsertionOutcome outcome = type(target, password);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(events_.keyDownTexts,
              (std::vector<QString>{password.left(20), password.mid(20, 20), password.right(5)}));
    EXPECT_TRUE(app.waitForText("first", password));
}

TEST_F(TypingTest, FocusMovedBetweenChunksStopsTypingWithTargetChanged) {
    const QString password = mixedPassword().right(45);
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    const std::string before = keymap();
    bool moved = false;
    events_.afterPost = [&](int post) {
        if (post != 2) {
            return;
        }
        // After the first chunk's key-up: once the application has the chunk, move its focus
        // and wait until the capture has seen the move.
        EXPECT_TRUE(app.waitForText("first", password.left(20)));
        app.focus("second");
        moved = pumpEventsUntil([&] { return target->validationError().has_value(); }, 3s);
    };
    const InsertionOutcome outcome = type(target, password);

    EXPECT_TRUE(moved);
    EXPECT_EQ(outcome.error, InputInjectionErrorCode::targetChanged);
    EXPECT_EQ(events_.keyDownTexts, std::vector<QString>{password.left(20)});
    pumpEventsFor(200ms);
    const auto fields = app.dump();
    EXPECT_EQ(fields.value("first"), password.left(20));
    EXPECT_EQ(fields.value("second"), "");
    EXPECT_EQ(keymap(), before);
}

TEST_F(TypingTest, MoreDistinctCharactersThanSpareKeysArriveExactly) {
    // 60 distinct CJK characters: more than the spare keys of the keymap hold at once, so the
    // bindings of one chunk are given up for the next.
    QString password;
    for (char16_t c = 0x4E00; password.size() < 60; c += 7) {
        password += QChar(c);
    }
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    const std::string before = keymap();
    const InsertionOutcome outcome = type(target, password);

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(app.waitForText("first", password))
        << "arrived: " << app.dump().value("first").toStdString();
    EXPECT_EQ(keymap(), before);
}

TEST_F(TypingTest, HeldAltDelaysTypingAndFailsAfterTwentyPolls) {
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(runXdotool({"keydown", "alt"}));
    const auto started = std::chrono::steady_clock::now();
    const InsertionOutcome outcome = type(target, mixedPassword());
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(runXdotool({"keyup", "alt"}));

    EXPECT_EQ(outcome.error, InputInjectionErrorCode::modifiersHeld);
    EXPECT_GE(waited, 500ms);
    EXPECT_TRUE(events_.keyDownTexts.empty());
    pumpEventsFor(100ms);
    EXPECT_EQ(app.dump().value("first"), "");
}

TEST_F(TypingTest, AltReleasedInTimeLetsTypingStart) {
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(runXdotool({"keydown", "alt"}));
    QTimer::singleShot(100ms, [] { runXdotool({"keyup", "alt"}); });
    const auto started = std::chrono::steady_clock::now();
    const InsertionOutcome outcome = type(target, mixedPassword());
    const auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_GE(waited, 100ms);
    EXPECT_TRUE(app.waitForText("first", mixedPassword()));
}

TEST_F(TypingTest, CapsLockChangesNoLetterAndStaysLocked) {
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    XSync(display_, False);
    const QString password = QString::fromUtf8("aBc \xC3\xBC\xC3\x9C \xC3\xA4q");
    const InsertionOutcome outcome = type(target, password);

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(app.waitForText("first", password));
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    EXPECT_NE(state.locked_mods & LockMask, 0);
}

TEST_F(TypingTest, CancelledTypingRestoresTheKeymapAndLeavesNoKeyDown) {
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    const std::string before = keymap();
    TaskHandle<void> handle;
    events_.afterPost = [&](int post) {
        if (post == 1) {
            handle.cancel();
        }
    };
    // Characters no keymap has, so the first chunk binds spare keys.
    const QString password = QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87") + mixedPassword();
    const InsertionOutcome outcome = type(target, password, &handle);

    EXPECT_TRUE(outcome.cancelled);
    ASSERT_EQ(events_.keyDownTexts.size(), 1u);
    EXPECT_EQ(keymap(), before);
    EXPECT_FALSE(anyKeyDown());
    EXPECT_TRUE(app.waitForText("first", events_.keyDownTexts.front()));
}

}  // namespace
}  // namespace Quillnest
