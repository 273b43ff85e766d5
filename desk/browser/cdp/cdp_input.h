#pragma once
// Input: key events from Windows virtual-key codes.
#include "desk/browser/cdp/cdp_session.h"

namespace desk::cdp {

// CDP modifier bits.
inline constexpr int kAlt = 1, kCtrl = 2, kMeta = 4, kShift = 8;

// The Input.dispatchKeyEvent parameters for a key going down (kind 1) or up
// (kind 2) while `modifiers` are held.
Json keyEventParams(int virtualKey, int kind, int modifiers);

// Keeps the modifier keys held between calls, so Ctrl down, End down gives
// Ctrl+End as the page sees it.
class KeyboardState {
public:
    // Returns the parameters to send, updating the held modifiers.
    Json event(int virtualKey, int kind);
    int modifiers() const { return modifiers_; }

private:
    int modifiers_ = 0;
};

}  // namespace desk::cdp
