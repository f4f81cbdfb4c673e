#pragma once

#include <cstdint>

namespace vessra
{
    // The platform half of the Framework: the window and the event loop that runs the frames.
    class FrameworkImpl
    {
    public:
        virtual ~FrameworkImpl() = default;

        // Creates the window (hidden until Run). 0 on success.
        virtual int32_t Init() = 0;

        // Shows the window and runs frames until the program quits; returns the exit code.
        virtual int32_t Run() = 0;

        // Ends the loop of Run with exitCode once the events queued before it are handled.
        // Safe from any thread.
        virtual void PostQuit(int32_t exitCode) = 0;

        // True when running without a window (tests of the loop): nothing is rendered.
        virtual bool IsHeadless() const = 0;

        // The window's client size in pixels; false without a window.
        virtual bool GetClientSize(uint32_t& width, uint32_t& height) const = 0;

    protected:
        FrameworkImpl() = default;
    };

} // namespace vessra
