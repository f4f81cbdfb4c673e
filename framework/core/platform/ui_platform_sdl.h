#pragma once

union SDL_Event;

namespace vessra
{
    // Whether the user interface takes event for itself, given Dear ImGui's current keyboard and
    // mouse capture requests. Dear ImGui's own SDL handler reports every key and mouse event as
    // used; the framework still has to see the keys it owns (Escape, Alt+Enter, F1-F3), the
    // wheel (the input manager drops it itself while the UI wants the mouse) and window and quit
    // events, so those are never taken.
    bool UIClaimsEvent(const SDL_Event& event, bool uiWantsKeyboard, bool uiWantsMouse);

} // namespace vessra
