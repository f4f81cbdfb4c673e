#pragma once

#include "benchmark_stats.h"
#include "execution_callback.h"
#include "frame_clock.h"
#include "framework_config.h"
#include "profiler.h"
#include "render_module.h"
#include "resolution_info.h"
#include "ui_manager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vessra
{
    class CommandList;
    class Device;
    class DynamicBufferPool;
    class DynamicResourcePool;
    class ShadowMapResourcePool;
    class ResourceViewAllocator;
    class RasterViewAllocator;
    class SwapChain;
    class UploadHeap;
    class ToneMappingRenderModule;
    class FrameworkImpl;
    class ComponentMgr;
    class ComponentMgrRegistry;
    class ContentManager;
    class RenderDocCapture;
    class Scene;
    class SceneEnvironment;
    class ResourceResizedListener;
    class Texture;
    class InputManager;
    class TaskManager;
    struct FrameworkInitParamsInternal;

    // The launch record the program's entry point builds.
    struct FrameworkInitParams
    {
        std::wstring                 Name;    // window title and report name
        std::wstring                 CmdLine; // the whole command line, Windows quoting rules
        FrameworkInitParamsInternal* InstanceParams = nullptr; // platform parameters (may be null)
    };

    // The one application object of a program. Each sample derives its Sample class from it and
    // overrides the sample hooks.
    class Framework
    {
    public:
        explicit Framework(const FrameworkInitParams* initParams);
        virtual ~Framework();

        Framework(const Framework&) = delete;
        Framework& operator=(const Framework&) = delete;

        virtual int32_t Init();
        virtual int32_t PreRun();
        virtual int32_t PostRun();
        virtual int32_t Shutdown();

        // Sample hooks; the defaults do nothing.
        virtual void    ParseSampleConfig() {}
        virtual void    ParseSampleCmdLine(const wchar_t* /*cmdLine*/) {}
        virtual void    RegisterSampleModules() {}
        virtual int32_t DoSampleInit() { return 0; }
        virtual void    DoSampleUpdates(double /*deltaTime*/) {}
        virtual void    DoSampleResize(const ResolutionInfo& /*resInfo*/) {}
        virtual void    DoSampleShutdown() {}

        // Configuration (configuration files and command line).
        void ParseConfigFile(const wchar_t* configFilePath);
        void ParseConfigData(const json& configData);
        // Applies the object member of a sample's configuration file; an unreadable file or a
        // missing member is critical.
        void ParseSampleConfigFile(const wchar_t* path, const char* member);
        void ParseCmdLine(const wchar_t* cmdLine);

        // One frame; called only by the platform loop.
        void RunFrame();

        bool     IsRunning() const { return m_running.load(); }
        uint32_t MainThreadID() const { return m_mainThreadID; }

        // Render targets, resolution and resize (framework_render_resources.cpp).
        const ResolutionInfo& GetResolutionInfo() const { return m_resolutionInfo; }
        UpscaleState          GetUpscaleState() const;
        void                  SetUpscaleState(UpscaleState state);
        // The size modules draw at now: the render size before the upscaler ran, else the display size.
        void GetUpscaledRenderInfo(uint32_t& width, uint32_t& height, float& renderToDisplayRatioX,
                                   float& renderToDisplayRatioY) const;
        // The shared target of that name or alias; null when none exists.
        Texture* GetRenderTexture(const wchar_t* name);
        Texture* GetColorTargetForCallback(const wchar_t* callbackName);
        void     AddResourceResizedListener(ResourceResizedListener* listener);
        void     RemoveResourceResizedListener(ResourceResizedListener* listener);
        // Propagates the current resolution to the pool's targets, the listeners, the modules and the sample.
        void     ResizeEvent();
        // The swap chain was rebuilt at this size (the surface decides it): the resolution
        // follows it, then ResizeEvent runs.
        void     FollowDisplaySize(uint32_t displayWidth, uint32_t displayHeight);
        void     EnableUpscaling(bool enabled, ResolutionUpdateFunc updateFunc = nullptr);
        // The resolution for a display size: through the update function while upscaling.
        ResolutionInfo ComputeResolution(uint32_t displayWidth, uint32_t displayHeight) const;
        bool                  UpscalerEnabled() const { return m_upscalingEnabled; }
        const ResolutionUpdateFunc& GetResolutionUpdateFunc() const { return m_resolutionUpdateFunc; }

        // The shadow-map atlases the lights rent cells of; null until created.
        ShadowMapResourcePool* GetShadowMapResourcePool() const { return m_shadowMapResourcePool.get(); }

        const std::wstring& GetName() const { return m_name; }

        // The UI's capture buttons: the next frame is captured (state 0 -> 1; BeginFrame starts it).
        void RequestRenderDocCapture() { m_renderDocCaptureState = 1; }
        void RequestPixCapture() { m_pixCaptureState = 1; }

        // Render modules and component managers (framework_modules.cpp).
        // The created module of that name (exact, case-sensitive); a critical error when none.
        RenderModule* GetRenderModule(const char* name);
        // Inserts callback before or after the first callback named insertionName; an unknown
        // name logs a warning and drops it.
        void RegisterExecutionCallback(std::wstring insertionName, bool before, ExecutionCallback callback);
        template<typename T>
        void RegisterComponentManager()
        {
            RegisterComponentManager(std::unique_ptr<ComponentMgr>(std::make_unique<T>()));
        }
        void RegisterComponentManager(std::unique_ptr<ComponentMgr> manager);

    protected:
        void BeginFrame();
        void EndFrame();

        // The platform loop's running flag, taken on the calling thread as the main thread: for
        // drivers of the frame loop other than the platform's own (tests).
        void SetRunningOnThisThread(bool running);

        // Init: factories and component managers, then the sample's (ends with RegisterSampleModules).
        void RegisterFrameworkModules();
        // Init "Creating RenderModules": one module and one default callback per configured
        // entry. -1 (after a critical error) when a name has no factory.
        int32_t CreateRenderModules();
        // Init "Initializing RenderModules": RenderModule::Init in configuration order.
        void InitRenderModules();
        // RunFrame "ComponentUpdates" and "RM Executes".
        void UpdateComponentManagers(double deltaTime);
        void ExecuteRenderModules(double deltaTime, CommandList* cmdList);
        // Shutdown: delete the modules in list order, then shut down and delete the managers.
        void DestroyRenderModules();
        void ShutdownComponentManagers();

        // Benchmark (framework_benchmark.cpp).
        // BeginFrame step 3, after Profiler::BeginCPUFrame; contentLoaded: no content or texture
        // load pending.
        void UpdateBenchmarkStatistics(bool contentLoaded);
        // Shutdown: writes the report when the benchmark timed frames, else logs why not.
        void WriteBenchmarkReport(const std::wstring& gpuName, const std::wstring& driverVersion,
                                  const std::wstring& apiName);
        // PostRun: the screenshot's full path (its folder created); stored in ScreenshotPath while
        // benchmarking.
        std::wstring BuildScreenshotPath(const std::wstring& gpuName);

        // Init: every configured render target; -1 when one cannot be created.
        int32_t CreateRenderResources();

    private:
        // Stops the task workers, then the logger; safe to call more than once.
        void StopThreads();
        // Without a window: input and the sample only, no graphics.
        int32_t InitHeadless();
        void    RunHeadlessFrame();

        friend FrameworkConfig* GetConfig();
        friend TaskManager*     GetTaskManager();
        friend InputManager*    GetInputManager();
        friend Profiler*        GetProfiler();
        friend UIManager*       GetUIManager();
        friend Scene*           GetScene();
        friend Device*                GetDevice();
        friend SwapChain*             GetSwapChain();
        friend UploadHeap*            GetUploadHeap();
        friend ResourceViewAllocator* GetResourceViewAllocator();
        friend RasterViewAllocator*   GetRasterViewAllocator();
        friend DynamicBufferPool*     GetDynamicBufferPool();
        friend DynamicResourcePool*   GetDynamicResourcePool();
        friend class ToneMappingRenderModule;
        friend class FrameworkInternal;
        friend int32_t RunFramework(Framework* framework);

        std::unique_ptr<FrameworkImpl> m_impl;
        uint32_t                       m_mainThreadID = 0;
        std::unique_ptr<RenderDocCapture> m_renderDoc; // null unless the capture library loaded
        FrameworkConfig                m_config;
        std::wstring                   m_name;
        std::wstring                   m_configFilePath = L"configs/vessraconfig.json";
        std::wstring                   m_cmdLine;
        std::wstring                   m_cpuName        = L"Not Set";
        ResolutionInfo                 m_resolutionInfo;
        ResolutionInfo                 m_benchmarkResolutionInfo;
        UpscaleState                   m_upscaleState   = UpscaleState::None;
        ResolutionUpdateFunc           m_resolutionUpdateFunc;
        bool                           m_upscalingEnabled = false;
        // Declared before every service that can be a listener, so the set outlives them all.
        // Recursive: a listener may add or remove listeners (itself included) while it is told.
        std::recursive_mutex                  m_resizeListenerMutex;
        std::vector<ResourceResizedListener*> m_resizeListeners; // not owned; registration order
        size_t                                m_nextListenerToTell = 0; // while ResizeEvent tells them
        std::atomic_bool               m_running        = false;
        // Capture requests: 0 idle, 1 requested (UI button), 2 capturing this frame.
        int32_t                        m_renderDocCaptureState = 0;
        int32_t                        m_pixCaptureState       = 0;

        std::unique_ptr<TaskManager>   m_taskManager;

    protected:
        // Graphics services (framework/render). Declared before everything that holds GPU
        // objects, so they are destroyed after it, the device last.
        std::unique_ptr<Device>                m_device;
        std::unique_ptr<ResourceViewAllocator> m_resourceViewAllocator;
        std::unique_ptr<RasterViewAllocator>   m_rasterViewAllocator;
        std::unique_ptr<DynamicResourcePool>   m_dynamicResourcePool;
        std::unique_ptr<ShadowMapResourcePool> m_shadowMapResourcePool;
        std::unique_ptr<SwapChain>             m_swapChain;
        std::unique_ptr<UploadHeap>            m_uploadHeap;
        std::unique_ptr<DynamicBufferPool>     m_dynamicBufferPool;

    private:
        CommandList*                   m_frameCommandList = nullptr; // this frame's graphics list
        FrameClock                     m_frameClock;
        double                         m_deltaTime      = 0.0;
        uint64_t                       m_frameIndex     = UINT64_MAX;
        std::unique_ptr<Profiler>      m_profiler;
        BenchmarkStatList              m_cpuBenchmarkStats;
        BenchmarkStatList              m_gpuBenchmarkStats;
        int64_t                        m_benchmarkFrameCounter = INT64_MIN;
        int64_t                        m_benchmarkStartTime    = 0; // steady-clock nanoseconds

        std::unique_ptr<InputManager>  m_inputManager;
        std::unique_ptr<UIManager>     m_uiManager;
        std::unique_ptr<Scene>          m_scene;
        std::unique_ptr<ContentManager> m_contentManager;
        std::unique_ptr<SceneEnvironment> m_sceneEnvironment; // routes the scene's loads to the content manager
        std::chrono::steady_clock::time_point m_contentLoadStart;
        bool                           m_contentLoadReported = false;

        ToneMappingRenderModule*                   m_toneMappingRenderModule = nullptr; // not owned
        std::vector<std::unique_ptr<RenderModule>> m_renderModules;      // configuration order
        ExecutionCallbackList                      m_executionCallbacks; // a frame's execution order
        std::unique_ptr<ComponentMgrRegistry>      m_componentManagers; // by type name: the update order
    };

    // Runs the whole program; its result is the process exit code.
    int32_t RunFramework(Framework* framework);

    // The single instance (null before the first construction); no check.
    Framework* GetFramework();

    // The calling thread's id as Framework::MainThreadID stores it.
    uint32_t CurrentThreadID();
    // True on the thread that ran Init.
    bool IsMainThread();
    // True on that thread while the frame loop runs: where name searches earn a "Performance
    // Warning:".
    bool IsMainThreadWhileRunning();
    // Logs message as an error there and nowhere else: name searches meant for start-up.
    void CheckMainThreadPerformance(const wchar_t* message);

    // Each ends the program with a critical error when no framework exists.
    FrameworkConfig* GetConfig();
    TaskManager*     GetTaskManager();
    InputManager*    GetInputManager();
    Profiler*        GetProfiler();
    UIManager*       GetUIManager();
    Scene*           GetScene();

    // Graphics services; null while not created (no window: no swap chain).
    Device*                GetDevice();
    SwapChain*             GetSwapChain();
    UploadHeap*            GetUploadHeap();
    ResourceViewAllocator* GetResourceViewAllocator();
    RasterViewAllocator*   GetRasterViewAllocator();
    DynamicBufferPool*     GetDynamicBufferPool();
    DynamicResourcePool*   GetDynamicResourcePool();

} // namespace vessra
