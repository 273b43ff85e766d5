/*
 * Turns Windows virtual-key codes into Input.dispatchKeyEvent parameters. Named keys get their key
 * and code from nameOf, and letters, digits and F1–F12 have theirs built in keyEventParams; any
 * other code goes out with only the numeric codes. KeyboardState keeps a mask of held modifiers
 * across calls: it sets a modifier's bit on its key-down and clears it on its key-up, so each
 * later event carries the modifiers still down.
 */
#include "desk/browser/cdp/cdp_input.h"

#include <cctype>

namespace desk::cdp {

namespace {

struct KeyName {
    const char* key;
    const char* code;
};

// Only the left-hand variants are named for Shift, Control and Alt. An unlisted code returns
// nulls, so the caller falls through to its other cases.
KeyName nameOf(int vk)
{
    switch (vk) {
    case 8: return {"Backspace", "Backspace"};
    case 9: return {"Tab", "Tab"};
    case 13: return {"Enter", "Enter"};
    case 16: return {"Shift", "ShiftLeft"};
    case 17: return {"Control", "ControlLeft"};
    case 18: return {"Alt", "AltLeft"};
    case 27: return {"Escape", "Escape"};
    case 32: return {" ", "Space"};
    case 33: return {"PageUp", "PageUp"};
    case 34: return {"PageDown", "PageDown"};
    case 35: return {"End", "End"};
    case 36: return {"Home", "Home"};
    case 37: return {"ArrowLeft", "ArrowLeft"};
    case 38: return {"ArrowUp", "ArrowUp"};
    case 39: return {"ArrowRight", "ArrowRight"};
    case 40: return {"ArrowDown", "ArrowDown"};
    case 46: return {"Delete", "Delete"};
    default: return {nullptr, nullptr};
    }
}

int modifierBit(int vk)
{
    switch (vk) {
    case 16: return kShift;
    case 17: return kCtrl;
    case 18: return kAlt;
    // 91 has a modifier bit but no entry in nameOf, so its own events carry no key or code.
    case 91: return kMeta;
    default: return 0;
    }
}

}  // namespace

Json keyEventParams(int virtualKey, int kind, int modifiers)
{
    // Any kind other than 2 is sent as rawKeyDown.
    Json p = {{"type", kind == 2 ? "keyUp" : "rawKeyDown"},
              {"windowsVirtualKeyCode", virtualKey},
              {"nativeVirtualKeyCode", virtualKey},
              {"modifiers", modifiers}};
    const KeyName name = nameOf(virtualKey);
    if (name.key) {
        p["key"] = name.key;
        p["code"] = name.code;
    } else if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
        const char c = static_cast<char>(virtualKey);
        // Letters are lower case unless Shift is held, and digits stay as they are whatever the
        // modifiers. For example, 'A' (65) with modifiers 0 gives key "a" and code "KeyA", and '7'
        // gives key "7" and code "Digit7".
        p["key"] = std::string(1, (modifiers & kShift) || std::isdigit(c) ? c : static_cast<char>(std::tolower(c)));
        p["code"] = std::isdigit(c) ? std::string("Digit") + c : std::string("Key") + c;
    } else if (virtualKey >= 0x70 && virtualKey <= 0x7B) {
        // 0x70 gives 0x70 − 0x6F = 1, so "F1", and 0x7B gives "F12". The code is the same text as
        // the key.
        p["key"] = "F" + std::to_string(virtualKey - 0x6F);
        p["code"] = p["key"];
    }
    return p;
}

Json KeyboardState::event(int virtualKey, int kind)
{
    const int bit = modifierBit(virtualKey);
    // A modifier's own key-down already carries its bit, as in a real keyboard.
    if (bit && kind != 2)
        modifiers_ |= bit;
    Json p = keyEventParams(virtualKey, kind, modifiers_);
    // The bit is cleared only after the parameters are built, so a modifier's own key-up still
    // reports it as held; only later events lose it.
    if (bit && kind == 2)
        modifiers_ &= ~bit;
    return p;
}

}  // namespace desk::cdp
