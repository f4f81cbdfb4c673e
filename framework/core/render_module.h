#pragma once

#include "framework_config.h"
#include "resolution_info.h"

#include <atomic>
#include <string>

namespace vessra
{
    class CommandList;

    // Base of every render module: one object per configured module name, created through the
    // factory map, initialised in configuration order and run through its execution callbacks.
    class RenderModule
    {
    public:
        explicit RenderModule(const wchar_t* name);
        virtual ~RenderModule() = default;

        RenderModule(const RenderModule&)            = delete;
        RenderModule& operator=(const RenderModule&) = delete;

        // Start-up with the module's options object (null for modules without options).
        virtual void Init(const json& /*initData*/) {}
        virtual void EnableModule(bool enabled) { m_moduleEnabled.store(enabled); }
        virtual void Execute(double deltaTime, CommandList* cmdList) = 0;
        // Called after every resolution change.
        virtual void OnResize(const ResolutionInfo& /*resInfo*/) {}

        bool ModuleReady() const { return m_moduleReady.load(); }
        bool ModuleEnabled() const { return m_moduleEnabled.load(); }
        // Worker threads set this (the UI module's font hand-over), the main thread reads it.
        void SetModuleReady(bool ready) { m_moduleReady.store(ready); }

        const std::wstring& GetName() const { return m_name; }

    private:
        std::atomic_bool m_moduleReady   = false;
        std::atomic_bool m_moduleEnabled = true;
        std::wstring     m_name;
    };

} // namespace vessra
