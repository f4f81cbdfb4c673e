#pragma once

#include "input_manager.h"
#include "input_source.h"

#include <memory>
#include <mutex>

namespace vessra
{
    class InputManagerInternal final : public InputManager
    {
    public:
        explicit InputManagerInternal(std::unique_ptr<InputSource> source);
        ~InputManagerInternal() override = default;

        // Wheel steps from the window's event handler; safe from any thread.
        void AddMouseWheelDelta(int64_t steps);

    protected:
        void PollInputStates() override;

    private:
        void PollPad(InputState& current, const InputState& previous);

        std::unique_ptr<InputSource> m_source;
        uint32_t                     m_packetNumber = 0;
        // False until a pad state was read on the previous poll: only then may an unchanged
        // packet number repeat the previous record.
        bool                         m_packetValid = false;
        int64_t                      m_wheelAccumulator = 0;
        std::mutex                   m_wheelMutex;
    };

} // namespace vessra
