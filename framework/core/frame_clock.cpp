/*
 * Measures the time between ticks and returns it unless a positive fixed step replaces it.
 */
#include "frame_clock.h"

namespace vessra
{
    double FrameClock::Tick(double fixedStep)
    {
        const auto   now  = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double>(now - m_last).count();
        // Moves on under a fixed step too, so a later wall-clock tick covers one frame.
        m_last            = now;
        return fixedStep > 0.0 ? fixedStep : wall;
    }

} // namespace vessra
