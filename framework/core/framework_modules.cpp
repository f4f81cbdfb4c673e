// The framework's render modules, execution callbacks, component managers and the accessors of
// the services this file's neighbours own (profiler, UI manager).
#include "framework.h"

#include "assert.h"
#include "render_module_factory.h"
#include "render_module_registry.h"
#include "string_utils.h"

#include "content/particle_spawner_component.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/light_component.h"
#include "scene/mesh_component.h"


namespace vessra
{

    // The framework's own render modules and component managers are registered first and the
    // sample's hook runs last, so RegisterSampleModules starts with all of them already in place.
    void Framework::RegisterFrameworkModules()
    {
        RegisterFrameworkRenderModules();

        RegisterComponentManager<CameraComponentMgr>();
        RegisterComponentManager<LightComponentMgr>();
        RegisterComponentManager<MeshComponentMgr>();
        RegisterComponentManager<AnimationComponentMgr>();
        RegisterComponentManager<ParticleSpawnerComponentMgr>();

        RegisterSampleModules();
    }

    // Takes ownership of the manager and hands it on to the registry, through which
    // UpdateComponentManagers and ShutdownComponentManagers later reach it.
    void Framework::RegisterComponentManager(std::unique_ptr<ComponentMgr> manager)
    {
        if (IsMainThreadWhileRunning())
            LogError(L"Performance Warning: Using std::map::find on the main thread while app is running.");
        m_componentManagers->Register(std::move(manager));
    }

    // Walks the configured list in order, so m_renderModules[i] belongs to entry i, the pairing
    // InitRenderModules checks and relies on. Returns 0, or -1 at the first factory that creates
    // nothing; modules made before that stay in the list.
    int32_t Framework::CreateRenderModules()
    {
        for (const RenderModuleEntry& entry : m_config.RenderModules)
        {
            const RenderModuleCreateFunc createFunc = RenderModuleFactory::FindFactory(entry.Name);
            if (createFunc == nullptr)
            {
                const std::wstring name = StringToWString(entry.Name);
                CriticalError(L"No render module is registered under the name \"%ls\" listed in the configuration's "
                              L"RenderModules. Check the spelling, or register the module in RegisterSampleModules.",
                              name.c_str());
            }

            std::unique_ptr<RenderModule> module = createFunc();
            if (!module)
            {
                const std::wstring name = StringToWString(entry.Name);
                LogError(L"The factory of render module \"%ls\" created no module", name.c_str());
                return -1;
            }
            // Must come before the move below, which leaves the local pointer empty. Moving the
            // unique_ptr does not move the module itself, so the raw pointer taken here keeps its
            // target.
            m_executionCallbacks.push_back(MakeDefaultExecutionCallback(module.get()));
            m_renderModules.push_back(std::move(module));
        }
        return 0;
    }

    // Runs in two passes: the first compares each module's name with its configuration entry, the
    // second hands each module the options of the entry at the same index.
    void Framework::InitRenderModules()
    {
        // Every pair is checked before the first Init, so no module starts out of order.
        const auto& entries = m_config.RenderModules;
        // A difference in length already settles the answer and keeps the loop from running, so it
        // cannot index past the shorter list: 3 entries against 2 modules give false with no name
        // compared.
        bool        inOrder = entries.size() == m_renderModules.size();
        for (size_t i = 0; inOrder && i < entries.size(); ++i)
            inOrder = m_renderModules[i]->GetName() == StringToWString(entries[i].Name);
        Assert(AssertLevel::Critical, inOrder, L"Mismatch in RenderModule order and Config RenderModule order. Cannot properly initialize. Abort!");

        for (size_t i = 0; i < entries.size(); ++i)
            m_renderModules[i]->Init(entries[i].Options);
    }

    // Searches front to back for an exact, case-sensitive match and returns a pointer the
    // framework still owns. A name that is not found ends in a critical error rather than a null
    // result.
    RenderModule* Framework::GetRenderModule(const char* name)
    {
        // A std::string cannot be built from a null pointer, so null is searched for as the empty
        // name.
        const std::wstring wideName = StringToWString(name ? name : "");
        for (const std::unique_ptr<RenderModule>& module : m_renderModules)
        {
            if (module->GetName() == wideName)
                return module.get();
        }
        CriticalError(L"Could not find render module %ls", wideName.c_str());
    }

    // Edits the same list that CreateRenderModules fills with one default callback per module, so
    // a module's entry can serve as the insertion point only once that module has been created.
    void Framework::RegisterExecutionCallback(std::wstring insertionName, bool before, ExecutionCallback callback)
    {
        InsertExecutionCallback(m_executionCallbacks, insertionName, before, std::move(callback));
    }

    void Framework::UpdateComponentManagers(double deltaTime)
    {
        m_componentManagers->UpdateAll(deltaTime);
    }

    // Goes through the callback list rather than m_renderModules, so callbacks added by
    // RegisterExecutionCallback run in their place among the modules' own.
    void Framework::ExecuteRenderModules(double deltaTime, CommandList* cmdList)
    {
        RunExecutionCallbacks(m_executionCallbacks, deltaTime, cmdList);
    }

    void Framework::DestroyRenderModules()
    {
        // No frame runs after this; the callbacks would only point at deleted modules.
        m_executionCallbacks.clear();
        // Destroys the modules one by one in creation order; clear() on the vector alone promises
        // no particular order.
        for (std::unique_ptr<RenderModule>& module : m_renderModules)
            module.reset();
        m_renderModules.clear();
    }

    void Framework::ShutdownComponentManagers()
    {
        m_componentManagers->ShutdownAll();
    }

} // namespace vessra
