#include "platform/x11/keys/X11KeyTable.h"

#include <Qt>

#include "core/Hotkey.h"
#include "core/KeyTable.h"

namespace Quillnest {

namespace {

// X11 keysym numbers (X11/keysymdef.h names in the comments).
constexpr std::uint32_t kXkLeftTab = 0xfe20;  // XK_ISO_Left_Tab (Shift-Tab)
constexpr std::uint32_t kXkKeypad0 = 0xffb0;  // XK_KP_0 ... XK_KP_9 follow
constexpr std::uint32_t kXkF1 = 0xffbe;       // XK_F1 ... XK_F20 follow

struct NamedKey {
    Qt::Key qtKey;
    std::uint32_t keysym;
};
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Return, 0xff0d},     // XK_Return
    {Qt::Key_Tab, 0xff09},        // XK_Tab
    {Qt::Key_Backspace, 0xff08},  // XK_BackSpace
    {Qt::Key_Escape, 0xff1b},     // XK_Escape
    {Qt::Key_Delete, 0xffff},     // XK_Delete
    {Qt::Key_Home, 0xff50},       // XK_Home
    {Qt::Key_Left, 0xff51},       // XK_Left
    {Qt::Key_Up, 0xff52},         // XK_Up
    {Qt::Key_Right, 0xff53},      // XK_Right
    {Qt::Key_Down, 0xff54},       // XK_Down
    {Qt::Key_PageUp, 0xff55},     // XK_Page_Up (XK_Prior)
    {Qt::Key_PageDown, 0xff56},   // XK_Page_Down (XK_Next)
    {Qt::Key_End, 0xff57},        // XK_End
    {Qt::Key_Enter, 0xff8d},      // XK_KP_Enter
};

// The unshifted keysym of one row of the key table. Latin-1 keys have the keysym of their
// character (XK_space 0x20, XK_a 0x61, XK_slash 0x2f); Qt numbers them by the upper case.
std::optional<std::uint32_t> keysymOf(const KeyMapping& key) {
    const auto qtKey = static_cast<std::uint32_t>(key.qtKey);
    if (key.keypad && key.qtKey >= Qt::Key_0 && key.qtKey <= Qt::Key_9) {
        return kXkKeypad0 + (qtKey - Qt::Key_0);
    }
    if (key.qtKey >= Qt::Key_F1 && key.qtKey <= Qt::Key_F20) {
        return kXkF1 + (qtKey - Qt::Key_F1);
    }
    if (qtKey < 0x100) {
        return (qtKey >= 'A' && qtKey <= 'Z') ? qtKey - 'A' + 'a' : qtKey;
    }
    for (const NamedKey& named : kNamedKeys) {
        if (named.qtKey == key.qtKey) {
            return named.keysym;
        }
    }
    return std::nullopt;
}

struct ModifierPair {
    std::uint64_t ours;
    std::uint32_t x;
};
constexpr ModifierPair kModifiers[] = {
    {Modifier::shift, XModifierMask::shift},
    {Modifier::command, XModifierMask::control},
    {Modifier::option, XModifierMask::mod1},
    {Modifier::control, XModifierMask::mod4},
};

}  // namespace

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode) {
    for (const KeyMapping& key : keyMappings()) {
        if (key.keyCode == keyCode) {
            return keysymOf(key);
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym) {
    for (const KeyMapping& key : keyMappings()) {
        if (keysymOf(key) == keysym) {
            return key.keyCode;
        }
    }
    if (keysym == kXkLeftTab) {
        return keyCodeForQtKey(Qt::Key_Tab, false);
    }
    return keysym < 0x100 ? keyCodeForUsCharacter(keysym) : std::nullopt;
}

std::uint32_t xModifierMask(std::uint64_t modifiers) {
    std::uint32_t mask = 0;
    for (const ModifierPair& pair : kModifiers) {
        if ((modifiers & pair.ours) != 0) {
            mask |= pair.x;
        }
    }
    return mask;
}

std::uint64_t modifiersFromXMask(std::uint32_t mask) {
    std::uint64_t modifiers = 0;
    for (const ModifierPair& pair : kModifiers) {
        if ((mask & pair.x) != 0) {
            modifiers |= pair.ours;
        }
    }
    return modifiers;
}

}  // namespace Quillnest
