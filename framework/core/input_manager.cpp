#include "input_manager.h"

#include "assert.h"
#include "input_manager_internal.h"
#include "input_source.h"

#include <cstdlib>

namespace vessra
{
    const std::array<uint8_t, Key_Count> kKeyboardVirtualKeys = {
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
        'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
        8,   // Backspace
        9,   // Tab
        13,  // Enter
        16,  // Shift
        17,  // Ctrl
        18,  // Alt
        19,  // Pause
        20,  // Caps Lock
        32,  // Space
        44,  // Print Screen
        37,  // Left
        38,  // Up
        39,  // Right
        40,  // Down
        112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, // F1 .. F12
    };

    std::unique_ptr<InputManager> InputManager::CreateInputManager()
    {
        return std::make_unique<InputManagerInternal>(CreatePlatformInputSource());
    }

    void InputManager::Update()
    {
        m_currentIndex = (m_currentIndex + 1) % kCachedStates;
        m_inputStates[m_currentIndex] = InputState{};
        PollInputStates();
    }

    const InputState& InputManager::GetInputState(int32_t frameOffset) const
    {
        // Widened first: the magnitude of the lowest int32 does not fit an int32.
        const int64_t distance = std::llabs(static_cast<int64_t>(frameOffset));
        Assert(AssertLevel::Critical, distance < kCachedStates,
               L"Requesting frameOffset > number of cached states. Out of bound indexing imminent.");
        const uint32_t index = (m_currentIndex + kCachedStates - static_cast<uint32_t>(distance)) % kCachedStates;
        return m_inputStates[index];
    }

} // namespace vessra
