#pragma once

#include <chrono>

namespace vessra
{
    // The time step each frame hands to the sample, the scene and the modules: the wall-clock time
    // since the previous frame, or a fixed step per frame so that animation reaches the same
    // state at the same frame whatever the frame rate (benchmarks comparing renderers).
    class FrameClock
    {
    public:
        // The next frame starts now (after loading, so it is not counted as a frame's time).
        void Restart() { m_last = std::chrono::steady_clock::now(); }

        // The step of the frame that starts now. fixedStep: seconds per frame; 0 follows the
        // wall clock.
        double Tick(double fixedStep);

    private:
        std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    };

} // namespace vessra
