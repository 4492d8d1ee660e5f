/*
 * Drives a HotkeyManager against a fake global shortcut system and compares the logged install,
 * register, unregister and remove calls with the expected order. A press enters through the fake,
 * reaches the installed handler and is queued on a manual executor, so the callback counts in
 * `fired` only once the test runs that executor. Several tests clear the call log after their
 * setup so that only the step under test is compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/HotkeyManager.h"
#include "base/ManualExecutor.h"
#include "fakes/FakeGlobalShortcut.h"

using namespace Quillnest;
using Calls = std::vector<std::string>;

namespace {

const Hotkey kOptionSpace = Hotkey::defaultShortcut();
// Key code 40 shows as K. Option's 0x800 and Command's 0x100 combine to the 0x900 expected in the
// call log.
const Hotkey kCommandOptionK{40, Modifier::command | Modifier::option};

class HotkeyManagerTest : public ::testing::Test {
  protected:
    HotkeyManagerTest() {
        // Captures the fixture, so the callback stays usable after the manager itself has been
        // destroyed.
        manager->setOnFire([this] { ++fired; });
    }

    // The executor and the fake are declared before the manager and so outlive it. The order
    // matters because destroying the manager still makes calls on the fake.
    ManualExecutor executor;
    FakeGlobalShortcut shortcuts;
    std::unique_ptr<HotkeyManager> manager = std::make_unique<HotkeyManager>(shortcuts, executor);
    int fired = 0;
};

TEST_F(HotkeyManagerTest, RegistersTheKeyWithItsModifierMaskAndIdentifier) {
    EXPECT_EQ(manager->registerHotkey(kOptionSpace), ShortcutStatus::registered());

    // The handler goes in before the key, so no registered key is ever without one.
    EXPECT_EQ(shortcuts.calls(), (Calls{"install", "register 49 0x800"}));
    ASSERT_EQ(shortcuts.hotKeys().size(), 1u);
    EXPECT_EQ(shortcuts.hotKeys()[0].identifier, (HotKeyIdentifier{0x716E7374, 1}));
    EXPECT_EQ(shortcuts.handlerCount(), 1u);
}

TEST_F(HotkeyManagerTest, InstallsTheHandlerOnceAcrossRegistrations) {
    manager->registerHotkey(kOptionSpace);
    manager->registerHotkey(kCommandOptionK);

    // Replacing a shortcut unregisters the old key before registering the new one, so the manager
    // holds one key at a time. The handler is kept, hence no second "install".
    EXPECT_EQ(shortcuts.calls(),
              (Calls{"install", "register 49 0x800", "unregister", "register 40 0x900"}));
    EXPECT_EQ(shortcuts.handlerCount(), 1u);
    EXPECT_EQ(shortcuts.hotKeys().size(), 1u);
}

struct InvalidCase {
    const char* name;
    Hotkey hotkey;
    const char* message;
};

const InvalidCase kInvalidCases[] = {
    {"shift A",
     {0, Modifier::shift},
     "Add ⌘, ⌥, or ⌃ so the shortcut does not replace normal typing."},
    {"command Q", {12, Modifier::command}, "⌘Q is reserved."},
    {"command W", {13, Modifier::command}, "⌘W is reserved."},
    {"command space", {49, Modifier::command}, "⌘Space is reserved."},
};

TEST_F(HotkeyManagerTest, InvalidShortcutDropsTheCurrentKeyFirstAndRegistersNothing) {
    for (const InvalidCase& invalid : kInvalidCases) {
        SCOPED_TRACE(invalid.name);
        // Each round needs a live key to drop. From the second round on the handler is already
        // there, so this only registers.
        ASSERT_TRUE(manager->registerHotkey(kOptionSpace).isRegistered());
        // Forgets the setup calls, so the check below sees only what the invalid shortcut caused.
        shortcuts.clearCalls();

        EXPECT_EQ(manager->registerHotkey(invalid.hotkey),
                  ShortcutStatus::invalid(invalid.message));

        // There is no "remove" here: an invalid shortcut costs the current key but leaves the
        // handler in place.
        EXPECT_EQ(shortcuts.calls(), (Calls{"unregister"}));
        EXPECT_TRUE(shortcuts.hotKeys().empty());
    }
}

TEST_F(HotkeyManagerTest, InvalidShortcutInstallsNoHandler) {
    // Validation comes before the handler installation, so a rejected first shortcut never touches
    // the system.
    EXPECT_EQ(manager->registerHotkey({0, Modifier::shift}).kind(), ShortcutStatus::Kind::invalid);
    EXPECT_TRUE(shortcuts.calls().empty());
}

TEST_F(HotkeyManagerTest, HandlerThatCannotBeInstalledIsAConflictWithoutALogLine) {
    ScopedLogCapture capture;
    shortcuts.installStatus = GlobalShortcutResult::systemUnavailable;

    EXPECT_EQ(manager->registerHotkey(kOptionSpace),
              ShortcutStatus::conflict("Quillnest could not install its shortcut handler."));
    // A failed installation ends the attempt before any "register" call.
    EXPECT_EQ(shortcuts.calls(), (Calls{"install"}));
    EXPECT_TRUE(capture.sink().records().empty());

    // Nothing was stored, so the next registration tries again.
    shortcuts.installStatus = GlobalShortcutResult::ok;
    EXPECT_TRUE(manager->registerHotkey(kOptionSpace).isRegistered());
    EXPECT_EQ(shortcuts.calls(), (Calls{"install", "install", "register 49 0x800"}));
}

TEST_F(HotkeyManagerTest, RefusedKeyIsAConflictLoggedWithItsStatusAndKeepsTheHandler) {
    ScopedLogCapture capture;
    shortcuts.registerStatus = GlobalShortcutResult::hotKeyExists;

    EXPECT_EQ(manager->registerHotkey(kOptionSpace),
              ShortcutStatus::conflict("⌥␣ is already in use. Choose another shortcut."));
    // The second attempt goes straight to "register", because the handler outlived the first
    // refusal.
    EXPECT_EQ(manager->registerHotkey(kCommandOptionK),
              ShortcutStatus::conflict("⌥⌘K is already in use. Choose another shortcut."));

    const auto records = capture.sink().records();
    // One record for each refused registration.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "Hotkey");
    EXPECT_EQ(records[0].subsystem, "org.quillnest.Quillnest");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    // The numeric status goes to the log only; the message returned to the caller does not carry
    // it.
    EXPECT_EQ(records[0].message, "Shortcut registration failed with status -9878");
    // Nothing was registered, so nothing is unregistered; the handler stays.
    EXPECT_EQ(shortcuts.calls(), (Calls{"install", "register 49 0x800", "register 40 0x900"}));
    EXPECT_EQ(shortcuts.handlerCount(), 1u);
}

TEST_F(HotkeyManagerTest, PressRunsOnFireOnTheMainExecutorAfterTheHandlerReturned) {
    manager->registerHotkey(kOptionSpace);

    // The handler answers at once and only queues the callback, which is why `fired` is still 0 on
    // return.
    EXPECT_EQ(shortcuts.press(kQuillnestHotKeyIdentifier), GlobalShortcutResult::ok);
    EXPECT_EQ(fired, 0);
    executor.runUntilIdle();
    EXPECT_EQ(fired, 1);

    // Two presses queued before the executor runs are not merged: 1 + 2 gives 3.
    shortcuts.press(kQuillnestHotKeyIdentifier);
    shortcuts.press(kQuillnestHotKeyIdentifier);
    executor.runUntilIdle();
    EXPECT_EQ(fired, 3);
}

TEST_F(HotkeyManagerTest, PressesOfOtherHotKeysRunNothing) {
    manager->registerHotkey(kOptionSpace);
    // Each identifier differs from the registered {0x716E7374, 1} in exactly one field, so both
    // fields have to be compared.
    const HotKeyIdentifier others[] = {{0x716E7374, 2}, {0x716E7374, 0}, {0x61626364, 1}};
    for (const HotKeyIdentifier& other : others) {
        // Still handled: the press is not passed on.
        EXPECT_EQ(shortcuts.press(other), GlobalShortcutResult::ok);
    }
    executor.runUntilIdle();
    EXPECT_EQ(fired, 0);
}

TEST_F(HotkeyManagerTest, HandlerRejectsEventsItCannotRead) {
    manager->registerHotkey(kOptionSpace);
    const GlobalShortcutEvent press(kQuillnestHotKeyIdentifier);

    // A press that carries no identifier gets an error of its own, unlike the two null arguments
    // below.
    EXPECT_EQ(shortcuts.press(std::nullopt), GlobalShortcutResult::parameterNotFound);
    // Calls the handler directly with a null event, then with a null manager. Both must be turned
    // down before the pointer is used.
    EXPECT_EQ(quillnestHotkeyHandler(nullptr, nullptr, manager.get()),
              GlobalShortcutResult::eventNotHandled);
    EXPECT_EQ(quillnestHotkeyHandler(nullptr, &press, nullptr),
              GlobalShortcutResult::eventNotHandled);
    executor.runUntilIdle();
    EXPECT_EQ(fired, 0);
}

TEST_F(HotkeyManagerTest, PressWithoutOnFireDoesNothing) {
    // Takes away the fixture's callback, so the press meets an empty function that must not be
    // called.
    manager->setOnFire(nullptr);
    manager->registerHotkey(kOptionSpace);
    shortcuts.press(kQuillnestHotKeyIdentifier);
    executor.runUntilIdle();
    EXPECT_EQ(fired, 0);
}

TEST_F(HotkeyManagerTest, UnregisterRemovesTheKeyThenTheHandler) {
    manager->registerHotkey(kOptionSpace);
    shortcuts.clearCalls();

    manager->unregister();
    // The key goes before the handler, the reverse of the order in which they were set up.
    EXPECT_EQ(shortcuts.calls(), (Calls{"unregister", "remove"}));
    EXPECT_EQ(shortcuts.handlerCount(), 0u);

    // Nothing left to remove; a later registration installs the handler again.
    manager->unregister();
    EXPECT_EQ(shortcuts.calls(), (Calls{"unregister", "remove"}));
    EXPECT_TRUE(manager->registerHotkey(kOptionSpace).isRegistered());
    EXPECT_EQ(shortcuts.calls(), (Calls{"unregister", "remove", "install", "register 49 0x800"}));
}

TEST_F(HotkeyManagerTest, UnregisterAfterAConflictRemovesOnlyTheHandler) {
    shortcuts.registerStatus = GlobalShortcutResult::hotKeyExists;
    manager->registerHotkey(kOptionSpace);
    shortcuts.clearCalls();

    manager->unregister();
    // The refused key was never stored, so there is nothing to unregister, but the handler was
    // installed and has to go.
    EXPECT_EQ(shortcuts.calls(), (Calls{"remove"}));
}

TEST_F(HotkeyManagerTest, DestructionRemovesTheKeyThenTheHandler) {
    manager->registerHotkey(kOptionSpace);
    shortcuts.clearCalls();

    // Destruction makes the same two calls as unregister(), in the same order.
    manager.reset();
    EXPECT_EQ(shortcuts.calls(), (Calls{"unregister", "remove"}));
    EXPECT_TRUE(shortcuts.hotKeys().empty());
    EXPECT_EQ(shortcuts.handlerCount(), 0u);
}

TEST_F(HotkeyManagerTest, PendingPressStillRunsAfterTheManagerIsGone) {
    manager->registerHotkey(kOptionSpace);
    shortcuts.press(kQuillnestHotKeyIdentifier);
    // The press is queued but has not run yet. The queued work therefore cannot rely on the
    // manager still existing when the executor reaches it.
    manager.reset();

    executor.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

}  // namespace
