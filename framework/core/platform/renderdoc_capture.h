#pragma once

#include <memory>

namespace vessra
{
    // The frame-capture tool's in-application interface, loaded on request. Load gives null when
    // the library is not installed; that is not an error.
    class RenderDocCapture
    {
    public:
        static std::unique_ptr<RenderDocCapture> Load();

        ~RenderDocCapture();
        RenderDocCapture(const RenderDocCapture&) = delete;
        RenderDocCapture& operator=(const RenderDocCapture&) = delete;

        void StartFrameCapture();
        void EndFrameCapture();
        // Starts the replay UI connected to this program, then brings it to the front.
        void LaunchReplayUI();

    private:
        struct Api;
        RenderDocCapture(void* library, const Api* api);

        void*      m_library = nullptr;
        const Api* m_api     = nullptr;
    };

} // namespace vessra
