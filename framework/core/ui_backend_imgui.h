#pragma once

#include "ui_backend.h"
#include "ui_backend_environment.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

struct ImGuiContext;

namespace vessra
{
    class Entity;
    class UIPlatform;
    struct UIElement;

    // The framework's UI on Dear ImGui: a main window (capture buttons, every registered UI
    // section, the scene's entities), a performance window and a log window, toggled with F1, F2
    // and F3. Dear ImGui only produces draw lists; the render module "UIRenderModule" draws them
    // and receives the font atlas texture built here.
    //
    // The font texture is built by one task on a worker. It is handed to the render module on the
    // main thread, at the first readiness query after the frame loop has started, so no thread
    // ever waits for the loop: a start-up that fails, or a window closed before the first frame,
    // leaves nothing blocked. A font texture that cannot be made keeps the UI off.
    class UIBackendInternal final : public UIBackend
    {
    public:
        // Frame rates of the performance graph's scale steps, highest first.
        static constexpr std::array<float, 14> kGraphFrameRates = { 800, 240, 120, 90, 60, 45, 30, 15, 10, 5, 4, 3, 2, 1 };
        static constexpr uint32_t kFrameTimeHistoryLength = 128;

        // environment: null reads the framework.
        explicit UIBackendInternal(std::unique_ptr<UIBackendEnvironment> environment = nullptr);
        ~UIBackendInternal() override;

        UIBackendInternal(const UIBackendInternal&)            = delete;
        UIBackendInternal& operator=(const UIBackendInternal&) = delete;

        // Hands the font texture over once it is built and the frame loop runs.
        bool Ready() const override;
        void Update(double deltaTime) override;
        // message: an SDL_Event of the framework's window.
        bool MessageHandler(const void* message) override;

        bool IsMainWindowShown() const { return m_mainWindowShown; }
        bool IsPerformanceWindowShown() const { return m_performanceWindowShown; }
        bool IsLogWindowShown() const { return m_logWindowShown; }
        // Null when it could not be created.
        ImGuiContext* GetContext() const { return m_context; }

        // Scale maximum of the frame-time graph (nanoseconds) for the largest frame time seen.
        static float GraphScaleMaximum(float largestFrameTime);
        // Whole frames per second for a frame time in nanoseconds; 0 for a time that is not
        // positive.
        static int32_t FramesPerSecond(float frameTime);

    private:
        struct FontBuild;
        struct Scale
        {
            float X = 1.0f;
            float Y = 1.0f;
        };

        void BuildFontTexture();

        void BuildMainWindow(Scale scale);
        void BuildPerformanceWindow(Scale scale);
        void BuildLogWindow(Scale scale);
        void BuildGeneralTab();
        void BuildSceneTab();
        void DrawElement(const UIElement& element);
        void DrawEntity(const Entity& entity);
        void UpdateFrameTimeHistory(const TimingList* timings, std::array<float, kFrameTimeHistoryLength>& history,
                                    float& largest, bool& updated);

        std::unique_ptr<UIBackendEnvironment> m_environment;
        std::shared_ptr<FontBuild>            m_fontBuild; // shared with the font task
        ImGuiContext*                         m_context = nullptr;
        std::unique_ptr<UIPlatform>           m_platform;

        mutable std::atomic_bool m_ready = false;
        bool m_mainWindowShown        = true;
        bool m_performanceWindowShown = true;
        bool m_logWindowShown         = false;
        bool m_logAutoScroll          = true;
        std::array<bool, 6> m_logFilters = { true, true, true, true, true, true }; // Trace .. Fatal

        // Performance window state, kept for the program's life.
        std::array<float, kFrameTimeHistoryLength> m_cpuFrameTimes = {};
        std::array<float, kFrameTimeHistoryLength> m_gpuFrameTimes = {};
        float m_largestCPUFrameTime = 0.0f;
        float m_largestGPUFrameTime = 0.0f;
        bool  m_showMilliseconds    = true;
        bool  m_showGPUTimings      = true;
    };

    // The backend the framework's UI manager owns.
    std::unique_ptr<UIBackend> CreateUIBackend();

} // namespace vessra
