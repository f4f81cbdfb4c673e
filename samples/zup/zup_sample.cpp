/*
 * Builds the upscaling program on Framework: it reads the configuration and the start-up method,
 * registers the render modules and gives them to an UpscalerSwitch, which does the enabling and
 * disabling. The chosen method travels through m_selectedMethod, written by the command line and
 * the combo and handed to the switch on each update. Initialisation needs the modules registered
 * and the two mask textures present, because it also makes the translucency pass write those
 * masks. Shutdown disables the active module and takes the UI section back out.
 */
#include "zup_sample.h"

#include "core/assert.h"
#include "core/command_line.h"
#include "core/file_io.h"
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"
#include "render/device.h"
#include "render/pipeline_desc.h"
#include "rendermodules/translucency/translucency_render_module.h"
#include "rendermodules/upscale/upscale_render_module.h"
#include "rendermodules/zup1/zup1_render_module.h"
#include "rendermodules/zup2/zup2_render_module.h"

#include <cstdint>
#include <cwchar>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]     = L"configs/zupconfig.json";
        constexpr wchar_t kConfigFileName[] = L"zupconfig.json";
        constexpr char    kConfigMember[]   = "Lumora ZUP";

        constexpr wchar_t kMethodOption[] = L"-upscaler";

        // The masks the temporal upscaler reads: translucent draws add their coverage into the
        // red channel (1 - dst) * src + dst, so overlapping layers saturate towards 1.
        BlendDesc MaskBlend()
        {
            // Two layers of 0.5 give 0.5 and then (1 - 0.5) * 0.5 + 0.5 = 0.75. The write mask of
            // 1 lets only red through, so the alpha factors do not affect what is stored.
            BlendDesc blend;
            blend.BlendEnabled          = true;
            blend.SourceBlendColor      = Blend::InvDstColor;
            blend.DestBlendColor        = Blend::One;
            blend.ColorOp               = BlendOp::Add;
            blend.SourceBlendAlpha      = Blend::One;
            blend.DestBlendAlpha        = Blend::Zero;
            blend.AlphaOp               = BlendOp::Add;
            blend.RenderTargetWriteMask = 1;
            return blend;
        }

        // Reports a missing texture by name, so that a configuration mistake shows up during
        // initialisation and not in a later draw.
        Texture* RequireRenderTexture(Framework& framework, const wchar_t* name)
        {
            Texture* texture = framework.GetRenderTexture(name);
            if (texture == nullptr)
                CriticalError(L"Configuration file %ls: the render resource \"%ls\" is missing", kConfigFileName, name);
            return texture;
        }
    } // namespace

    ZUPSample::ZUPSample(const FrameworkInitParams* initParams)
        : Framework(initParams)
        , m_methodNames{ "Native", "Point", "Bilinear", "Bicubic", "ZUP1", "ZUP2" }
        , m_uiSection("Upscaling", UISectionType::Sample)
    {
        // The section keeps working on these two members by address. The combo yields an index, so
        // the order of m_methodNames must match the UpscalerMethod values.
        m_uiSection.RegisterComboElement("Method", &m_selectedMethod, &m_methodNames);
    }

    ZUPSample::~ZUPSample() = default;

    void ZUPSample::ParseSampleConfig()
    {
        json sampleConfig;
        if (!ParseJsonFile(kConfigFile, sampleConfig))
            CriticalError(L"Could not parse JSON file %ls", kConfigFileName);

        // A root that is not an object takes the same path as a missing member, so both end in the
        // error below.
        auto member = sampleConfig.is_object() ? sampleConfig.find(kConfigMember) : sampleConfig.end();
        if (member == sampleConfig.end())
            CriticalError(L"Configuration file %ls: the object \"%hs\" is missing", kConfigFileName, kConfigMember);
        ParseConfigData(*member);
    }

    void ZUPSample::ParseSampleCmdLine(const wchar_t* cmdLine)
    {
        const std::vector<std::wstring> args = SplitCommandLine(cmdLine);
        for (size_t i = 0; i < args.size(); ++i)
        {
            if (args[i] != kMethodOption)
                continue;
            wchar_t* end   = nullptr;
            // When the option comes last there is no value to parse and end stays null; the first
            // test below then short-circuits before end is dereferenced.
            long     value = i + 1 < args.size() ? std::wcstol(args[i + 1].c_str(), &end, 10) : 0;
            // No digits at all ("abc") leaves end at the start, and trailing text ("5x") leaves it
            // before the terminator. The clamp that follows keeps a wide value from wrapping:
            // where long has 64 bits, 4294967301 would otherwise become 5.
            if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != L'\0')
                CriticalError(L"-upscaler requires a method number (usage: -upscaler <0-5>: Native, Point, Bilinear, Bicubic, ZUP1, ZUP2)");
            // Out-of-range values are refused when the method is applied.
            m_selectedMethod = value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
            // Steps over the value just consumed.
            ++i;
        }
    }

    void ZUPSample::RegisterSampleModules()
    {
        // The names registered below are the keys DoSampleInit looks up, so both places must
        // change together.
        RegisterCommonRenderModules();
        RegisterRenderModule<ZUP2RenderModule>("ZUP2RenderModule");
        RegisterRenderModule<ZUP1RenderModule>("ZUP1RenderModule");
        RegisterRenderModule<UpscaleRenderModule>("UpscaleRenderModule");
    }

    int32_t ZUPSample::DoSampleInit()
    {
        UpscalerModules modules;
        modules.ZUP2    = GetRenderModule("ZUP2RenderModule");
        modules.ZUP1    = GetRenderModule("ZUP1RenderModule");
        modules.Upscale = GetRenderModule("UpscaleRenderModule");
        modules.TAA     = GetRenderModule("TAARenderModule");
        m_pTranslucency = static_cast<TranslucencyRenderModule*>(GetRenderModule("TranslucencyRenderModule"));

        auto* upscale = static_cast<UpscaleRenderModule*>(modules.Upscale);
        // The lambda copies the module pointer, so it does not depend on the local variables of
        // this function.
        m_switch      = std::make_unique<UpscalerSwitch>(
            modules, [upscale](int32_t method) { upscale->SetMethod(method); }, []() { GetDevice()->FlushAllCommandQueues(); });

        SetShaderExtension();

        GetUIManager()->RegisterUIElements(m_uiSection);
        m_uiRegistered = true;

        // Needs m_switch from above. It switches unconditionally, so an out-of-range -upscaler
        // value is refused here, and the first update finds nothing to change.
        SwitchUpscaler(m_selectedMethod);
        return 0;
    }

    void ZUPSample::SetShaderExtension()
    {
        // The order of Targets matches the declarations: ReactiveMask goes with SV_TARGET1 and
        // TransCompMask with SV_TARGET2.
        TranslucencyShaderExtension extension;
        extension.Targets.push_back({ RequireRenderTexture(*this, L"ReactiveMask"), MaskBlend() });
        extension.Targets.push_back({ RequireRenderTexture(*this, L"TransCompMask"), MaskBlend() });
        extension.OutputDeclarations = L"float ReactiveTarget : SV_TARGET1; float CompositionTarget : SV_TARGET2;";
        extension.ExportCode =
            L"float hasAnimatedTexture = 0.f; output.ReactiveTarget = ReactiveMask; output.CompositionTarget = max(Alpha, hasAnimatedTexture);";
        m_pTranslucency->SetShaderExtension(extension);
    }

    void ZUPSample::DoSampleUpdates(double /*deltaTime*/)
    {
        m_switch->Update(m_selectedMethod);
    }

    void ZUPSample::SwitchUpscaler(int32_t method)
    {
        // Stored as well as applied; otherwise the next update would see the old selection and
        // switch back.
        m_selectedMethod = method;
        m_switch->SwitchUpscaler(method);
    }

    void ZUPSample::DoSampleShutdown()
    {
        // The null check and the flag cover a shutdown without a completed initialisation, and a
        // repeated call finds nothing left to undo.
        if (m_switch)
            m_switch->Shutdown();
        if (m_uiRegistered)
            GetUIManager()->UnregisterUIElements(m_uiSection);
        m_uiRegistered = false;
    }

} // namespace vessra
