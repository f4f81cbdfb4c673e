/*
 * Connects the ambient-occlusion module to the framework and turns two check boxes into modules
 * switched on or off. DoSampleInit looks up the modules and registers the boxes, which write into
 * m_switch. DoSampleUpdates compares that with what was last applied and acts on a difference, so
 * it relies on the pointers from DoSampleInit.
 */
#include "sample.h"

#include "trufo_render_module.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"
#include "core/ui_manager.h"
#include "render/device.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/trufoconfig.json";
        constexpr char    kConfigMember[] = "Lumora TRUFO";
    } // namespace

    TrufoSample::TrufoSample(const FrameworkInitParams* initParams)
        : Framework(initParams)
    {
    }

    void TrufoSample::ParseSampleConfig()
    {
        json sampleConfig;
        if (!ParseJsonFile(kConfigFile, sampleConfig))
            CriticalError(L"Could not parse JSON file %ls", L"trufoconfig.json");

        // A root that is not an object is handled like a missing member, so both give the same
        // message.
        auto member = sampleConfig.is_object() ? sampleConfig.find(kConfigMember) : sampleConfig.end();
        if (member == sampleConfig.end())
            CriticalError(L"Configuration file %ls: the object \"%hs\" is missing", kConfigFile, kConfigMember);
        ParseConfigData(*member);
    }

    void TrufoSample::RegisterSampleModules()
    {
        RegisterCommonRenderModules();
        RegisterRenderModule<TRUFORenderModule>("TRUFORenderModule");
    }

    int32_t TrufoSample::DoSampleInit()
    {
        m_pLightingModule    = GetRenderModule("LightingRenderModule");
        // The cast is unchecked and relies on RegisterSampleModules using this name for this type.
        m_pTrufoModule       = static_cast<TRUFORenderModule*>(GetRenderModule("TRUFORenderModule"));
        m_pToneMappingModule = GetRenderModule("ToneMappingRenderModule");
        // A fresh switch differs from its applied values, so the first update sets up the modules:
        // occlusion shown directly, lighting and tone mapping off.
        m_switch             = TrufoOutputSwitch{};

        m_uiSection = UISection("LUM TRUFO", UISectionType::Sample);
        m_uiSection.RegisterCheckBoxElement("Output TRUFO Directly", &m_switch.outputDirectly);
        // The last pointer lets the switch lock this box while direct output is on.
        m_uiSection.RegisterCheckBoxElement("Use TRUFO", &m_switch.useTrufo, {}, &m_switch.useTrufoEnabled);
        GetUIManager()->RegisterUIElements(m_uiSection);
        m_uiRegistered = true;
        return 0;
    }

    void TrufoSample::DoSampleUpdates(double /*deltaTime*/)
    {
        const bool outputDirectly = m_switch.outputDirectly;
        const bool useTrufo       = m_switch.useTrufo;
        if (outputDirectly == m_switch.appliedOutputDirectly && useTrufo == m_switch.appliedUseTrufo)
            return;
        // Waits for the GPU before modules change, and the test above spares unchanged frames that
        // wait.
        GetDevice()->FlushAllCommandQueues();
        const TrufoOutputSwitch::Changes changes = m_switch.Update();
        if (changes.outputChanged)
        {
            const bool lit = !m_switch.appliedOutputDirectly;
            m_pTrufoModule->SetFeedLighting(lit);
            m_pLightingModule->EnableModule(lit);
            m_pToneMappingModule->EnableModule(lit);
        }
        // Both changes can come together: ticking direct output while the effect is off also turns
        // the effect back on.
        if (changes.useChanged)
            m_pTrufoModule->EnableModule(m_switch.appliedUseTrufo);
    }

    void TrufoSample::DoSampleShutdown()
    {
        // The flag makes a shutdown without a completed init, or a second one, skip the
        // unregistering.
        if (m_uiRegistered)
            GetUIManager()->UnregisterUIElements(m_uiSection);
        m_uiRegistered = false;
    }

} // namespace vessra
