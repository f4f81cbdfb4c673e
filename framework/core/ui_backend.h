#pragma once

namespace vessra
{
    // What the UI manager needs of the UI backend; the Dear ImGui backend implements it.
    class UIBackend
    {
    public:
        virtual ~UIBackend() = default;

        // True once the backend can draw (its context exists and the font has been handed over).
        virtual bool Ready() const = 0;
        // One UI frame.
        virtual void Update(double deltaTime) = 0;
        // Forwards a window message record; true when the backend consumed it.
        virtual bool MessageHandler(const void* message) = 0;
    };

} // namespace vessra
