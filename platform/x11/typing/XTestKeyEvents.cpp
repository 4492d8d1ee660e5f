#include "platform/x11/typing/XTestKeyEvents.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/SecureMemory.h"
#include "platform/x11/keys/X11KeyTable.h"

// Last: Xlib defines macros (None, Bool, Status, KeyPress) that clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>

namespace Quillnest {

struct XTestKeyEvents::Connection {
    Display* display = nullptr;
    // Set by the error handler when a request of this connection failed.
    bool failed = false;
    // The serials of this connection's key grabs that the server refused (BadAccess): another
    // client holds the combination. They are no failure.
    std::vector<unsigned long> refusedGrabs;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// The spare keys a released source bound, with the keymap that puts them back and when.
struct XTestKeyEvents::KeymapRestore {
    XkbDescPtr original = nullptr;
    int lowest = 0;
    int highest = -1;
    std::chrono::steady_clock::time_point at;
};

// The sources in use: restoreKeymap() reaches their bindings through this. Main thread only.
struct XTestKeyEvents::LiveSources {
    std::map<std::uint64_t, std::function<void()>> restoreNow;
    std::uint64_t next = 1;
};

namespace {

using Clock = std::chrono::steady_clock;

void restoreSpareKeys(Display* display, const XTestKeyEvents::KeymapRestore& restore) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(restore.lowest);
    changes.num_key_syms = static_cast<unsigned char>(restore.highest - restore.lowest + 1);
    XkbChangeMap(display, restore.original, &changes);
    XSync(display, True);
}

// Xlib's error handler is one per process: ours takes the errors of our connections and hands
// every other one to the handler that was there before.
std::mutex connectionsMutex;
std::vector<XTestKeyEvents::Connection*> connections;
XErrorHandler previousHandler = nullptr;

int handleXError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(connectionsMutex);
        for (XTestKeyEvents::Connection* connection : connections) {
            if (connection->display == display) {
                if (event->error_code == BadAccess && event->request_code == X_GrabKey) {
                    connection->refusedGrabs.push_back(event->serial);
                } else {
                    connection->failed = true;
                }
                return 0;
            }
        }
    }
    return previousHandler != nullptr ? previousHandler(display, event) : 0;
}

// The keysym X uses for a Unicode scalar: Latin-1 keysyms are the code points themselves, every
// other character has 0x01000000 added.
KeySym keysymForScalar(char32_t scalar) {
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) {
        return scalar;
    }
    return 0x01000000 | scalar;
}

// False for a lone surrogate.
bool keysymsOf(std::span<const char16_t> units, std::vector<KeySym>& keysyms) {
    keysyms.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        char32_t scalar = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            scalar =
                0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        keysyms.push_back(keysymForScalar(scalar));
    }
    return true;
}

Window readFocusWindow(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

// The focus window and the root window's child that holds it (for a window manager that
// reparents, the frame). None and PointerRoot stand for themselves.
std::optional<InputFocusWindow> readInputFocus(Display* display) {
    const Window focus = readFocusWindow(display);
    if (focus == None || focus == PointerRoot) {
        return InputFocusWindow{focus, focus};
    }
    Window topLevel = focus;
    // A tree is never this deep; the bound only guards against a window that goes away.
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, topLevel, &root, &parent, &children, &count) == 0) {
            return std::nullopt;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == None) {
            break;
        }
        topLevel = parent;
    }
    return InputFocusWindow{focus, topLevel};
}

struct Stroke {
    KeyCode key = 0;
    bool shift = false;
    bool operator==(const Stroke&) const = default;
    bool operator<(const Stroke& other) const {
        return key != other.key ? key < other.key : shift < other.shift;
    }
};

// One posting's use of the keymap: which keys had no symbols when it began (the spare keys), which
// of them it has bound, and the keymap as it was, to put back.
class XTestEventSource final : public KeyEventSource {
  public:
    // Takes over a released source's bound keys and the keymap that puts them back.
    using RestoreLater = std::function<void(XTestKeyEvents::KeymapRestore)>;

    static std::unique_ptr<XTestEventSource> make(
        std::shared_ptr<XTestKeyEvents::Connection> connection, RestoreLater restoreLater,
        std::shared_ptr<XTestKeyEvents::LiveSources> live) {
        Display* display = connection->display;
        const unsigned parts = XkbKeyTypesMask | XkbKeySymsMask;
        XkbDescPtr original = XkbGetMap(display, parts, XkbUseCoreKbd);
        XkbDescPtr working = XkbGetMap(display, parts, XkbUseCoreKbd);
        XModifierKeymap* modifiers = XGetModifierMapping(display);
        if (original == nullptr || working == nullptr || modifiers == nullptr) {
            if (original != nullptr) {
                XkbFreeKeyboard(original, XkbAllComponentsMask, True);
            }
            if (working != nullptr) {
                XkbFreeKeyboard(working, XkbAllComponentsMask, True);
            }
            if (modifiers != nullptr) {
                XFreeModifiermap(modifiers);
            }
            return nullptr;
        }
        // The keys of the Shift row of the modifier map, in order: the first one nobody has
        // grabbed is the Shift we press.
        std::vector<KeyCode> shiftKeys;
        for (int i = 0; i < modifiers->max_keypermod; ++i) {
            if (KeyCode key = modifiers->modifiermap[ShiftMapIndex * modifiers->max_keypermod + i];
                key != 0) {
                shiftKeys.push_back(key);
            }
        }
        XFreeModifiermap(modifiers);
        return std::unique_ptr<XTestEventSource>(
            new XTestEventSource(std::move(connection), std::move(restoreLater), std::move(live),
                                 original, working, std::move(shiftKeys)));
    }

    ~XTestEventSource() override {
        live_->restoreNow.erase(liveId_);
        if (boundHighest_ >= boundLowest_ && lastKey_ && restoreLater_) {
            restoreLater_({original_, boundLowest_, boundHighest_,
                           *lastKey_ + XTestKeyEvents::kKeymapRestoreDelay});
        } else {
            restoreKeymap();
            XkbFreeKeyboard(original_, XkbAllComponentsMask, True);
        }
        freeWorkingMap();
    }

    // A chunk that needs more spare keys than are left gives up the bindings of the chunks
    // before it, which the application may not have read yet.
    std::chrono::milliseconds delayBeforePosting(const KeyEvent& event) override {
        if (!event.isKeyDown() || !lastKey_ || boundHighest_ < boundLowest_ || closed_ ||
            !readState()) {
            return std::chrono::milliseconds(0);
        }
        std::vector<KeySym> keysyms;
        std::vector<KeySym> missing;
        bool rebinds = false;
        if (keysymsOf(event.unicodeString(), keysyms) && avoidGrabs(keysyms)) {
            missing = missingKeysyms(keysyms);
            rebinds = keysNeeded(missing.size()) > freeSpareKeys().size();
        }
        secureWipe(keysyms);
        secureWipe(missing);
        if (!rebinds) {
            return std::chrono::milliseconds(0);
        }
        const auto left = *lastKey_ + XTestKeyEvents::kKeymapRestoreDelay - Clock::now();
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(left),
                        std::chrono::milliseconds(0));
    }

    std::unique_ptr<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        return std::make_unique<KeyEvent>(virtualKeyCode, keyDown);
    }

    // X delivers to the focused window; the process is the caller's to have checked, the focus
    // is compared here.
    KeyEventPostResult postToProcess(const KeyEventDestination& destination,
                                     const KeyEvent& event) override {
        // Typing holds no modifier but the Shift a character needs.
        if (event.flags() != 0 || closed_) {
            return KeyEventPostResult::failed;
        }
        connection_->failed = false;
        if (!event.isKeyDown()) {
            XSync(display_, True);
            return connection_->failed ? KeyEventPostResult::failed : KeyEventPostResult::posted;
        }
        std::vector<KeySym> keysyms;
        std::vector<Stroke> strokes;
        KeyEventPostResult result = KeyEventPostResult::failed;
        if (keysymsOf(event.unicodeString(), keysyms)) {
            result = type(keysyms, strokes, destination.inputFocus);
        }
        secureWipe(keysyms);
        secureWipe(strokes);
        if (result == KeyEventPostResult::posted && connection_->failed) {
            return KeyEventPostResult::failed;
        }
        return result;
    }

  private:
    XTestEventSource(std::shared_ptr<XTestKeyEvents::Connection> connection,
                     RestoreLater restoreLater, std::shared_ptr<XTestKeyEvents::LiveSources> live,
                     XkbDescPtr original, XkbDescPtr working, std::vector<KeyCode> shiftKeys)
        : connection_(std::move(connection)),
          restoreLater_(std::move(restoreLater)),
          live_(std::move(live)),
          display_(connection_->display),
          original_(original),
          working_(working),
          shiftKeys_(std::move(shiftKeys)),
          liveId_(live_->next++) {
        for (int key = original_->min_key_code; key <= original_->max_key_code; ++key) {
            if (XkbKeyNumSyms(original_, key) == 0) {
                spare_.push_back(static_cast<KeyCode>(key));
            }
        }
        live_->restoreNow.emplace(liveId_, [this] {
            restoreKeymap();
            closed_ = true;
        });
    }

    // The group and modifiers that keys are looked up with.
    bool readState() {
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) {
            return false;
        }
        group_ = state.group;
        // The levels are looked up with the modifiers that stay in effect while we type: Shift is
        // ours to press, Caps Lock is released for the time of typing.
        lookupModifiers_ = state.mods & ~(ShiftMask | LockMask);
        capsLocked_ = (state.locked_mods & LockMask) != 0;
        return true;
    }

    KeyEventPostResult type(const std::vector<KeySym>& keysyms, std::vector<Stroke>& strokes,
                            const std::optional<InputFocusWindow>& focus) {
        if (!readState() || !avoidGrabs(keysyms) || !bindMissing(keysyms)) {
            return KeyEventPostResult::failed;
        }
        const bool capsLocked = capsLocked_;
        strokes.reserve(keysyms.size());
        for (KeySym keysym : keysyms) {
            const std::optional<Stroke> stroke = find(keysym);
            if (!stroke) {
                return KeyEventPostResult::failed;
            }
            strokes.push_back(*stroke);
        }

        // The last moment before the keys go out: they reach whichever window has the focus. The
        // focus window alone is compared here, in one round trip: its top-level was compared by
        // the validation just before, and a window cannot move to another top-level and keep the
        // focus (reparenting unmaps it, and the focus leaves it).
        if (focus && readFocusWindow(display_) != focus->window) {
            return KeyEventPostResult::focusMoved;
        }
        if (capsLocked) {
            XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
        }
        for (const Stroke& stroke : strokes) {
            if (stroke.shift) {
                XTestFakeKeyEvent(display_, shiftKey_, True, CurrentTime);
            }
            XTestFakeKeyEvent(display_, stroke.key, True, CurrentTime);
            XTestFakeKeyEvent(display_, stroke.key, False, CurrentTime);
            if (stroke.shift) {
                XTestFakeKeyEvent(display_, shiftKey_, False, CurrentTime);
            }
        }
        if (capsLocked) {
            XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
        }
        XSync(display_, True);
        lastKey_ = Clock::now();
        return KeyEventPostResult::posted;
    }

    // The key and Shift state that type `keysym` with the current group and modifiers, on a key
    // combination that nobody has grabbed (as far as the last avoidGrabs found).
    std::optional<Stroke> find(KeySym keysym) const {
        for (int key = working_->min_key_code; key <= working_->max_key_code; ++key) {
            for (bool shift : {false, true}) {
                if (shift && shiftKey_ == 0) {
                    continue;
                }
                const Stroke stroke{static_cast<KeyCode>(key), shift};
                const unsigned modifiers = lookupModifiers_ | (shift ? ShiftMask : 0);
                KeySym found = NoSymbol;
                unsigned consumed = 0;
                if (XkbTranslateKeyCode(working_, stroke.key, XkbBuildCoreState(modifiers, group_),
                                        &consumed, &found) &&
                    found == keysym && grabbed_.count(stroke) == 0) {
                    return stroke;
                }
            }
        }
        return std::nullopt;
    }

    // Which of `strokes`, pressed with the current modifiers, another client has grabbed on the
    // root window: our own grab of the combination fails with BadAccess then. A grab of ours that
    // works is let go at once, before any key of ours goes out. One round trip for all of them.
    std::vector<bool> grabbedByOthers(const std::vector<Stroke>& strokes) {
        const Window root = DefaultRootWindow(display_);
        std::vector<unsigned long> serials;
        serials.reserve(strokes.size());
        connection_->refusedGrabs.clear();
        for (const Stroke& stroke : strokes) {
            const unsigned modifiers = lookupModifiers_ | (stroke.shift ? ShiftMask : 0);
            serials.push_back(NextRequest(display_));
            XGrabKey(display_, stroke.key, modifiers, root, False, GrabModeAsync, GrabModeAsync);
            XUngrabKey(display_, stroke.key, modifiers, root);
        }
        XSync(display_, True);
        std::vector<bool> grabbed;
        grabbed.reserve(strokes.size());
        for (unsigned long serial : serials) {
            grabbed.push_back(std::find(connection_->refusedGrabs.begin(),
                                        connection_->refusedGrabs.end(),
                                        serial) != connection_->refusedGrabs.end());
        }
        connection_->refusedGrabs.clear();
        return grabbed;
    }

    // Finds the grabbed key combinations among those that would type `keysyms` (the Shift keys
    // and the spare keys included) and leaves them out from now on: `find` skips them, a grabbed
    // Shift key is not pressed (with none left, spare keys hold one character each), a spare key
    // with a grabbed level is not bound. Every stroke that `find` answers afterwards is one that
    // nobody has grabbed.
    bool avoidGrabs(const std::vector<KeySym>& keysyms) {
        grabbed_.clear();
        std::set<Stroke> tested;
        std::vector<Stroke> probes;
        for (KeyCode key : shiftKeys_) {
            probes.push_back({key, false});
        }
        for (KeyCode key : spare_) {
            probes.push_back({key, false});
            probes.push_back({key, true});
        }
        // Shift is usable until its probe says otherwise.
        shiftKey_ = shiftKeys_.empty() ? 0 : shiftKeys_.front();
        bool first = true;
        while (true) {
            for (KeySym keysym : keysyms) {
                if (const std::optional<Stroke> stroke = find(keysym);
                    stroke && tested.count(*stroke) == 0 &&
                    std::find(probes.begin(), probes.end(), *stroke) == probes.end()) {
                    probes.push_back(*stroke);
                }
            }
            if (probes.empty()) {
                return true;
            }
            const std::vector<bool> grabbed = grabbedByOthers(probes);
            if (connection_->failed) {
                return false;
            }
            for (std::size_t i = 0; i < probes.size(); ++i) {
                tested.insert(probes[i]);
                if (grabbed[i]) {
                    grabbed_.insert(probes[i]);
                }
            }
            if (first) {
                first = false;
                shiftKey_ = 0;
                for (KeyCode key : shiftKeys_) {
                    if (grabbed_.count({key, false}) == 0) {
                        shiftKey_ = key;
                        break;
                    }
                }
                unusableSpare_.clear();
                for (KeyCode key : spare_) {
                    if (grabbed_.count({key, false}) != 0 ||
                        (shiftKey_ != 0 && grabbed_.count({key, true}) != 0)) {
                        unusableSpare_.insert(key);
                    }
                }
            }
            probes.clear();
        }
    }

    // The spare keys that are neither bound nor grabbed, in keymap order.
    std::vector<KeyCode> freeSpareKeys() const {
        std::vector<KeyCode> free;
        for (std::size_t i = spareUsed_; i < spare_.size(); ++i) {
            if (unusableSpare_.count(spare_[i]) == 0) {
                free.push_back(spare_[i]);
            }
        }
        return free;
    }

    // How many spare keys hold `count` characters: two each (plain and with Shift), one each
    // when no Shift key can be pressed.
    std::size_t keysNeeded(std::size_t count) const {
        const std::size_t perKey = shiftKey_ != 0 ? 2 : 1;
        return (count + perKey - 1) / perKey;
    }

    // The working copy holds the password's off-keymap characters on its spare keys.
    void freeWorkingMap() noexcept {
        if (working_ != nullptr && working_->map != nullptr && working_->map->syms != nullptr) {
            secureZero(working_->map->syms,
                       static_cast<std::size_t>(working_->map->size_syms) * sizeof(KeySym));
        }
        XkbFreeKeyboard(working_, XkbAllComponentsMask, True);
        working_ = nullptr;
    }

    // Binds every keysym of the text that no free key types yet to spare keys, two to a key (plain
    // and with Shift), in one keymap change. When the spare keys left are too few, the earlier
    // bindings are given up first.
    bool bindMissing(const std::vector<KeySym>& keysyms) {
        std::vector<KeySym> missing = missingKeysyms(keysyms);
        if (missing.empty()) {
            return true;
        }
        if (keysNeeded(missing.size()) > freeSpareKeys().size()) {
            restoreKeymap();
            freeWorkingMap();
            working_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
            if (working_ == nullptr) {
                secureWipe(missing);
                return false;
            }
            spareUsed_ = 0;
            spareKeysReserved_ = false;
            secureWipe(missing);
            missing = missingKeysyms(keysyms);
            if (keysNeeded(missing.size()) > freeSpareKeys().size()) {
                secureWipe(missing);
                return false;
            }
        }
        if (!spareKeysReserved_ && !reserveSpareKeys()) {
            secureWipe(missing);
            return false;
        }
        const std::size_t perKey = shiftKey_ != 0 ? 2 : 1;
        int lowest = working_->max_key_code;
        int highest = working_->min_key_code;
        for (std::size_t i = 0; i < missing.size(); i += perKey) {
            while (unusableSpare_.count(spare_[spareUsed_]) != 0) {
                ++spareUsed_;
            }
            const KeyCode key = spare_[spareUsed_++];
            KeySym* symbols = XkbKeySymsPtr(working_, key);
            symbols[0] = missing[i];
            symbols[1] = perKey == 2 && i + 1 < missing.size() ? missing[i + 1] : NoSymbol;
            lowest = std::min<int>(lowest, key);
            highest = std::max<int>(highest, key);
        }
        secureWipe(missing);
        boundLowest_ = std::min(boundLowest_, lowest);
        boundHighest_ = std::max(boundHighest_, highest);
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(lowest);
        changes.num_key_syms = static_cast<unsigned char>(highest - lowest + 1);
        return XkbChangeMap(display_, working_, &changes) == True;
    }

    // Gives every spare key of the working copy two levels, plain and with Shift, before any
    // character is bound: growing a key's symbols later may move the symbol array, and Xlib frees
    // the old one without zeroing it.
    bool reserveSpareKeys() {
        for (KeyCode key : spare_) {
            int types[XkbNumKbdGroups] = {XkbTwoLevelIndex};
            XkbMapChangesRec ignored{};
            if (XkbChangeTypesOfKey(working_, key, 1, XkbGroup1Mask, types, &ignored) != Success ||
                XkbResizeKeySyms(working_, key, 2) == nullptr) {
                return false;
            }
        }
        spareKeysReserved_ = true;
        return true;
    }

    std::vector<KeySym> missingKeysyms(const std::vector<KeySym>& keysyms) const {
        std::vector<KeySym> missing;
        missing.reserve(keysyms.size());
        for (KeySym keysym : keysyms) {
            if (std::find(missing.begin(), missing.end(), keysym) == missing.end() &&
                !find(keysym)) {
                missing.push_back(keysym);
            }
        }
        return missing;
    }

    // Puts the spare keys back as they were, once the application had the time to read the
    // keymap that typed its keys.
    void restoreKeymap() {
        if (boundHighest_ < boundLowest_) {
            return;
        }
        // Normally over already: the caller waited for `delayBeforePosting`.
        if (lastKey_) {
            std::this_thread::sleep_until(*lastKey_ + XTestKeyEvents::kKeymapRestoreDelay);
        }
        restoreSpareKeys(display_, {original_, boundLowest_, boundHighest_, {}});
        boundLowest_ = 256;
        boundHighest_ = -1;
    }

    std::shared_ptr<XTestKeyEvents::Connection> connection_;
    RestoreLater restoreLater_;
    std::shared_ptr<XTestKeyEvents::LiveSources> live_;
    Display* display_;
    XkbDescPtr original_;
    XkbDescPtr working_;
    std::vector<KeyCode> shiftKeys_;
    const std::uint64_t liveId_;
    // The Shift key pressed for the second level; 0 when none can be (none, or all grabbed).
    KeyCode shiftKey_ = 0;
    std::vector<KeyCode> spare_;
    std::size_t spareUsed_ = 0;
    bool spareKeysReserved_ = false;
    int boundLowest_ = 256;
    int boundHighest_ = -1;
    std::optional<Clock::time_point> lastKey_;
    int group_ = 0;
    unsigned lookupModifiers_ = 0;
    bool capsLocked_ = false;
    // What the last avoidGrabs found grabbed: strokes, and spare keys with a grabbed level.
    std::set<Stroke> grabbed_;
    std::set<KeyCode> unusableSpare_;
    // Set once restoreKeymap() of the binding took the bindings: nothing more is typed.
    bool closed_ = false;
};

}  // namespace

XTestKeyEvents::Connection::Connection() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor) ||
        !XkbQueryExtension(display, &opcode, &event, &error, &xkbMajor, &xkbMinor)) {
        XCloseDisplay(display);
        display = nullptr;
        return;
    }
    std::lock_guard lock(connectionsMutex);
    if (connections.empty()) {
        XErrorHandler before = XSetErrorHandler(handleXError);
        if (before != handleXError) {
            previousHandler = before;
        }
    }
    connections.push_back(this);
}

XTestKeyEvents::Connection::~Connection() {
    if (display == nullptr) {
        return;
    }
    {
        std::lock_guard lock(connectionsMutex);
        std::erase(connections, this);
    }
    XCloseDisplay(display);
}

XTestKeyEvents::XTestKeyEvents()
    : connection_(std::make_shared<Connection>()),
      restoreConnection_(std::make_shared<Connection>()),
      live_(std::make_shared<LiveSources>()) {}

// A pending restore still waits for its time: the application may not have read the keymap.
XTestKeyEvents::~XTestKeyEvents() {
    restoreKeymap();
}

void XTestKeyEvents::waitUntilKeymapRestored() {
    if (restorer_.joinable()) {
        restorer_.join();
    }
}

void XTestKeyEvents::restoreKeymap() {
    // A source's restore leaves the others in the map.
    const auto sources = live_->restoreNow;
    for (const auto& [id, restoreNow] : sources) {
        restoreNow();
    }
    waitUntilKeymapRestored();
}

void XTestKeyEvents::restoreLater(KeymapRestore restore) {
    waitUntilKeymapRestored();
    if (restoreConnection_->display == nullptr) {
        std::this_thread::sleep_until(restore.at);
        restoreSpareKeys(connection_->display, restore);
        XkbFreeKeyboard(restore.original, XkbAllComponentsMask, True);
        return;
    }
    restorer_ = std::thread([connection = restoreConnection_, restore] {
        std::this_thread::sleep_until(restore.at);
        restoreSpareKeys(connection->display, restore);
        XkbFreeKeyboard(restore.original, XkbAllComponentsMask, True);
    });
}

bool XTestKeyEvents::isAvailable() const {
    return connection_->display != nullptr;
}

std::optional<InputFocusWindow> XTestKeyEvents::inputFocusWindow() {
    if (connection_->display == nullptr) {
        return std::nullopt;
    }
    return readInputFocus(connection_->display);
}

std::uint64_t XTestKeyEvents::combinedSessionModifierFlags() {
    Display* display = connection_->display;
    if (display == nullptr) {
        return 0;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return 0;
    }
    std::uint32_t mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode key = map->modifiermap[modifier * map->max_keypermod + i];
            if (key != 0 && (keys[key / 8] & (1 << (key % 8))) != 0) {
                mask |= 1u << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return modifiersFromXMask(mask);
}

std::unique_ptr<KeyEventSource> XTestKeyEvents::makePrivateEventSource() {
    if (connection_->display == nullptr) {
        return nullptr;
    }
    waitUntilKeymapRestored();
    return XTestEventSource::make(
        connection_, [this](KeymapRestore restore) { restoreLater(restore); }, live_);
}

}  // namespace Quillnest
