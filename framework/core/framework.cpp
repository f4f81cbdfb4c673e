/*
 * Creates the services, runs the frame loop's work and takes everything down again. The
 * constructor starts the log and the worker threads; RunFramework then reads the configuration and
 * goes through Init, PreRun, the platform's loop, PostRun and Shutdown in that order. A frame with
 * a device runs between BeginFrame and EndFrame, which share the command list, time step and frame
 * index through members; without a device a shorter path updates the sample and input. The free
 * functions at the end reach the services through one global instance pointer.
 */
#include "framework.h"

#include "assert.h"
#include "content/content_manager.h"
#include "content/content_scene_environment.h"
#include "input_manager.h"
#include "log.h"
#include "platform/framework_internal.h"
#include "platform/renderdoc_capture.h"
#include "task_manager.h"
#include "ui_backend_imgui.h"

#include "render/barrier.h"
#include "render/command_list.h"
#include "render/device.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/gpu_resource.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/shader_compiler.h"
#include "render/shadow_map_resource_pool.h"
#include "render/swap_chain.h"
#include "render/texture.h"
#include "render/upload_heap.h"
#include "scene/component_mgr_registry.h"
#include "scene/scene.h"
#include "scene/scene_environment.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace vessra
{
    namespace
    {
        // The single instance. Cleared by the destructor, so a late caller sees no framework
        // rather than a dangling one.
        Framework* g_framework = nullptr;

        constexpr wchar_t kLogFileName[] = L"Vessra.log";

        double SecondsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now)
        {
            return std::chrono::duration<double>(now - start).count();
        }

        // Guards the accessors before they use the instance pointer. It says nothing about the
        // service asked for, which may still be null.
        void RequireInstance()
        {
            Assert(AssertLevel::Critical, g_framework != nullptr, L"No framework instance to query. Application will crash.");
        }
    } // namespace

    // A null initParams leaves the name and command line empty; it is also passed on as it is to
    // CreateFrameworkImpl.
    Framework::Framework(const FrameworkInitParams* initParams)
        : m_impl(CreateFrameworkImpl(this, initParams)) // the platform object comes first
        , m_name(initParams ? initParams->Name : std::wstring())
        , m_cmdLine(initParams ? initParams->CmdLine : std::wstring())
    {
        Assert(AssertLevel::Error, g_framework == nullptr, L"Multiple framework instances being created. Resources will leak.");
        // Kept so that a failed construction can put the earlier instance back.
        Framework* const previous = g_framework;
        // Set before the services are created, so code they run while starting can already reach
        // the framework through the accessors.
        g_framework = this;

        // Tells the handler below whether the logger was started here and has to be stopped again.
        bool ownsLogger = false;
        try
        {
            if (Log::InitLogSystem(kLogFileName) < 0)
                CriticalError(L"Failed to initialize log system. Make sure folder is not write-protected or drive is full.");
            ownsLogger = true;

            m_componentManagers = std::make_unique<ComponentMgrRegistry>();

            // One thread fewer than recommended: the main thread is busy too.
            m_taskManager = std::make_unique<TaskManager>();
            const uint32_t recommended = GetRecommendedThreadCount();
            // 8 recommended threads give 7 workers; a recommendation of 1 still gives one worker,
            // since tasks need a thread to run on.
            if (m_taskManager->Init(recommended > 1 ? recommended - 1 : 1) != 0)
                CriticalError(L"Failed to initialize the task manager.");

            GetCPUDescription(m_cpuName);
        }
        catch (...)
        {
            // No destructor runs for a half-built object: the instance must not point at it.
            if (m_taskManager)
                m_taskManager->Shutdown();
            if (ownsLogger)
                Log::ShutdownLogSystem();
            if (g_framework == this)
                g_framework = previous;
            throw;
        }
    }

    Framework::~Framework()
    {
        // A run that never reached Shutdown (failed start-up) gets the same order: workers stop
        // first, then services go in the reverse order of their creation, GPU objects only once
        // the GPU is idle, and the logger last so that the failure's own lines reach the file.
        if (m_taskManager)
            m_taskManager->Shutdown();
        if (m_device)
            m_device->FlushAllCommandQueues();

        // Modules go first, while the services they may refer to still exist.
        m_renderModules.clear();
        ShutdownComponentManagers();
        // The global pointer is cleared before its object is destroyed. The environment in turn
        // holds a reference to the content manager, so it has to go before that.
        SetSceneEnvironment(nullptr);
        m_sceneEnvironment.reset();
        m_contentManager.reset();
        m_scene.reset();
        m_uiManager.reset();
        m_inputManager.reset();
        m_dynamicBufferPool.reset();
        m_uploadHeap.reset();
        m_profiler.reset();
        m_swapChain.reset();
        m_shadowMapResourcePool.reset();
        m_dynamicResourcePool.reset();
        m_resourceViewAllocator.reset();
        m_rasterViewAllocator.reset();
        m_device.reset();

        Log::ShutdownLogSystem();
        // The workers stopped at the top of the destructor; this releases the object itself.
        m_taskManager.reset();
        m_impl.reset();

        // If another instance has taken over the pointer, it is left alone.
        if (g_framework == this)
            g_framework = nullptr;
    }

    // Workers stop before the logger so that none of them logs into a closed log. A normal run
    // comes here from Shutdown, which has already stopped the workers, and the destructor repeats
    // both calls later, so both must tolerate being called again.
    void Framework::StopThreads()
    {
        if (m_taskManager)
            m_taskManager->Shutdown();
        Log::ShutdownLogSystem();
    }

    // Returns 0, or -1 at the first step that fails. Whatever exists by then stays in its member
    // and is released by the destructor. The order of steps is also the order of dependencies,
    // which the destructor largely reverses.
    int32_t Framework::Init()
    {
        // IsMainThread compares with this id, so it is recorded before any service starts.
        m_mainThreadID = CurrentThreadID();

        // The window comes first: the device needs its surface.
        if (m_impl->Init() != 0)
            return -1;

        m_resolutionInfo = { m_config.Width, m_config.Height, m_config.Width, m_config.Height };
        // The window is never below its minimum size: targets and swap chain then follow the
        // size it really has, not the request.
        uint32_t clientWidth = 0, clientHeight = 0;
        // If the window cannot tell its size, the requested one stays. A request of 320 x 200 with
        // a window of 640 x 480 gives { 640, 480, 640, 480 }; m_config itself keeps the request.
        if (m_impl->GetClientSize(clientWidth, clientHeight) && (clientWidth != m_config.Width || clientHeight != m_config.Height))
        {
            LogWarning(L"The requested resolution %ux%u was raised to the window's size of %ux%u (a window is at least 640 x 480).",
                       m_config.Width, m_config.Height, clientWidth, clientHeight);
            m_resolutionInfo = { clientWidth, clientHeight, clientWidth, clientHeight };
        }

        if (m_config.EnableRenderDocCapture)
        {
            Log::Write(LogLevel::Trace, L"Initializing RenderDoc.");
            m_renderDoc = RenderDocCapture::Load(); // a missing library is not an error
        }

        if (m_config.EnablePixCapture)
        {
            Log::Write(LogLevel::Trace, L"Initializing WinPixGpuCapturer.");
            LogWarning(L"PIX GPU capture is not available on this platform; captures will not be taken.");
        }

        // Leaves before the device is created. The null m_device is what later makes RunFrame take
        // the headless path.
        if (m_impl->IsHeadless())
            return InitHeadless();

        Log::Write(LogLevel::Trace, L"Initializing graphics device.");
        // The factories from here on take no arguments, so a service that needs an earlier one has
        // to find it through accessors such as GetDevice. Moving a step up could hand it a null
        // pointer.
        m_device = Device::CreateDevice();
        if (!m_device)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing graphics resource view allocator.");
        m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
        if (!m_resourceViewAllocator)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing raster view allocator.");
        // make_unique throws instead of returning null, so the steps that use it have no check.
        m_rasterViewAllocator = std::make_unique<RasterViewAllocator>();

        Log::Write(LogLevel::Trace, L"Initializing graphics dynamic resource pool.");
        m_dynamicResourcePool = std::make_unique<DynamicResourcePool>();

        Log::Write(LogLevel::Trace, L"Initializing graphics shadow map resource pool.");
        m_shadowMapResourcePool = std::make_unique<ShadowMapResourcePool>();

        Log::Write(LogLevel::Trace, L"Initializing graphics swap chain.");
        m_swapChain = SwapChain::CreateSwapChain();
        if (!m_swapChain)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing requested render resources.");
        if (CreateRenderResources() < 0)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing profiler.");
        m_profiler = Profiler::CreateProfiler(true, true);
        if (!m_profiler)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing graphics upload heap.");
        m_uploadHeap = UploadHeap::CreateUploadHeap();
        if (!m_uploadHeap)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing graphics constant buffer pool.");
        m_dynamicBufferPool = DynamicBufferPool::CreateDynamicBufferPool();
        if (!m_dynamicBufferPool)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing shader compiler.");
        if (InitShaderCompiler() < 0)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing input manager.");
        m_inputManager = InputManager::CreateInputManager();
        if (!m_inputManager)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing UI manager.");
        m_uiManager = std::make_unique<UIManager>(CreateUIBackend());

        Log::Write(LogLevel::Trace, L"Initializing scene");
        m_scene = std::make_unique<Scene>();

        Log::Write(LogLevel::Trace, L"Initializing content manager.");
        m_contentManager = std::make_unique<ContentManager>();
        // The scene loads its textures and hands over its default entities through the content
        // manager; shutdown waits for the loads it still counts.
        m_sceneEnvironment = std::make_unique<ContentSceneEnvironment>(*m_contentManager);
        // Published before the scene's Init below, so the scene can reach its environment from
        // there.
        SetSceneEnvironment(m_sceneEnvironment.get());
        // The query holds a plain pointer to the content manager. That works because the workers
        // are shut down before the content manager is released, both in Shutdown and in the
        // destructor.
        m_taskManager->SetLoadsInFlightQuery([manager = m_contentManager.get()] { return manager->LoadsInFlight(); });

        RegisterFrameworkModules();
        m_scene->Init();

        Log::Write(LogLevel::Trace, L"Creating RenderModules");
        if (CreateRenderModules() < 0)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing RenderModules");
        InitRenderModules();

        Log::Write(LogLevel::Trace, L"Initializing sample.");
        // The sample comes last, so its own start-up code finds the services and modules in place.
        if (DoSampleInit() < 0)
            return -1;
        return 0;
    }

    // Creates the input manager and the sample and nothing else. The scene, content manager, UI
    // manager and graphics members stay null, which is why PreRun, PostRun and Shutdown test the
    // ones they use.
    int32_t Framework::InitHeadless()
    {
        // Without a window there is nothing to render to: the loop runs the sample and input only.
        Log::Write(LogLevel::Trace, L"Running without a window: no graphics services or render modules are created.");

        Log::Write(LogLevel::Trace, L"Initializing input manager.");
        m_inputManager = InputManager::CreateInputManager();
        if (!m_inputManager)
            return -1;

        Log::Write(LogLevel::Trace, L"Initializing sample.");
        return DoSampleInit() < 0 ? -1 : 0;
    }

    int32_t Framework::PreRun()
    {
        if (m_scene)
            m_scene->LoadDefaultEntities();
        // Start of the loading time that BeginFrame reports, taken before start-up tasks and scene
        // files are handed over.
        m_contentLoadStart = std::chrono::steady_clock::now();

        for (Task& task : m_config.StartupTasks)
            m_taskManager->AddTask(task);

        if (m_contentManager)
        {
            // An unsupported file is logged and skipped: the others still load and PreRun still
            // succeeds.
            for (const std::wstring& path : m_config.Scenes)
            {
                // Exact, case-sensitive extension: the loader reads text glTF only.
                if (std::filesystem::path(path).extension() == L".gltf")
                    m_contentManager->LoadGLTFToScene(path);
                else
                    LogError(L"File %ls is not a currently supported file type and will be ignored", path.c_str());
            }
            if (!m_config.ParticleSpawners.empty())
                m_contentManager->LoadParticlesToScene(m_config.ParticleSpawners);
        }

        m_frameClock.Restart();
        return 0;
    }

    // One turn of the loop. Between BeginFrame and EndFrame the order is UI, input, content,
    // components, then scene and modules. The braces end one profile capture before the next
    // begins.
    void Framework::RunFrame()
    {
        if (!m_device)
        {
            RunHeadlessFrame();
            return;
        }

        {
            CPUScopedProfileCapture capture(L"SampleUpdates");
            // This runs before BeginFrame ticks the clock, so the sample gets the previous frame's
            // step while everything below gets the new one.
            DoSampleUpdates(m_deltaTime);
        }

        // Sets m_frameCommandList, which the scene and the modules record into until EndFrame
        // clears it.
        BeginFrame();

        {
            CPUScopedProfileCapture capture(L"UI Update");
            m_uiManager->Update(m_deltaTime);
        }
        {
            CPUScopedProfileCapture capture(L"Input Update");
            m_inputManager->Update();
        }
        {
            CPUScopedProfileCapture capture(L"UpdateContent");
            m_contentManager->Update(m_frameIndex);
        }
        {
            CPUScopedProfileCapture capture(L"ComponentUpdates");
            UpdateComponentManagers(m_deltaTime);
        }

        // The scene is ready once its default camera and light exist.
        if (m_scene->IsReady())
        {
            {
                CPUScopedProfileCapture capture(L"UpdateScene");
                m_scene->Update(m_deltaTime, m_frameCommandList);
            }
            {
                CPUScopedProfileCapture capture(L"RM Executes");
                ExecuteRenderModules(m_deltaTime, m_frameCommandList);
            }
        }

        // Also runs while the scene is not ready: the frame opened by BeginFrame has to be closed
        // and presented either way.
        EndFrame();
    }

    // Keeps the order of a full frame: the sample sees the previous step, then the index and clock
    // advance, then input is read.
    void Framework::RunHeadlessFrame()
    {
        DoSampleUpdates(m_deltaTime);

        ++m_frameIndex;
        m_deltaTime = m_frameClock.Tick(m_config.FixedTimeStep);

        m_inputManager->Update();
    }

    void Framework::BeginFrame()
    {
        ++m_frameIndex;
        m_profiler->BeginCPUFrame();

        const bool contentLoaded = !m_contentManager->LoadsInFlight();
        // The flag makes this a single report; content loaded later in the run is not timed.
        if (contentLoaded && !m_contentLoadReported)
        {
            m_contentLoadReported = true;
            Log::Write(LogLevel::Trace, L"Content loading took %f seconds",
                       SecondsSince(m_contentLoadStart, std::chrono::steady_clock::now()));
        }
        // The statistics are told whether loads are still in flight, so loading frames can be kept
        // apart from the rest.
        UpdateBenchmarkStatistics(contentLoaded);

        CPUScopedProfileCapture capture(L"Begin Frame");

        m_swapChain->WaitForSwapChain();
        m_frameCommandList = m_device->BeginFrame();
        m_profiler->BeginGPUFrame(m_frameCommandList);

        // Set back every frame, so each frame starts out as not yet upscaled.
        if (m_upscalingEnabled)
            m_upscaleState = UpscaleState::PreUpscale;

        // The back buffer is in the Present state between frames. EndFrame makes the opposite
        // transition; the two must stay a matching pair, because each names the state the other
        // leaves behind.
        const Barrier toShaderResource = Barrier::Transition(m_swapChain->GetBackBufferRT()->GetCurrentResource(),
                                                             ResourceState::Present, ResourceState::ShaderResource);
        ResourceBarrier(m_frameCommandList, 1, &toShaderResource);

        m_dynamicBufferPool->EndFrame();

        // Ticking at this fixed point makes a wall-clock step run from here in one frame to here
        // in the next, waits included. The first step runs from the Restart in PreRun.
        m_deltaTime = m_frameClock.Tick(m_config.FixedTimeStep);

        // Capture states: 0 idle, 1 requested, 2 recording. EndFrame acts on 2 alone, so a request
        // made in the middle of a frame waits for the next BeginFrame and a capture covers a whole
        // frame.
        if (m_renderDoc && m_renderDocCaptureState == 1)
        {
            m_renderDoc->StartFrameCapture();
            m_renderDocCaptureState = 2;
        }
        // Follows the same states, so one request leads to one warning in EndFrame.
        if (m_pixCaptureState == 1)
            m_pixCaptureState = 2;
    }

    void Framework::EndFrame()
    {
        CPUScopedProfileCapture capture(L"EndFrame");

        const Barrier toPresent = Barrier::Transition(m_swapChain->GetBackBufferRT()->GetCurrentResource(),
                                                      ResourceState::ShaderResource, ResourceState::Present);
        // Recorded while the command list is still open; the device's EndFrame below finishes the
        // frame.
        ResourceBarrier(m_frameCommandList, 1, &toPresent);

        m_profiler->EndFrame(m_frameCommandList);
        // Cleared so that code running between frames finds null instead of last frame's list.
        m_frameCommandList = nullptr;

        // A benchmark of set length screenshots its last frame only; any other run may end after
        // any frame, so each one is kept.
        const bool fixedLength = m_config.BenchmarkEnabled && m_config.BenchmarkFrameDuration != UINT32_MAX;
        // With a duration of 100, the frame whose counter is 100 makes the request, the same frame
        // that posts the quit below. PostRun then writes the image to a file.
        if (m_config.TakeScreenshot &&
            (!fixedLength || m_benchmarkFrameCounter == static_cast<int64_t>(m_config.BenchmarkFrameDuration)))
            m_swapChain->RequestFrameCapture();

        m_device->EndFrame();
        m_swapChain->Present();

        // With validation on, the queues are drained here, so one frame's GPU work does not
        // overlap the next, at the price of speed.
        if (m_config.GpuValidationLayerEnabled)
            m_device->FlushAllCommandQueues();

        // Ends after Present, so the capture includes it.
        if (m_renderDoc && m_renderDocCaptureState == 2)
        {
            m_renderDoc->EndFrameCapture();
            m_renderDoc->LaunchReplayUI();
            m_renderDocCaptureState = 0;
        }
        if (m_pixCaptureState == 2)
        {
            // No PIX capturer here: the captured frame has nowhere to go.
            m_pixCaptureState = 0;
            LogWarning(L"Could not open the Pix capture - is Pix installed?");
        }

        // A duration of UINT32_MAX means 4294967295 frames, out of practical reach, so such a run
        // lasts until something else ends it. The counter starts below zero (see RunFramework),
        // which adds lead-in frames before frame 0.
        if (m_benchmarkFrameCounter == static_cast<int64_t>(static_cast<uint64_t>(m_config.BenchmarkFrameDuration)))
            m_impl->PostQuit(0);
    }

    int32_t Framework::PostRun()
    {
        // Cleared first, so CheckMainThreadPerformance does not report the slow file write below.
        m_running.exchange(false);
        // A swap chain implies a device, because Init creates the device first; testing the swap
        // chain is enough for both.
        if (m_config.TakeScreenshot && m_swapChain)
            m_swapChain->DumpSwapChainToFile(BuildScreenshotPath(m_device->GetDeviceName()));
        return 0;
    }

    // Stops the services in dependency order but leaves most objects to the destructor.
    int32_t Framework::Shutdown()
    {
        // The GPU has to be idle before the sample gives up resources that submitted work may
        // still use.
        if (m_device)
            m_device->FlushAllCommandQueues();

        Log::Write(LogLevel::Trace, L"Shutting down sample.");
        DoSampleShutdown();
        Log::Write(LogLevel::Trace, L"Shutting down vessra framework.");

        // Needs the device's names, so it comes while the device exists; a headless run writes no
        // report.
        if (m_device)
            WriteBenchmarkReport(m_device->GetDeviceName(), m_device->GetDriverVersion(), m_device->GetGraphicsAPIShort());

        // Workers stop before the content manager and scene shut down, so no task still touches
        // their data.
        m_taskManager->Shutdown();
        if (m_contentManager)
            m_contentManager->Shutdown();
        if (m_scene)
            m_scene->Shutdown();
        DestroyRenderModules();
        ShutdownComponentManagers();

        // Nothing may log after this.
        StopThreads();
        return 0;
    }

    int32_t RunFramework(Framework* framework)
    {
        Assert(AssertLevel::Error, g_framework != nullptr, L"Framework pointer can't be null");
        Assert(AssertLevel::Error, framework == g_framework, L"Framework pointer and Framework instance don't match");
        // The log and configuration steps below use the pointer, so null ends here with code 1.
        if (framework == nullptr)
            return 1;

        try
        {
            Log::Write(LogLevel::Trace, L"Initializing configuration");
            // The file is read first and the command line second, so a setting given in both takes
            // the command line's value.
            framework->ParseConfigFile(framework->m_configFilePath.c_str());
            framework->ParseCmdLine(framework->m_cmdLine.c_str());

            // With 3 back buffers the counter starts at -3. This must follow the parsing above,
            // which can change the number of back buffers.
            framework->m_benchmarkFrameCounter = -static_cast<int64_t>(framework->m_config.BackBufferCount);

            Log::Write(LogLevel::Trace, L"Initializing framework components.");
            // PreRun is skipped when Init fails, since it relies on the services Init creates.
            if (framework->Init() < 0 || framework->PreRun() < 0)
            {
                // Only the threads stop here; the services built so far are released by the
                // destructor.
                framework->StopThreads();
                return -1;
            }

            // The loop's result becomes the program's; the results of PostRun and Shutdown are not
            // looked at.
            const int32_t result = framework->m_impl->Run();
            framework->PostRun();
            framework->Shutdown();
            return result;
        }
        catch (int code)
        {
            // A critical error has been logged and shown; end the program with its code.
            framework->StopThreads();
            // The handler takes int values only; an exception of another type leaves this
            // function.
            return code;
        }
    }

    // A hash of the thread's id cut to 32 bits. It is good for comparing with other values from
    // this function but is not the operating system's thread number.
    uint32_t CurrentThreadID()
    {
        return static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    }

    // Without an instance no thread counts as the main thread.
    bool IsMainThread()
    {
        return g_framework != nullptr && CurrentThreadID() == g_framework->MainThreadID();
    }

    bool IsMainThreadWhileRunning()
    {
        // The order matters: a true IsMainThread proves that the instance exists before it is
        // used.
        return IsMainThread() && g_framework->IsRunning();
    }

    // For operations too slow for the frame loop: logs an error when called on the main thread
    // while it runs and stays silent during loading or on workers.
    void CheckMainThreadPerformance(const wchar_t* message)
    {
        if (IsMainThreadWhileRunning())
            LogError(L"%ls", message);
    }

    // Makes the calling thread the main thread. The id is stored before the flag, so a thread that
    // sees the flag set also sees this id.
    void Framework::SetRunningOnThisThread(bool running)
    {
        m_mainThreadID = CurrentThreadID();
        m_running.store(running);
    }

    // The one accessor without a check: it returns null when there is no instance, and callers can
    // test for that.
    Framework* GetFramework()
    {
        return g_framework;
    }

    // Null before Init creates the scene and throughout a headless run.
    Scene* GetScene()
    {
        RequireInstance();
        return g_framework->m_scene.get();
    }

    // Points into the framework object, so it is valid as long as that is, and changes made
    // through it take effect directly.
    FrameworkConfig* GetConfig()
    {
        RequireInstance();
        return &g_framework->m_config;
    }

    // The task manager exists from construction on, in headless runs too.
    TaskManager* GetTaskManager()
    {
        RequireInstance();
        return g_framework->m_taskManager.get();
    }

    // Created by both kinds of Init, so it is also there without a window.
    InputManager* GetInputManager()
    {
        RequireInstance();
        return g_framework->m_inputManager.get();
    }

    // Null in a headless run. The same holds for the swap chain, upload heap, view allocators,
    // pools, profiler and UI manager below, and for each of them until Init has reached its step.
    Device* GetDevice()
    {
        RequireInstance();
        return g_framework->m_device.get();
    }

    SwapChain* GetSwapChain()
    {
        RequireInstance();
        return g_framework->m_swapChain.get();
    }

    UploadHeap* GetUploadHeap()
    {
        RequireInstance();
        return g_framework->m_uploadHeap.get();
    }

    ResourceViewAllocator* GetResourceViewAllocator()
    {
        RequireInstance();
        return g_framework->m_resourceViewAllocator.get();
    }

    RasterViewAllocator* GetRasterViewAllocator()
    {
        RequireInstance();
        return g_framework->m_rasterViewAllocator.get();
    }

    DynamicBufferPool* GetDynamicBufferPool()
    {
        RequireInstance();
        return g_framework->m_dynamicBufferPool.get();
    }

    DynamicResourcePool* GetDynamicResourcePool()
    {
        RequireInstance();
        return g_framework->m_dynamicResourcePool.get();
    }

    Profiler* GetProfiler()
    {
        RequireInstance();
        return g_framework->m_profiler.get();
    }

    UIManager* GetUIManager()
    {
        RequireInstance();
        return g_framework->m_uiManager.get();
    }

} // namespace vessra
