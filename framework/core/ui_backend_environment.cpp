/*
 * Answers the UI backend's questions from the framework object and its services. Most getters look
 * the framework up anew on each call and fall back to a default, null or false when it or the
 * service is absent, so the backend can ask at any stage. The font texture takes two steps:
 * CreateFontTexture builds and uploads it on a worker, then HandOverFontTexture passes it to the
 * render module on the main thread.
 */
#include "ui_backend_environment.h"

#include "assert.h"
#include "cpu_info.h"
#include "framework.h"
#include "input_manager.h"
#include "task_manager.h"
#include "ui_font_receiver.h"

#include "content/texture_data_blocks.h"
#include "render/barrier.h"
#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/texture.h"
#include "scene/scene_environment.h"


namespace vessra
{
    namespace
    {
        constexpr char     kUIRenderModuleName[] = "UIRenderModule";
        constexpr uint32_t kFontTexelBytes       = 4; // RGBA8

        // Callers receive a reference, so the fallback has to outlive the call; the local static
        // is built on first use and then shared.
        const FrameworkConfig& DefaultConfig()
        {
            static const FrameworkConfig s_config;
            return s_config;
        }
    } // namespace

    // Defined here and not in the header, where Texture is only forward declared: the unique_ptr
    // member needs the complete type to delete it.
    UIBackendEnvironment::UIBackendEnvironment() = default;
    UIBackendEnvironment::~UIBackendEnvironment() = default;

    const FrameworkConfig& UIBackendEnvironment::GetConfig() const
    {
        // The qualifier is needed because the member function of the same name hides the free one
        // and would call itself.
        return GetFramework() ? *vessra::GetConfig() : DefaultConfig();
    }

    bool UIBackendEnvironment::IsRunning() const
    {
        const Framework* framework = GetFramework();
        return framework != nullptr && framework->IsRunning();
    }

    ResolutionInfo UIBackendEnvironment::GetResolutionInfo() const
    {
        const Framework* framework = GetFramework();
        return framework ? framework->GetResolutionInfo() : ResolutionInfo();
    }

    bool UIBackendEnvironment::UpscalerEnabled() const
    {
        const Framework* framework = GetFramework();
        return framework != nullptr && framework->UpscalerEnabled();
    }

    const InputState* UIBackendEnvironment::GetInputState() const
    {
        if (!GetFramework())
            return nullptr;
        const InputManager* inputManager = GetInputManager();
        // Index 0 selects this frame's state. The result points to the input manager's own data,
        // so it must not be kept beyond that manager's life.
        return inputManager ? &inputManager->GetInputState(0) : nullptr;
    }

    const TimingList* UIBackendEnvironment::GetCPUTimings() const
    {
        const Profiler* profiler = GetFramework() ? GetProfiler() : nullptr;
        return profiler ? &profiler->GetCPUTimings() : nullptr;
    }

    const TimingList* UIBackendEnvironment::GetGPUTimings() const
    {
        const Profiler* profiler = GetFramework() ? GetProfiler() : nullptr;
        return profiler ? &profiler->GetGPUTimings() : nullptr;
    }

    UISystemDescription UIBackendEnvironment::GetSystemDescription() const
    {
        // The processor does not change while the program runs, and reading it is not free.
        static const std::wstring s_cpuName = [] {
            std::wstring name;
            GetCPUDescription(name);
            return name;
        }();

        UISystemDescription description;
        description.CPU = s_cpuName;
        // Without a device the API, GPU and driver names stay empty, while the CPU name is still
        // filled in.
        if (const Device* device = GetFramework() ? GetDevice() : nullptr)
        {
            description.API    = device->GetGraphicsAPI();
            description.GPU    = device->GetDeviceName();
            description.Driver = device->GetDriverVersion();
        }
        return description;
    }

    Scene* UIBackendEnvironment::GetScene() const
    {
        return GetSceneEnvironment().GetScene();
    }

    const std::vector<UISection>* UIBackendEnvironment::GetUISections() const
    {
        const UIManager* manager = GetFramework() ? GetUIManager() : nullptr;
        return manager ? &manager->GetSections() : nullptr;
    }

    void UIBackendEnvironment::RequestCapture(UICaptureTool tool)
    {
        if (Framework* framework = GetFramework())
        {
            // Any value other than RenderDoc ends up as a Pix capture, so a new tool needs its own
            // branch here.
            if (tool == UICaptureTool::RenderDoc)
                framework->RequestRenderDocCapture();
            else
                framework->RequestPixCapture();
        }
    }

    void UIBackendEnvironment::PostTask(std::function<void()> work)
    {
        // Tasks take a void pointer argument; the wrapper ignores it, since the work carries its
        // state in its own captures.
        Task task([work = std::move(work)](void*) { work(); }, nullptr);
        GetTaskManager()->AddTask(task);
    }

    Texture* UIBackendEnvironment::CreateFontTexture(const uint8_t* pixels, uint32_t width, uint32_t height)
    {
        Device* device = GetFramework() ? GetDevice() : nullptr;
        if (device == nullptr || pixels == nullptr || width == 0 || height == 0)
            return nullptr;

        const TextureDesc desc = TextureDesc::Tex2D(L"UIFontTexture", ResourceFormat::RGBA8_UNORM, width, height, 1, 1,
                                                    ResourceFlags::None);
        // The framework's resource pool keeps it when there is one; else this environment does.
        DynamicResourcePool*     pool = GetDynamicResourcePool();
        // Stays null when the pool creates the texture. Otherwise it frees the texture on the
        // early return below, and the member takes it over only after the upload has succeeded in
        // getting that far.
        std::unique_ptr<Texture> owned;
        Texture*                 texture = nullptr;
        if (pool != nullptr)
        {
            texture = pool->CreateTexture(&desc, ResourceState::CopyDest);
        }
        else
        {
            owned   = Texture::CreateTexture(&desc, ResourceState::CopyDest);
            texture = owned.get();
        }
        if (texture == nullptr || texture->GetResource() == nullptr)
            return nullptr;

        // Widening width first makes the whole product size_t instead of 32-bit arithmetic. A 512
        // by 64 font image gives 512 * 64 * 4 = 131072 bytes, which pixels must provide.
        MemTextureDataBlock data(pixels, static_cast<size_t>(width) * height * kFontTexelBytes);
        texture->CopyData(&data);
        // The texture was created as a copy destination for the upload, so the transition has to
        // follow the copy and precede any shader read.
        const Barrier toShaderResource =
            Barrier::Transition(texture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
        device->ExecuteResourceTransitionImmediate(1, &toShaderResource);

        // Moving the unique_ptr transfers ownership without moving the texture, so the raw pointer
        // returned next stays valid.
        if (owned)
            m_fontTexture = std::move(owned);
        return texture;
    }

    bool UIBackendEnvironment::HandOverFontTexture(Texture* fontTexture)
    {
        Framework* framework = GetFramework();
        if (framework == nullptr || fontTexture == nullptr)
            return false;

        // A missing module ends the program (GetRenderModule's critical error): every
        // configuration gets it appended.
        auto* receiver = dynamic_cast<UIFontReceiver*>(framework->GetRenderModule(kUIRenderModuleName));
        // The cast gives null when the module exists but is not a font receiver. CriticalError
        // must not return, as receiver is dereferenced right after.
        if (receiver == nullptr)
            CriticalError(L"The render module \"UIRenderModule\" cannot take the UI's font texture.");
        // A refusal keeps the UI off: the backend must not build frames nobody draws.
        return receiver->SetFontResourceTexture(fontTexture);
    }

} // namespace vessra
