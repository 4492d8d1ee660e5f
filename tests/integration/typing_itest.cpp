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
#include "platform/x11/hotkey/X11GlobalShortcut.h"
#include "platform/x11/typing/XTestKeyEvents.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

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

    std::function<void(int postNumber)> beforePost;
    std::function<void(int postNumber)> afterPost;
    std::vector<QString> keyDownTexts;

    // Forgets the texts and the hooks and numbers the posts from 1 again.
    void reset() {
        beforePost = nullptr;
        afterPost = nullptr;
        keyDownTexts.clear();
        posts_ = 0;
    }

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
        KeyEventPostResult postToProcess(const KeyEventDestination& destination,
                                         const KeyEvent& event) override {
            if (owner_.beforePost) {
                owner_.beforePost(owner_.posts_ + 1);
            }
            const KeyEventPostResult posted = real_->postToProcess(destination, event);
            if (event.isKeyDown() && posted == KeyEventPostResult::posted) {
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

// Another X client: a program that holds key grabs or a window of its own.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (window_ != 0) {
            // Gives the focus back where it was, as a well-behaved client would.
            XSetInputFocus(display_, previousFocus_, RevertToParent, CurrentTime);
            XDestroyWindow(display_, window_);
        }
        XCloseDisplay(display_);
    }

    // Grabs the key of `keysym` with `modifiers` on the root window, in every lock state.
    void grab(KeySym keysym, unsigned int modifiers) {
        for (unsigned int locks :
             {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
            XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers | locks,
                     DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display_, False);
    }

    // Shows a window that no window manager handles and gives it the input focus, as any client
    // can, with no accessibility event and no change of the active window.
    void takeInputFocus() {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        int revert = 0;
        XGetInputFocus(display_, &previousFocus_, &revert);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    // Key presses that reached this client, through its grabs or its window.
    int keyPresses() {
        XSync(display_, False);
        int presses = 0;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            presses += event.type == KeyPress ? 1 : 0;
        }
        return presses;
    }

  private:
    Display* display_;
    Window window_ = 0;
    Window previousFocus_ = PointerRoot;
};

class TypingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        ASSERT_TRUE(xtest_.isAvailable());
        environment_.accessibility = std::make_shared<AtspiAccessibility>();
        environment_.frontmostApplication = [this] { return frontmost_.frontmostApplication(); };
        environment_.ownProcessIdentifier = getpid();
        environment_.inputFocus = [this] { return xtest_.inputFocusWindow(); };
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
        // The window manager may report the activation a moment after xdotool returns, and the
        // window left behind by an earlier case may still be settling.
        pumpEventsUntil(
            [&] {
                target = AXInsertionTarget::capture(environment_);
                return target != nullptr && target->validationError() == std::nullopt;
            },
            5s);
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

namespace Quillnest {
namespace {

// Counts the presses of the shortcuts a test registers.
GlobalShortcutStatus countPress(GlobalShortcutHandlerCall*, const GlobalShortcutEvent*,
                                void* presses) {
    ++*static_cast<int*>(presses);
    return GlobalShortcutResult::ok;
}

TEST_F(TypingTest, OurOwnShortcutOnAPasswordCharacterEatsNothingAndDoesNotFire) {
    X11GlobalShortcut shortcut;
    ASSERT_TRUE(shortcut.isConnected());
    int presses = 0;
    GlobalShortcutRegistering::HandlerRef handler = 0;
    ASSERT_EQ(shortcut.installPressHandler(&countPress, &presses, handler),
              GlobalShortcutResult::ok);
    // Shift+= (which types "+") and a bare Space: both are combinations a password needs.
    GlobalShortcutRegistering::HotKeyRef plus = 0;
    GlobalShortcutRegistering::HotKeyRef space = 0;
    ASSERT_EQ(shortcut.registerHotKey(24, 0x200, {0x514E5354, 1}, plus), GlobalShortcutResult::ok);
    ASSERT_EQ(shortcut.registerHotKey(49, 0, {0x514E5354, 2}, space), GlobalShortcutResult::ok);

    TargetApp app("password");
    auto target = startAndCapture(app, "password");
    ASSERT_NE(target, nullptr);
    const std::string before = keymap();
    const QString password = QString::fromUtf8("a+b=c pass word \xC3\xBC+ ");
    const InsertionOutcome outcome = type(target, password);

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(app.waitForText("password", password))
        << "arrived: " << app.dump().value("password").toStdString();
    pumpEventsFor(100ms);
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(keymap(), before);
}

TEST_F(TypingTest, AnotherClientsGrabOnAPasswordCharacterEatsNothing) {
    OtherClient other;
    other.grab(XK_b, 0);
    other.grab(XK_B, ShiftMask);
    other.grab(XK_exclam, ShiftMask);
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    const QString password = QStringLiteral("abcABC!1b!") + mixedPassword();
    const InsertionOutcome outcome = type(target, password);

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(app.waitForText("first", password))
        << "arrived: " << app.dump().value("first").toStdString();
    EXPECT_EQ(other.keyPresses(), 0);
}

TEST_F(TypingTest, AWindowThatTakesTheInputFocusBetweenChunksGetsNothing) {
    struct Case {
        const char* name;
        // The focus moves after the first chunk's key-up, before the next validation; or right
        // before the second key-down, when every check of the field has passed.
        bool beforeKeyDown;
    };
    for (const Case& c : {Case{"after the key-up", false}, Case{"before the key-down", true}}) {
        SCOPED_TRACE(c.name);
        const QString password = mixedPassword().right(45);
        TargetApp app("first");
        auto target = startAndCapture(app, "first");
        ASSERT_NE(target, nullptr);
        OtherClient other;
        events_.reset();
        events_.afterPost = [&](int post) {
            if (post == 2) {
                EXPECT_TRUE(app.waitForText("first", password.left(20)));
                if (!c.beforeKeyDown) {
                    other.takeInputFocus();
                }
            }
        };
        events_.beforePost = [&](int post) {
            if (post == 3 && c.beforeKeyDown) {
                other.takeInputFocus();
            }
        };
        const InsertionOutcome outcome = type(target, password);
        events_.afterPost = nullptr;
        events_.beforePost = nullptr;

        EXPECT_EQ(outcome.error, InputInjectionErrorCode::targetChanged);
        EXPECT_EQ(events_.keyDownTexts, std::vector<QString>{password.left(20)});
        EXPECT_EQ(other.keyPresses(), 0);
        EXPECT_EQ(app.dump().value("first"), password.left(20));
    }
}

TEST_F(TypingTest, RestoringTheKeymapAtShutdownLeavesNothingBound) {
    TargetApp app("first");
    auto target = startAndCapture(app, "first");
    ASSERT_NE(target, nullptr);
    const std::string before = keymapSnapshot(display_);
    const QString offKeymap = QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87");

    // Right after typing: the bindings are still there for the application to read them.
    ASSERT_TRUE(type(target, offKeymap + "x").succeeded);
    EXPECT_NE(keymapSnapshot(display_), before);
    const auto started = std::chrono::steady_clock::now();
    xtest_.restoreKeymap();
    // At most the 500 ms the application has to read the keys, and the keymap change.
    EXPECT_LE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(keymapSnapshot(display_), before);
    EXPECT_TRUE(app.waitForText("first", offKeymap + "x"));

    // While a source is still typing: its bindings go too, and it types nothing more.
    const QString password = offKeymap + mixedPassword();
    events_.reset();
    events_.afterPost = [&](int post) {
        if (post == 1) {
            xtest_.restoreKeymap();
            EXPECT_EQ(keymapSnapshot(display_), before);
        }
    };
    const InsertionOutcome stopped = type(target, password);
    events_.afterPost = nullptr;
    EXPECT_EQ(stopped.error, InputInjectionErrorCode::eventCreationFailed);
    EXPECT_EQ(events_.keyDownTexts.size(), 1u);
    EXPECT_EQ(keymap(), before);
    EXPECT_FALSE(anyKeyDown());
}

}  // namespace
}  // namespace Quillnest
