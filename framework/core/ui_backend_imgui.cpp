// The framework's UI on Dear ImGui.
//
// [SECTION] Font texture task and hand-over
// [SECTION] Construction, frame and messages
// [SECTION] Main window: General and Scene tabs
// [SECTION] Performance window
// [SECTION] Log window
#include "ui_backend_imgui.h"

#include "assert.h"
#include "input_manager.h"
#include "log.h"
#include "platform/ui_platform.h"
#include "string_utils.h"
#include "ui_section.h"

#include "scene/entity.h"
#include "scene/scene.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr char kRendererName[] = "imgui_impl_vessra";

        // The layout is designed for 1920 x 1080 and scaled to the display.
        constexpr float kReferenceWidth  = 1920.0f;
        constexpr float kReferenceHeight = 1080.0f;
        // The display scale factor in percent; the SDL window reports physical pixels already.
        constexpr uint32_t kDisplayScalePercent = 100;

        // Frame times are held in nanoseconds throughout, as recorded and as plotted. The factors
        // below convert them only for text: 16,600,000 ns times 1.0e-6 is 16.6 ms, and times
        // 1.0e-3 is 16,600 us.
        constexpr float kNanosecondsPerSecond = 1.0e9f;
        constexpr float kNsToMs               = 1.0e-6f;
        constexpr float kNsToUs               = 1.0e-3f;
        constexpr float kGraphHeight          = 40.0f;
        // Dear ImGui formats into buffers of this size for the log filter buttons.
        constexpr size_t kFilterLabelSize = 50;
        // Dear ImGui's sliders refuse float ranges beyond half the float range.
        constexpr float kSliderFloatLimit = 3.402823466e+38f * 0.5f;

        const ImVec4 kWarningTextColor = { 1.0f, 1.0f, 0.0f, 1.0f };
        const ImVec4 kDebugLogColor    = { 0.4f, 0.4f, 1.0f, 1.0f };
        const ImVec4 kWarningLogColor  = { 1.0f, 0.9f, 0.4f, 1.0f };
        const ImVec4 kErrorLogColor    = { 1.0f, 0.4f, 0.4f, 1.0f };
        const ImVec4 kFilterBorderColor = { 1.0f, 1.0f, 1.0f, 1.0f };

        // Main window: size and position on first use, in reference pixels.
        const ImVec2 kMainWindowSize  = { 400.0f, 700.0f };
        const ImVec2 kMainWindowPos   = { 10.0f, 10.0f };
        // Performance and log windows sit below the main window.
        constexpr float  kLowerWindowsTop     = 720.0f;
        // The margin is the top of 720 plus 10 free pixels under the window. At 1920 x 1080 the
        // height is 1080 - 730 = 350, so the window ends at 1070. Change it together with
        // kLowerWindowsTop.
        constexpr float  kLowerWindowsMargin  = 730.0f; // display height minus this is their height
        constexpr float  kPerformanceWidth    = 400.0f;
        constexpr float  kPerformanceLeft     = 10.0f;
        constexpr float  kLogLeft             = 420.0f;
        // Again left edge plus 10: at 1920 wide the log window is 1920 - 430 = 1490 pixels, from
        // 420 to 1910.
        constexpr float  kLogWidthMargin      = 430.0f; // display width minus this is its width

        struct LogFilterButton
        {
            const char* Format;
            LogLevel    Level;
        };
        // The position in this table also indexes m_logFilters and the counts filled by
        // Log::GetMessageCount, so the order must stay Trace to Fatal in all three. A new level
        // needs an entry here and a larger m_logFilters.
        constexpr LogFilterButton kLogFilterButtons[] = {
            { "%d Traces", LogLevel::Trace },     { "%d Debug", LogLevel::Debug },   { "%d Info", LogLevel::Info },
            { "%d Warnings", LogLevel::Warning }, { "%d Errors", LogLevel::Error }, { "%d Fatals", LogLevel::Fatal },
        };

        ImVec2 Scaled(ImVec2 size, float scaleX, float scaleY)
        {
            return ImVec2(size.x * scaleX, size.y * scaleY);
        }

        std::string Utf8(const std::wstring& text)
        {
            return WStringToString(text);
        }
    } // namespace

    // [SECTION] Font texture task and hand-over

    // Shared by the backend and its font task, so that either may end first. The backend waits
    // only for a task that is running; one that has not started yet finds the backend gone and
    // does nothing.
    struct UIBackendInternal::FontBuild
    {
        // The state moves one way: Pending to Built or Failed, then Built to Handed. Nothing leads
        // back, so the texture is built at most once and offered to the render module at most
        // once.
        enum class Phase
        {
            Pending, // not built yet
            Built,   // the texture exists, not handed over yet
            Failed,  // no texture: the UI stays off
            Handed,  // handed over (or the hand-over was refused)
        };

        // Guards Abandoned, Running, State and FontTexture. Environment and Atlas are not used
        // under it: the task has them to itself between BeginTask and EndTask, and holding the
        // lock for the whole build would make each readiness query wait for the worker.
        std::mutex              Mutex;
        std::condition_variable Idle;
        bool                    Abandoned = false; // the backend is gone
        bool                    Running   = false; // the task is using Environment and the atlas
        Phase                   State     = Phase::Pending;
        Texture*                FontTexture = nullptr;
        UIBackendEnvironment*   Environment = nullptr; // valid while not Abandoned
        // The atlas lives in this shared record, not in the context, so the worker can still use
        // it whichever side ends first. ImGui::CreateContext gets its address and therefore does
        // not own it; the last holder of the record frees it.
        ImFontAtlas             Atlas;                  // the context's fonts

        // False when the backend is already gone.
        bool BeginTask()
        {
            // Testing Abandoned and setting Running under one lock leaves no gap: either the task
            // sees that the backend is gone, or Abandon sees the task running and waits for it.
            std::lock_guard<std::mutex> lock(Mutex);
            if (Abandoned)
                return false;
            Running = true;
            return true;
        }

        // Must follow every BeginTask that returned true, on failure as well, with null for no
        // texture. Otherwise Running stays set and Abandon waits forever.
        void EndTask(Texture* texture)
        {
            {
                std::lock_guard<std::mutex> lock(Mutex);
                FontTexture = texture;
                State       = texture ? Phase::Built : Phase::Failed;
                Running     = false;
            }
            // Notifies after the lock is released, so the woken thread does not block on it
            // straight away. The backend may drop its reference at this moment; the one held by
            // the task's closure keeps Idle alive through the call.
            Idle.notify_all();
        }

        void Abandon()
        {
            // The wait gives up the mutex while it sleeps, which lets EndTask get in to clear
            // Running. With a task that has not begun, Running is false and the wait returns at
            // once.
            std::unique_lock<std::mutex> lock(Mutex);
            Abandoned = true;
            Idle.wait(lock, [this] { return !Running; });
        }

        // The texture once built and not yet handed over, else null.
        Texture* TakeBuiltTexture()
        {
            std::lock_guard<std::mutex> lock(Mutex);
            if (State != Phase::Built)
                return nullptr;
            // Marking the texture as handed before returning it means a second call gets null,
            // even if the caller's hand-over is then refused.
            State = Phase::Handed;
            return FontTexture;
        }
    };

    void UIBackendInternal::BuildFontTexture()
    {
        // Read here on the calling thread and captured by value, so the worker never looks at the
        // configuration. Multiplying before dividing keeps the precision: size 13 at 150 percent
        // would give 1950 / 100 = 19, the fraction dropped.
        const uint32_t fontSize = m_environment->GetConfig().FontSize * kDisplayScalePercent / 100;

        // Runs on a worker: it touches only the shared record, never the backend itself.
        m_environment->PostTask([build = m_fontBuild, fontSize] {
            if (!build->BeginTask())
                return;

            // Declared outside the try block so that success and failure both run on to the single
            // EndTask call below.
            Texture* texture = nullptr;
            try
            {
                ImFontConfig config;
                config.SizePixels = static_cast<float>(fontSize);
                build->Atlas.AddFontDefault(&config);

                unsigned char* pixels = nullptr;
                int            width  = 0;
                int            height = 0;
                // Rasterises the atlas on first use. The pixels belong to the atlas and must not
                // be freed here; they hold four bytes for each of width x height texels.
                build->Atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
                texture = build->Environment->CreateFontTexture(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
            }
            catch (int)
            {
                // A critical error of the graphics layer has been reported; without a font the
                // program carries on with no UI.
                texture = nullptr;
            }
            if (texture == nullptr)
                LogError(L"Could not create the font texture for UI");
            build->EndTask(texture);
        });
    }

    // Does more than query: the first call that finds the loop running and the texture built also
    // performs the hand-over, which is why m_ready is mutable. Call it from the main thread.
    // Taking the texture locks the record's mutex, so the atlas data written by the worker is
    // visible here afterwards.
    bool UIBackendInternal::Ready() const
    {
        if (m_context == nullptr)
            return false;
        // Once the hand-over has succeeded, later calls end here without taking the mutex.
        if (m_ready.load())
            return true;

        // The render module exists and is initialised once the frame loop runs.
        if (!m_environment->IsRunning())
            return false;
        // The loop check above has to come first, because taking the texture uses up the one
        // chance to hand it over. Null covers a build still pending, a failed one and a hand-over
        // already refused; the last two keep the UI off for good.
        Texture* fontTexture = m_fontBuild->TakeBuiltTexture();
        if (fontTexture == nullptr)
            return false;

        // Dear ImGui copies this id into its draw commands, so it must be set before the first
        // frame is built. Update guarantees that by calling Ready before NewFrame.
        m_fontBuild->Atlas.SetTexID(static_cast<ImTextureID>(fontTexture));
        if (m_environment->HandOverFontTexture(fontTexture))
            m_ready.store(true);
        return m_ready.load();
    }

    // [SECTION] Construction, frame and messages

    UIBackendInternal::UIBackendInternal(std::unique_ptr<UIBackendEnvironment> environment)
        : m_environment(environment ? std::move(environment) : std::make_unique<UIBackendEnvironment>())
        , m_fontBuild(std::make_shared<FontBuild>())
    {
        // A plain pointer suffices: the destructor calls Abandon before m_environment is
        // destroyed, and a task that starts later returns before using it.
        m_fontBuild->Environment = m_environment.get();

        IMGUI_CHECKVERSION();
        // If this fails no font task is posted and m_context stays null, the value that Ready,
        // MessageHandler and the destructor test before they touch Dear ImGui.
        m_context = ImGui::CreateContext(&m_fontBuild->Atlas);
        if (m_context == nullptr)
        {
            LogError(L"Could not create ImGui context, UI will be disabled.");
            return;
        }
        // Dear ImGui calls act on one global current context. The constructor, destructor, Update
        // and MessageHandler therefore each select this backend's context first.
        ImGui::SetCurrentContext(m_context);
        ImGui::StyleColorsDark();

        ImGuiIO& io = ImGui::GetIO();
        Assert(AssertLevel::Critical, io.BackendPlatformName == nullptr && io.BackendRendererName == nullptr,
               L"Already initialized a platform or rendering back end!");
        m_platform = CreateUIPlatform();

        // Without an ini file Dear ImGui neither loads nor saves window layouts, so in development
        // mode each run starts from the first-use sizes and positions in this file.
        if (m_environment->GetConfig().DevelopmentMode)
            io.IniFilename = nullptr;

        io.BackendRendererName = kRendererName;
        // Promises that the renderer applies the vertex offset of each draw command. Dear ImGui
        // may then put more than 65,536 vertices in one list while keeping 16-bit indices; a
        // renderer that ignored the offset would draw the wrong vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

        // Comes last because the worker may start at once and change the atlas. From here until
        // Ready has taken the texture, the main thread must leave the atlas alone.
        BuildFontTexture();
    }

    UIBackendInternal::~UIBackendInternal()
    {
        // First wait for a font task that is running: it uses the environment.
        m_fontBuild->Abandon();

        if (m_context == nullptr)
            return;
        ImGui::SetCurrentContext(m_context);
        ImGuiIO& io               = ImGui::GetIO();
        io.BackendRendererName    = nullptr;
        io.BackendRendererUserData = nullptr;
        // The platform layer goes first, while its context still exists and is current. Destroying
        // the context leaves the atlas in place, since the font record owns it.
        m_platform.reset();
        ImGui::DestroyContext(m_context);
    }

    // Builds one complete UI frame: platform input, NewFrame, hotkeys, the visible windows,
    // Render. Until Ready succeeds no frame is begun at all, because NewFrame needs a finished
    // font atlas.
    void UIBackendInternal::Update(double deltaTime)
    {
        if (!Ready())
            return;
        ImGui::SetCurrentContext(m_context);

        const ResolutionInfo resolution = m_environment->GetResolutionInfo();
        // Each axis scales by itself: 3840 x 2160 gives 2.0 and 2.0, while 2560 x 1080 gives about
        // 1.33 and 1.0.
        const Scale          scale      = { static_cast<float>(resolution.DisplayWidth) / kReferenceWidth,
                                            static_cast<float>(resolution.DisplayHeight) / kReferenceHeight };

        // Must precede ImGui::NewFrame, which reads the display size, the elapsed time and the
        // input from the IO structure.
        m_platform->NewFrame(resolution.DisplayWidth, resolution.DisplayHeight, deltaTime);
        ImGui::NewFrame();

        if (const InputState* input = m_environment->GetInputState())
        {
            // One bit per key. The 64-bit one matters, as shifting a 32-bit value by 32 or more is
            // undefined. Testing the release rather than the press flips a window once however
            // long the key is held.
            const auto released = [input](KeyboardInputs key) { return (input->KeysReleased & (uint64_t(1) << key)) != 0; };
            if (released(Key_F1))
                m_mainWindowShown = !m_mainWindowShown;
            if (released(Key_F2))
                m_performanceWindowShown = !m_performanceWindowShown;
            if (released(Key_F3))
                m_logWindowShown = !m_logWindowShown;
        }

        // The hotkeys were handled first, so a toggle takes effect in this same frame.
        if (m_mainWindowShown)
            BuildMainWindow(scale);
        if (m_performanceWindowShown)
            BuildPerformanceWindow(scale);
        if (m_logWindowShown)
            BuildLogWindow(scale);

        // Closes the frame and finalises the draw lists. It runs even with all three windows
        // hidden, since each NewFrame needs its matching end.
        ImGui::Render();
    }

    bool UIBackendInternal::MessageHandler(const void* message)
    {
        // Ready is deliberately not required: events that arrive before the font is handed over
        // still reach the platform layer. False here means the UI took no interest in the message.
        if (message == nullptr || m_context == nullptr || !m_platform)
            return false;
        ImGui::SetCurrentContext(m_context);
        return m_platform->ProcessEvent(message);
    }

    std::unique_ptr<UIBackend> CreateUIBackend()
    {
        return std::make_unique<UIBackendInternal>();
    }

    // [SECTION] Main window: General and Scene tabs

    void UIBackendInternal::BuildMainWindow(Scale scale)
    {
        // FirstUseEver applies only while Dear ImGui has no stored layout for the window, so what
        // the user moved or resized is kept and a later change of resolution does not rescale it.
        // At 3840 x 2160 the first size is 800 x 1400.
        ImGui::SetNextWindowSize(Scaled(kMainWindowSize, scale.X, scale.Y), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowPos(Scaled(kMainWindowPos, scale.X, scale.Y), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Main Interface (F1 to toggle)", nullptr, ImGuiWindowFlags_NoCollapse))
        {
            if (ImGui::BeginTabBar("VessraTabs"))
            {
                if (ImGui::BeginTabItem("General"))
                {
                    BuildGeneralTab();
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Scene"))
                {
                    BuildSceneTab();
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        }
        // End is due whatever Begin returned, whereas EndTabBar and EndTabItem are called only
        // after their Begin returned true. Mixing up the two rules unbalances Dear ImGui's stacks.
        ImGui::End();
    }

    void UIBackendInternal::BuildGeneralTab()
    {
        const FrameworkConfig& config = m_environment->GetConfig();
        if ((config.EnableRenderDocCapture || config.EnablePixCapture)
            && ImGui::CollapsingHeader("Capture", ImGuiTreeNodeFlags_DefaultOpen))
        {
            if (config.EnableRenderDocCapture && ImGui::Button("RenderDoc"))
                m_environment->RequestCapture(UICaptureTool::RenderDoc);
            if (config.EnablePixCapture && ImGui::Button("Pix"))
                m_environment->RequestCapture(UICaptureTool::Pix);
        }

        const std::vector<UISection>* sections = m_environment->GetUISections();
        if (sections == nullptr)
            return;
        for (const UISection& section : *sections)
        {
            // Scoped ids keep equal labels in different sections (or twice in one) apart.
            ImGui::PushID(section.SectionName.c_str());
            if (ImGui::CollapsingHeader(section.SectionName.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
            {
                int elementIndex = 0;
                for (const UIElement& element : section.SectionElements)
                {
                    // The index serves as the id, so inserting or reordering elements changes the
                    // ids of those that follow.
                    ImGui::PushID(elementIndex++);
                    DrawElement(element);
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
            ImGui::Spacing();
        }
    }

    void UIBackendInternal::DrawElement(const UIElement& element)
    {
        // Compared as a number because 1 and 3 have no enumerator to name. Both rejections return
        // before SameLine and BeginDisabled, so a skipped element neither shifts the layout nor
        // leaves a disabled block open.
        const int32_t type = static_cast<int32_t>(element.Type);
        if (type == 1 || type == 3)
        {
            LogError(L"Not yet implemented! Add support to ImGuiBackendCommon::BuildGeneralTab()");
            return;
        }
        if (type < 0 || type > static_cast<int32_t>(UIElementType::Separator))
        {
            LogError(L"Unsupported UIElement type encountered. It will not be displayed. Please file an git issue to add support for missing element type");
            return;
        }

        if (element.SameLine)
            ImGui::SameLine();
        // A null condition means enabled. The pointer is read anew on each draw, so it must stay
        // valid for as long as the element is registered.
        const bool disabled = element.EnableCondition != nullptr && !*element.EnableCondition;
        ImGui::BeginDisabled(disabled);

        const char* label = element.Label.c_str();
        switch (element.Type)
        {
        case UIElementType::Text:
            // Labels are shown as they stand, never used as a format.
            ImGui::TextUnformatted(label);
            break;
        case UIElementType::CheckBox:
        {
            // Data must point to a bool here. Dear ImGui writes the new value through it, so the
            // old one is copied beforehand; the callback may use that copy only during the call,
            // as it is a local. Combo and Slider follow the same pattern with int32 and float.
            bool* value    = static_cast<bool*>(element.Data);
            bool  previous = *value;
            if (ImGui::Checkbox(label, value) && element.Callback)
                element.Callback(&previous);
            break;
        }
        case UIElementType::Combo:
        {
            // The bound value is an index into Options. The array below only borrows the strings'
            // characters, which is enough because it is used within this call.
            int32_t*                 value    = static_cast<int32_t*>(element.Data);
            int32_t                  previous = *value;
            std::vector<const char*> options;
            options.reserve(element.Options.size());
            for (const std::string& option : element.Options)
                options.push_back(option.c_str());
            if (ImGui::Combo(label, value, options.data(), static_cast<int>(options.size())) && element.Callback)
                element.Callback(&previous);
            break;
        }
        case UIElementType::Slider:
            // IntSlider decides three things together: the type behind Data, the union member read
            // from Min and Max, and the kind of conversion Format must contain. Unlike Label,
            // Format really is used as a printf format, so "%.1f" suits a float slider and "%d" an
            // integer one.
            if (element.IntSlider)
            {
                int32_t*    value    = static_cast<int32_t*>(element.Data);
                int32_t     previous = *value;
                const char* format   = element.Format.empty() ? "%d" : element.Format.c_str();
                if (ImGui::SliderInt(label, value, element.Min.Int, element.Max.Int, format) && element.Callback)
                    element.Callback(&previous);
            }
            else
            {
                float*      value    = static_cast<float*>(element.Data);
                float       previous = *value;
                const char* format   = element.Format.empty() ? "%.3f" : element.Format.c_str();
                // A slider made without a maximum holds the largest float, a range Dear ImGui
                // refuses (it aborts); the widest range it accepts stands in for it.
                const float minimum = std::clamp(element.Min.Float, -kSliderFloatLimit, kSliderFloatLimit);
                // For example, the default maximum FLT_MAX, about 3.4e38, becomes about 1.7e38;
                // ordinary limits such as 0 and 1 pass unchanged.
                const float maximum = std::clamp(element.Max.Float, -kSliderFloatLimit, kSliderFloatLimit);
                if (ImGui::SliderFloat(label, value, minimum, maximum, format) && element.Callback)
                    element.Callback(&previous);
            }
            break;
        case UIElementType::Separator:
            ImGui::Separator();
            break;
        }

        ImGui::EndDisabled();
    }

    void UIBackendInternal::BuildSceneTab()
    {
        if (!ImGui::CollapsingHeader("Scene", ImGuiTreeNodeFlags_DefaultOpen))
            return;
        const Scene* scene = m_environment->GetScene();
        if (scene == nullptr)
            return;
        for (const Entity* entity : scene->GetEntities())
        {
            if (entity)
                DrawEntity(*entity);
        }
    }

    // Draws the entity and, by recursion, its descendants. One without children is a plain line,
    // dimmed when inactive; one with children is a tree node, open at first, whose children are
    // visited only while it is open.
    void UIBackendInternal::DrawEntity(const Entity& entity)
    {
        // Names come from scene files: shown as they stand, never used as a format.
        const std::string name = Utf8(entity.GetName());
        if (entity.GetChildren().empty())
        {
            ImGui::BeginDisabled(!entity.IsActive());
            ImGui::TextUnformatted(name.c_str());
            ImGui::EndDisabled();
            return;
        }

        ImGui::SetNextItemOpen(true, ImGuiCond_FirstUseEver);
        if (ImGui::TreeNodeEx(name.c_str(), ImGuiTreeNodeFlags_None, "%s", name.c_str()))
        {
            for (const std::unique_ptr<Entity>& child : entity.GetChildren())
            {
                if (child)
                    DrawEntity(*child);
            }
            // Only an opened node pushes onto the tree stack, so the pop belongs inside the
            // branch.
            ImGui::TreePop();
        }
    }

    // [SECTION] Performance window

    float UIBackendInternal::GraphScaleMaximum(float largestFrameTime)
    {
        // Frame-time steps, shortest first (the order of the frame-rate table).
        constexpr size_t kLast = kGraphFrameRates.size() - 1;
        // Finds the first step longer than the largest time, then returns the step after it to
        // leave headroom. For 10 ms, the 90 fps step (11.1 ms) is the first that is longer, so the
        // graph tops out at the 60 fps step, 16.7 ms. The std::min keeps the last step from
        // reading past the table.
        for (size_t k = 0; k < kGraphFrameRates.size(); ++k)
        {
            if (kNanosecondsPerSecond / kGraphFrameRates[k] > largestFrameTime)
                return kNanosecondsPerSecond / kGraphFrameRates[std::min(k + 1, kLast)];
        }
        return kNanosecondsPerSecond / kGraphFrameRates[0];
    }

    int32_t UIBackendInternal::FramesPerSecond(float frameTime)
    {
        // A zero time comes from a counter coarser than a nanosecond.
        if (!(frameTime > 0.0f))
            return 0;
        const double fps = static_cast<double>(kNanosecondsPerSecond) / frameTime;
        // The fraction is dropped, so 16,666,667 ns gives 59, not 60. Times under about half a
        // nanosecond would exceed the int32 range, where the cast is undefined; they are capped
        // instead.
        return fps >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(fps);
    }

    void UIBackendInternal::UpdateFrameTimeHistory(const TimingList* timings, std::array<float, kFrameTimeHistoryLength>& history,
                                                   float& largest, bool& updated)
    {
        // The first entry is taken as the whole frame and counts only when at least one more
        // follows it. Otherwise history and largest keep their values, and updated tells the
        // caller that the newest entry is an old one.
        updated = timings != nullptr && timings->size() >= 2;
        if (!updated)
            return;
        const TimingInfo& frame = timings->front();
        // Moves the oldest time to the end, where the next line overwrites it. Index 0 is thus
        // always the oldest and back() the newest, the order in which PlotLines draws from left to
        // right.
        std::rotate(history.begin(), history.begin() + 1, history.end());
        history.back() = static_cast<float>(frame.EndTime - frame.StartTime);
        // Only ever grows, so the graph's scale does not shrink again after one slow frame.
        largest        = std::max(largest, history.back());
    }

    void UIBackendInternal::BuildPerformanceWindow(Scale scale)
    {
        const TimingList* cpuTimings = m_environment->GetCPUTimings();
        const TimingList* gpuTimings = m_environment->GetGPUTimings();

        bool cpuUpdated = false;
        bool gpuUpdated = false;
        // Recorded before Begin, so a window that is clipped still collects times. While it is
        // hidden with F2 this method is not called and the history stands still.
        UpdateFrameTimeHistory(cpuTimings, m_cpuFrameTimes, m_largestCPUFrameTime, cpuUpdated);
        UpdateFrameTimeHistory(gpuTimings, m_gpuFrameTimes, m_largestGPUFrameTime, gpuUpdated);

        const int32_t cpuFPS = cpuUpdated ? FramesPerSecond(m_cpuFrameTimes.back()) : 0;
        const int32_t gpuFPS = gpuUpdated ? FramesPerSecond(m_gpuFrameTimes.back()) : 0;
        // The slower side limits the rate: 100 on the CPU and 60 on the GPU shows 60. A side
        // without fresh timings counts as 0, and so then does the result.
        const int32_t fps    = std::min(cpuFPS, gpuFPS);
        const float   frameMilliseconds = m_cpuFrameTimes.back() * kNsToMs;

        const ResolutionInfo resolution = m_environment->GetResolutionInfo();
        ImGui::SetNextWindowSize(ImVec2(kPerformanceWidth * scale.X,
                                        static_cast<float>(resolution.DisplayHeight) - kLowerWindowsMargin * scale.Y),
                                 ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowPos(ImVec2(kPerformanceLeft * scale.X, kLowerWindowsTop * scale.Y), ImGuiCond_FirstUseEver);
        if (!ImGui::Begin("Performance (F2 to toggle)", nullptr, ImGuiWindowFlags_NoCollapse))
        {
            ImGui::End();
            return;
        }

        if (m_environment->UpscalerEnabled())
        {
            ImGui::Text("Render Res  : %ix%i", resolution.RenderWidth, resolution.RenderHeight);
            ImGui::Text("Display Res : %ix%i", resolution.DisplayWidth, resolution.DisplayHeight);
        }
        else
        {
            ImGui::Text("Resolution  : %ix%i", resolution.DisplayWidth, resolution.DisplayHeight);
        }
        const UISystemDescription system = m_environment->GetSystemDescription();
        // The converted string is a temporary that lives until the end of the statement, long
        // enough for Dear ImGui to format it.
        ImGui::Text("API         : %s", Utf8(system.API).c_str());
        ImGui::Text("GPU         : %s", Utf8(system.GPU).c_str());
        ImGui::Text("Driver      : %s", Utf8(system.Driver).c_str());
        ImGui::Text("CPU         : %s", Utf8(system.CPU).c_str());
        ImGui::Text("FPS         : %d (%.2f ms)", fps, frameMilliseconds);

        if (ImGui::CollapsingHeader("Timing Information", ImGuiTreeNodeFlags_DefaultOpen))
        {
            if (ImGui::Button(m_showMilliseconds ? "ms to us" : "us to ms"))
                m_showMilliseconds = !m_showMilliseconds;
            ImGui::SameLine();
            if (ImGui::Button(m_showGPUTimings ? "gpu to cpu time" : "cpu to gpu time"))
                m_showGPUTimings = !m_showGPUTimings;
            ImGui::Spacing();

            const FrameworkConfig& config = m_environment->GetConfig();
            if (config.CpuValidationLayerEnabled || config.GpuValidationLayerEnabled)
                ImGui::TextColored(kWarningTextColor, "WARNING: Validation layer(s) enabled, perf numbers inaccurate");

            // Chosen after the buttons above, so a click already changes the numbers of this
            // frame. The graph is unaffected by the unit, as it plots the nanoseconds directly.
            const float       unitScale = m_showMilliseconds ? kNsToMs : kNsToUs;
            const char*       unit      = m_showMilliseconds ? "ms" : "us";
            const auto&       history   = m_showGPUTimings ? m_gpuFrameTimes : m_cpuFrameTimes;
            const float       largest   = m_showGPUTimings ? m_largestGPUFrameTime : m_largestCPUFrameTime;
            const TimingList* timings   = m_showGPUTimings ? gpuTimings : cpuTimings;
            // Text after ## is not displayed and only identifies the widget. The width of 0 leaves
            // the choice to Dear ImGui.
            ImGui::PlotLines("##FrameTimes", history.data(), static_cast<int>(history.size()), 0,
                             m_showGPUTimings ? "GPU frame time (us)" : "CPU frame time (us)", 0.0f, GraphScaleMaximum(largest),
                             ImVec2(0.0f, kGraphHeight));
            if (timings != nullptr)
            {
                for (const TimingInfo& timing : *timings)
                {
                    const float       value = static_cast<float>(timing.EndTime - timing.StartTime) * unitScale;
                    const std::string label = Utf8(timing.Label);
                    // GPU labels are padded and also cut to 24 bytes, while CPU labels are padded
                    // to 18 but never cut, so a longer one pushes its value to the right.
                    if (m_showGPUTimings)
                        ImGui::Text("%-24.24s: %7.2f %s", label.c_str(), value, unit);
                    else
                        ImGui::Text("%-18s: %7.2f %s", label.c_str(), value, unit);
                }
            }
        }
        ImGui::End();
    }

    // [SECTION] Log window

    void UIBackendInternal::BuildLogWindow(Scale scale)
    {
        const ResolutionInfo resolution = m_environment->GetResolutionInfo();
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(resolution.DisplayWidth) - kLogWidthMargin * scale.X,
                                        static_cast<float>(resolution.DisplayHeight) - kLowerWindowsMargin * scale.Y),
                                 ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowPos(ImVec2(kLogLeft * scale.X, kLowerWindowsTop * scale.Y), ImGuiCond_FirstUseEver);
        if (!ImGui::Begin("Output (F3 to toggle)", nullptr, ImGuiWindowFlags_NoCollapse))
        {
            ImGui::End();
            return;
        }

        uint32_t counts[kLogLevelCount] = {};
        Log::GetMessageCount(counts);

        const float borderSize = std::min(std::trunc(2.0f * scale.X), 1.0f);
        for (size_t i = 0; i < std::size(kLogFilterButtons); ++i)
        {
            char label[kFilterLabelSize];
            std::snprintf(label, sizeof(label), kLogFilterButtons[i].Format, static_cast<int>(counts[i]));
            // Copied before the button is drawn, because a click flips m_logFilters[i] in between.
            // Testing the member again for the pops would then leave the style stacks unbalanced.
            const bool filterOn = m_logFilters[i];
            if (filterOn)
            {
                ImGui::PushStyleColor(ImGuiCol_Border, kFilterBorderColor);
                ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, borderSize);
            }
            if (ImGui::Button(label))
                m_logFilters[i] = !m_logFilters[i];
            if (filterOn)
            {
                ImGui::PopStyleVar();
                ImGui::PopStyleColor();
            }
            // Follows each filter button, the last one included, so that Reset Filters ends up on
            // the same row.
            ImGui::SameLine();
        }
        if (ImGui::Button("Reset Filters"))
            m_logFilters.fill(true);

        ImGui::Separator();
        // Passed as a negative height below, which tells Dear ImGui to fill the window except for
        // this much space at the bottom.
        const float footer = ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing() * 0.5f;
        if (ImGui::BeginChild("ScrollingRegion", ImVec2(0.0f, -footer), false, ImGuiWindowFlags_HorizontalScrollbar))
        {
            uint32_t mask = 0;
            for (size_t i = 0; i < std::size(kLogFilterButtons); ++i)
            {
                // Each level is used as a bit, so the enabled filters combine into one mask for
                // GetMessages; with every filter off the mask is 0.
                if (m_logFilters[i])
                    mask |= static_cast<uint32_t>(kLogFilterButtons[i].Level);
            }
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, mask);
            for (const auto& [level, text] : messages)
            {
                const std::string line  = Utf8(text);
                // Null stands for the normal text colour, which Trace and Info keep. The push and
                // the pop test the same pointer, so they stay paired.
                const ImVec4*     color = nullptr;
                if (level == LogLevel::Debug)
                    color = &kDebugLogColor;
                else if (level == LogLevel::Warning)
                    color = &kWarningLogColor;
                else if (level == LogLevel::Error || level == LogLevel::Fatal)
                    color = &kErrorLogColor;

                if (color)
                    ImGui::PushStyleColor(ImGuiCol_Text, *color);
                ImGui::TextUnformatted(line.c_str());
                if (color)
                    ImGui::PopStyleColor();

                // Follows new messages only if the view is already at the bottom; a user who has
                // scrolled up to read is left there. The argument 1.0 aligns the line just drawn
                // with the lower edge.
                if (m_logAutoScroll && ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
                    ImGui::SetScrollHereY(1.0f);
            }
        }
        // Like End, EndChild is due even when BeginChild returned false; in that case no messages
        // are fetched.
        ImGui::EndChild();
        ImGui::End();
    }

} // namespace vessra
