#pragma once

#include "framework_config.h"
#include "resolution_info.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vessra
{
    class FrameworkImpl;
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
        void ParseCmdLine(const wchar_t* cmdLine);

        // One frame; called only by the platform loop.
        void RunFrame();

        bool     IsRunning() const { return m_running.load(); }
        uint32_t MainThreadID() const { return m_mainThreadID; }

        const ResolutionInfo& GetResolutionInfo() const { return m_resolutionInfo; }
        bool                  UpscalerEnabled() const { return m_upscalingEnabled; }
        const ResolutionUpdateFunc& GetResolutionUpdateFunc() const { return m_resolutionUpdateFunc; }

        const std::wstring& GetName() const { return m_name; }

    protected:
        void BeginFrame();
        void EndFrame();

    private:
        // Stops the task workers, then the logger; safe to call more than once.
        void StopThreads();

        friend FrameworkConfig* GetConfig();
        friend TaskManager*     GetTaskManager();
        friend InputManager*    GetInputManager();
        friend class FrameworkInternal;
        friend int32_t RunFramework(Framework* framework);

        std::unique_ptr<FrameworkImpl> m_impl;
        uint32_t                       m_mainThreadID = 0;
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
        std::atomic_bool               m_running        = false;

        std::unique_ptr<TaskManager>   m_taskManager;
        std::chrono::steady_clock::time_point m_lastFrameTime = std::chrono::steady_clock::now();
        double                         m_deltaTime      = 0.0;
        uint64_t                       m_frameIndex     = UINT64_MAX;
        int64_t                        m_benchmarkFrameCounter = INT64_MIN;

        std::unique_ptr<InputManager>  m_inputManager;
    };

    // Runs the whole program; its result is the process exit code.
    int32_t RunFramework(Framework* framework);

    // The single instance (null before the first construction); no check.
    Framework* GetFramework();

    // Each ends the program with a critical error when no framework exists.
    FrameworkConfig* GetConfig();
    TaskManager*     GetTaskManager();
    InputManager*    GetInputManager();

} // namespace vessra
