/*
 * Fills the main colour target with sky in one compute dispatch per frame, either sampled from a
 * loaded cube map or computed from a sun direction. Init picks the mode, builds the pipeline and
 * starts a texture load. The load completion stores the texture in an atomic and, in procedural
 * mode, posts a task that creates the sun light before the module becomes ready. Execute binds the
 * new texture, uploads the constants and dispatches. The sun pointers are shared between the
 * creating task, the unload notification and the per-frame update, so one mutex guards them.
 */
#include "skydome_render_module.h"

#include "rendermodules/render_module_environment.h"
#include "rendermodules/tonemapping_render_module.h"

#include "core/assert.h"
#include "core/math/matrix_ops.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/texture.h"
#include "scene/camera_component.h"
#include "scene/component.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/scene.h"
#include "scene/scene_environment.h"

#include <cmath>
#include <string>
#include <type_traits>

namespace vessra
{
    namespace
    {
        // Goes into the shader as NUM_THREAD_X and NUM_THREAD_Y and into the group count in
        // Execute. Both must use the same value, or the dispatch would cover too little or too
        // much of the target.
        constexpr uint32_t kThreadGroupSize = 8;
        constexpr wchar_t  kSunName[]       = L"SkyDome ProceduralSunlight";
        constexpr wchar_t  kSunContentName[] = L"ProceduralSkydomeLightEntity";
        constexpr uint32_t kSunShadowResolution = 1024;

        // Solar geometry of the time-of-day model: the sun's declination and the observer's
        // latitude (35 degrees), in radians.
        constexpr float kDeclination = 0.40637085f;
        constexpr float kLatitude    = 0.6108653f;
        constexpr float kPi          = 3.1415927f;

        // Reads one option, giving the fallback when the options are not an object, the key is
        // absent or its value is null. Bool is tested before the integral case because
        // std::is_integral_v<bool> is also true. An integer is accepted for a float option, so 2
        // works for Rayleigh, but 12.0 is refused for Hour. Only the type is checked, not the
        // range.
        template <typename T>
        T Option(const json& options, const char* key, T fallback)
        {
            if (!options.is_object())
                return fallback;
            const auto found = options.find(key);
            if (found == options.end() || found->is_null())
                return fallback;
            // A value of the wrong type would otherwise end the program with a bare exception.
            const bool fits = std::is_same_v<T, bool> ? found->is_boolean()
                              : std::is_integral_v<T> ? found->is_number_integer()
                                                      : found->is_number();
            if (!fits)
                CriticalError(L"SkyDomeRenderModule: the option \"%hs\" must be %ls.", key,
                              std::is_same_v<T, bool> ? L"true or false" : std::is_integral_v<T> ? L"an integer" : L"a number");
            return found->get<T>();
        }
    } // namespace

    Vec4 ComputeSunDirection(int32_t hour, int32_t minute)
    {
        // Hours from noon turned into radians at 15 degrees an hour: 13:30 gives (0.5 + 13 - 12) *
        // 15 = 22.5 degrees, about 0.393. Morning times give negative angles.
        const float hourAngle = (static_cast<float>(minute) / 60.0f + static_cast<float>(hour) - 12.0f) * 15.0f * kPi / 180.0f;
        // At noon the cosine is 1 and the sum equals cos(kLatitude - kDeclination), about 0.979,
        // the highest value of the day. At midnight it is about -0.526, so a sun below the horizon
        // yields a direction with negative y rather than an error.
        const float sinAltitude =
            std::cos(kDeclination) * std::cos(kLatitude) * std::cos(hourAngle) + std::sin(kDeclination) * std::sin(kLatitude);
        const float cosAltitude = std::sqrt(1.0f - sinAltitude * sinAltitude);
        // cosAltitude never reaches 0: the declination differs from the latitude, so the sun
        // never stands at the zenith.
        const float x = (std::sin(kLatitude) * sinAltitude - std::sin(kDeclination)) / (std::cos(kDeclination) * cosAltitude) * cosAltitude;
        const float y = sinAltitude;
        // The sign follows the hour angle: negative before noon, 0 at noon, positive after. At
        // 6:00 the sine is -1, so z is about -0.919 before normalization.
        const float z = std::sin(hourAngle) * std::cos(kDeclination) / cosAltitude * cosAltitude;
        const float length = std::sqrt(x * x + y * y + z * z);
        return { x / length, y / length, z / length, 0.0f };
    }

    // The look-at matrix maps world space into the sun's view, so its inverse is what places the
    // entity in the world. The direction must not be parallel to the y axis, because the look-at
    // basis is built with y as its up vector.
    Mat4 ComputeSunTransform(const Vec4& direction)
    {
        const Vec4 eye    = { direction.x, direction.y, direction.z, 1.0f };
        const Vec4 target = { 0.0f, 0.0f, 0.0f, 1.0f };
        const Vec4 up     = { 0.0f, 1.0f, 0.0f, 0.0f };
        return InverseMatrix(LookAtMatrix(eye, target, up));
    }

    // Blocks other than the sun's are ignored by comparing addresses; the stored block pointer is
    // never dereferenced. All three pointers are cleared under one lock, which is why
    // UpdateSunDirection needs to test only the entity before it uses the light too.
    void SkyDomeRenderModule::SunContentWatcher::OnContentUnloaded(ContentBlock* pBlock)
    {
        std::lock_guard<std::mutex> lock(m_owner.m_sunMutex);
        if (pBlock != nullptr && pBlock == m_owner.m_pSunBlock)
        {
            m_owner.m_pSunEntity = nullptr;
            m_owner.m_pSunLight  = nullptr;
            m_owner.m_pSunBlock  = nullptr;
        }
    }

    // Prepares the light description that CreateSunlight later passes to the light manager. The
    // intensity set here is provisional: InitSunlight replaces it with the configured luminance
    // and also supplies the name.
    SkyDomeRenderModule::SkyDomeRenderModule()
        : RenderModule(L"SkyDomeRenderModule")
    {
        m_sunData.Type               = LightType::Directional;
        m_sunData.Color              = { 1.0f, 1.0f, 1.0f, 0.0f };
        m_sunData.SpotInnerConeAngle = 0.0f;
        m_sunData.SpotOuterConeAngle = 1.0f;
        m_sunData.Intensity          = 1.0f;
        m_sunData.Range              = -1.0f;
        m_sunData.DepthBias          = 0.0007f;
        m_sunData.ShadowResolution   = kSunShadowResolution;
        m_sunData.ShadowMapIndex     = { -1 };
        m_sunData.ShadowMapCellIndex = { -1 };
        m_sunData.ShadowMapRect      = { Rect{} };
    }

    SkyDomeRenderModule::~SkyDomeRenderModule()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        env.UnregisterUIElements(m_uiSection);
        // The watcher is a member of this module, so the content manager must drop its pointer
        // before the members are destroyed. Only InitProcedural registers it, hence the flag.
        if (m_watching)
            env.RemoveContentListener(&m_sunWatcher);
    }

    // The lock covers the read of the pointer only. It does not keep the light alive afterwards,
    // so a caller should not hold on to the result across an unload of the sun's content.
    LightComponent* SkyDomeRenderModule::GetSunLight() const
    {
        std::lock_guard<std::mutex> lock(m_sunMutex);
        return m_pSunLight;
    }

    // The options are read before either initialization path starts its load, because the
    // completion may run on a worker and reads m_procedural and the luminance from there.
    void SkyDomeRenderModule::Init(const json& initData)
    {
        m_procedural = Option(initData, "Procedural", m_procedural);

        if (Scene* pScene = GetSceneEnvironment().GetScene())
        {
            // The scene's present time is its own fallback, so a configuration without Hour or
            // Minute leaves it unchanged.
            pScene->GetSkyHour()   = Option(initData, "Hour", pScene->GetSkyHour());
            pScene->GetSkyMinute() = Option(initData, "Minute", pScene->GetSkyMinute());
        }

        m_procInfo.Rayleigh  = Option(initData, "Rayleigh", 2.0f);
        m_procInfo.Turbidity = Option(initData, "Turbidity", 10.0f);
        m_procInfo.Mie       = Option(initData, "Mie", 0.005f);
        m_procInfo.Luminance = Option(initData, "Luminance", 3.5f);
        m_procInfo.MieDir    = Option(initData, "MieDir", 0.8f);

        if (m_procedural)
            InitProcedural();
        else
            InitSkyDome();
    }

    // Needs m_pRootSignature and m_pColorTarget to be set already; both initialization paths do so
    // first. The target's format selects a define that is compiled into the shader, so the
    // pipeline is tied to that format and a target in another format needs a new one.
    std::unique_ptr<PipelineObject> SkyDomeRenderModule::BuildPipeline(const wchar_t* shader, const wchar_t* name)
    {
        const wchar_t* qualifier = GetToneMappingTargetFormatQualifier(m_pColorTarget->GetDesc().Format);
        Assert(AssertLevel::Critical, qualifier != nullptr, L"SkyDomeRenderModule cannot write the format of its colour target %ls.",
               m_pColorTarget->GetDesc().Name.c_str());

        ShaderBuildDesc shaderDesc;
        shaderDesc.shader     = shader;
        shaderDesc.entryPoint = L"MainCS";
        shaderDesc.stage      = ShaderStage::Compute;
        shaderDesc.model      = ShaderModel::SM6_6;
        const std::wstring groupSize = std::to_wstring(kThreadGroupSize);
        shaderDesc.defines.emplace(L"NUM_THREAD_X", groupSize);
        shaderDesc.defines.emplace(L"NUM_THREAD_Y", groupSize);
        shaderDesc.defines.emplace(L"COLOR_TARGET_FORMAT", qualifier);

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_pRootSignature.get());
        pipelineDesc.AddShaderDesc(shaderDesc);
        return PipelineObject::CreatePipelineObject(name, pipelineDesc);
    }

    void SkyDomeRenderModule::InitSkyDome()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // Stays false until the cube map has arrived, since the shader's texture slot has nothing
        // bound before then.
        SetModuleReady(false);

        SamplerDesc linear;
        linear.Filter   = FilterFunc::MinMagMipLinear;
        linear.AddressU = AddressMode::Clamp;
        linear.AddressV = AddressMode::Clamp;
        linear.AddressW = AddressMode::Wrap;

        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddSamplerSet(0, ShaderBindStage::Compute, 1, &linear);
        m_pRootSignature = RootSignature::CreateRootSignature(L"SkyDomeRenderPass_RootSignature", signatureDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        // Slots 0 and 1 are the constant buffer registers declared in the root signature. Execute
        // updates the same slots every frame with blocks of these sizes, so the structure, its
        // slot and the size given here have to change together.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(RenderSizeInfo), 0);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(SkyDomeInformation), 1);

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"Couldn't find or create the render target of SkyDomeRenderModule.");
        m_pParameters->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0);

        m_pPipeline = BuildPipeline(L"skydome.hlsl", L"SkydomeRenderPass_PipelineObj");
        m_skyInfo   = SkyDomeInformation{};

        // The load completes on a worker; it hands the texture over and Execute binds it.
        if (m_pLoadedTexture.load() == nullptr)
        {
            const FrameworkConfig* pConfig = env.GetConfig();
            // Without a program configuration the path comes from a default-constructed
            // FrameworkConfig, so a sky map is still requested.
            const std::wstring     path    = pConfig != nullptr ? pConfig->SkyMap : FrameworkConfig{}.SkyMap;
            // The callback captures this, so the module must still exist when the load completes.
            GetSceneEnvironment().LoadTextures({ path }, [this](const std::vector<const Texture*>& textures) { TextureLoadComplete(textures); });
        }
        else
            SetModuleReady(true);
    }

    // Readiness takes a longer route here than for the cube map: the texture load completes,
    // InitSunlight posts CreateSunlight, and that task sets the module ready once the sun exists.
    void SkyDomeRenderModule::InitProcedural()
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        SetModuleReady(false);

        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        m_pRootSignature = RootSignature::CreateRootSignature(L"SkyDomeProcRenderPass_RootSignature", signatureDesc);

        m_pColorTarget = env.GetColorTarget(GetName().c_str());
        Assert(AssertLevel::Critical, m_pColorTarget != nullptr, L"Couldn't find or create the render target of SkyDomeRenderModule.");

        m_pPipeline   = BuildPipeline(L"skydomeproc.hlsl", L"SkydomeProcRenderPass_PipelineObj");
        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(RenderSizeInfo), 0);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(ProceduralSkyInformation), 1);
        m_pParameters->SetTextureUAV(m_pColorTarget, TextureDimension::Texture2D, 0);

        // Before the sun can exist, so its unloading is never missed.
        env.AddContentListener(&m_sunWatcher);
        m_watching = true;

        if (m_pLoadedTexture.load() == nullptr)
        {
            // The procedural pass also declares a texture slot, and the scene's diffuse lighting
            // map fills it. The same texture is then handed to the scene.
            const std::wstring path = GetSceneEnvironment().DiffuseIBLPath();
            GetSceneEnvironment().LoadTextures({ path }, [this](const std::vector<const Texture*>& textures) {
                // Runs first so that its check for an empty list or a null texture comes before
                // textures[0] is read below.
                TextureLoadComplete(textures);
                if (Scene* pScene = GetSceneEnvironment().GetScene())
                    pScene->SetIBLTexture(IBLTexture::Diffuse, textures[0]);
            });
        }

        m_procInfo.InverseViewProjection = Mat4::Identity();
        // A low sun along the x axis, used until UpdateSunDirection computes one from the scene's
        // time. Without a scene it stays in effect.
        m_procInfo.SunDirection          = { 1.0f, 0.05f, 0.0f, 0.0f };

        m_uiSection = UISection("Procedural SkyDome", UISectionType::Framework);
        if (Scene* pScene = GetSceneEnvironment().GetScene())
        {
            // The sliders write straight into the scene's time and m_procInfo. Execute reads those
            // values every frame, so no change callback is needed. The limits of 5 to 19 belong to
            // the slider; Init takes the configured hour as it is.
            m_uiSection.RegisterIntSliderElement("Hour", &pScene->GetSkyHour(), 5, 19, {}, nullptr, false, "%d");
            m_uiSection.RegisterIntSliderElement("Minute", &pScene->GetSkyMinute(), 0, 59, {}, nullptr, false, "%d");
        }
        m_uiSection.RegisterFloatSliderElement("Rayleigh", &m_procInfo.Rayleigh, 0.0f, 10.0f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Turbidity", &m_procInfo.Turbidity, 0.0f, 25.0f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Mie Coefficient", &m_procInfo.Mie, 0.0f, 0.01f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Luminance", &m_procInfo.Luminance, 0.0f, 25.0f, {}, nullptr, false, "%.3f");
        m_uiSection.RegisterFloatSliderElement("Mie Directional G", &m_procInfo.MieDir, 0.0f, 1.0f, {}, nullptr, false, "%.3f");
        env.RegisterUIElements(m_uiSection);
    }

    // Shared by both modes. The texture is stored before the module can become ready, so the first
    // Execute after that finds it. In procedural mode readiness is left to CreateSunlight.
    void SkyDomeRenderModule::TextureLoadComplete(const std::vector<const Texture*>& textures)
    {
        const Texture* pTexture = textures.empty() ? nullptr : textures[0];
        Assert(AssertLevel::Critical, pTexture != nullptr, L"SkyDomeRenderModule: Required texture could not be loaded. Terminating sample.");
        m_pLoadedTexture.store(pTexture);

        if (m_procedural)
            InitSunlight();
        else
            SetModuleReady(true);
    }

    void SkyDomeRenderModule::InitSunlight()
    {
        // Once, whenever the load finishes: posted straight to the task manager (the start-up
        // task list may already have been posted, and is not for workers to append to).
        if (m_sunRequested.exchange(true))
            return;
        m_sunData.Name             = kSunName;
        // The sky's luminance doubles as the light's intensity, and UpdateSunDirection keeps the
        // two equal when the slider moves.
        m_sunData.Intensity        = m_procInfo.Luminance;
        m_sunData.Color            = { 1.0f, 1.0f, 1.0f, 0.0f };
        m_sunData.ShadowResolution = kSunShadowResolution;
        GetSceneEnvironment().PostTask([this] { CreateSunlight(); });
    }

    // Builds a content block holding one entity with one light component and gives it to the
    // content manager. The raw entity and light pointers remain valid through the moves below,
    // because moving a unique_ptr changes the owner and not the object's address.
    void SkyDomeRenderModule::CreateSunlight()
    {
        auto pBlock     = std::make_unique<ContentBlock>();
        auto pDataBlock = std::make_unique<EntityDataBlock>();

        pDataBlock->pEntity = std::make_unique<Entity>(m_sunData.Name.c_str(), nullptr);
        Entity* pEntity     = pDataBlock->pEntity.get();
        Assert(AssertLevel::Critical, pEntity != nullptr, L"Could not allocate skydome sunlight entity");
        pEntity->SetTransform(ComputeSunTransform(m_procInfo.SunDirection));

        auto  pData     = std::make_unique<LightComponentData>(m_sunData);
        auto* pLightMgr = LightComponentMgr::Get();
        Assert(AssertLevel::Critical, pLightMgr != nullptr, L"SkyDomeRenderModule: no light component manager to create the sun with.");
        std::unique_ptr<Component> pComponent = pLightMgr->SpawnLightComponent(pEntity, pData.get());
        auto*                      pLight     = static_cast<LightComponent*>(pComponent.get());
        pDataBlock->ComponentsData.push_back(std::move(pData));
        pDataBlock->Components.push_back(std::move(pComponent));
        pBlock->EntityDataBlocks.push_back(std::move(pDataBlock));

        {
            // The pointers are published before the block is handed over, so an unload
            // notification can already match m_pSunBlock. The lock ends before that call because
            // the watcher takes the same mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(m_sunMutex);
            m_pSunEntity = pEntity;
            m_pSunLight  = pLight;
            m_pSunBlock  = pBlock.get();
        }

        std::unique_ptr<ContentBlock> pUntaken = GetSceneEnvironment().StartManagingContent(kSunContentName, std::move(pBlock));
        // A returned block means the content manager did not take it. The module then keeps it, so
        // the published pointers still refer to live objects.
        if (pUntaken != nullptr)
        {
            std::lock_guard<std::mutex> lock(m_sunMutex);
            m_pUnmanagedSunBlock = std::move(pUntaken);
        }
        SetModuleReady(true);
    }

    // The direction for the shader is updated even when the light is absent, so the sky keeps
    // following the time after the sun's content is unloaded.
    void SkyDomeRenderModule::UpdateSunDirection()
    {
        if (Scene* pScene = GetSceneEnvironment().GetScene())
            m_procInfo.SunDirection = ComputeSunDirection(pScene->GetSkyHour(), pScene->GetSkyMinute());

        // Held until the writes are finished: an unload notification on another thread waits in
        // the watcher until then.
        std::lock_guard<std::mutex> lock(m_sunMutex);
        if (m_pSunEntity == nullptr)
            return;
        // Both the transform and the intensity are written before MarkDirty, so the light is
        // flagged with its new state complete.
        m_pSunEntity->SetTransform(ComputeSunTransform(m_procInfo.SunDirection));
        m_pSunLight->GetData().Intensity = m_procInfo.Luminance;
        m_pSunLight->MarkDirty();
    }

    void SkyDomeRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        GPUScopedProfileCapture        capture(pCmdList, L"SkyDome");

        // The loaded texture reaches the parameter set here, on the main thread.
        const Texture* pLoaded = m_pLoadedTexture.load();
        // The parameter set is written only when the pointer differs from the one bound last, not
        // every frame.
        if (pLoaded != m_pBoundTexture)
        {
            m_pParameters->SetTextureSRV(pLoaded, TextureDimension::TextureCube, 0);
            m_pBoundTexture = pLoaded;
        }

        GPUResource*  pTarget = m_pColorTarget->GetResource();
        // The target must arrive in the ShaderResource state, and it is returned to that state at
        // the end. Passes before and after this one can therefore rely on the same state, and so
        // can the next frame.
        const Barrier toUav   = Barrier::Transition(pTarget, ResourceState::ShaderResource, ResourceState::UnorderedAccess);
        ResourceBarrier(pCmdList, 1, &toUav);

        const RenderSizeInfo    renderSize = GetSceneEnvironment().GetRenderSize();
        const BufferAddressInfo sizeRange  = env.AllocConstantBuffer(sizeof(renderSize), &renderSize);
        m_pParameters->UpdateRootConstantBuffer(&sizeRange, 0);

        const CameraComponent* pCamera = env.GetActiveCamera();
        // Without an active camera the identity matrix is used, so the pass still runs with
        // defined constants.
        const Mat4 inverseViewProjection = pCamera != nullptr ? pCamera->GetInverseViewProjection() : Mat4::Identity();
        BufferAddressInfo skyRange;
        if (m_procedural)
        {
            // Must come before the allocation below, which copies m_procInfo; otherwise the sky
            // would be drawn with the previous frame's sun direction.
            UpdateSunDirection();
            m_procInfo.InverseViewProjection = inverseViewProjection;
            skyRange                         = env.AllocConstantBuffer(sizeof(m_procInfo), &m_procInfo);
        }
        else
        {
            m_skyInfo.InverseViewProjection = inverseViewProjection;
            skyRange                        = env.AllocConstantBuffer(sizeof(m_skyInfo), &m_skyInfo);
        }
        m_pParameters->UpdateRootConstantBuffer(&skyRange, 1);

        m_pParameters->Bind(pCmdList, m_pPipeline.get());
        SetPipelineState(pCmdList, m_pPipeline.get());

        const TextureDesc& desc = m_pColorTarget->GetDesc();
        // Rounds up so that a partial group covers the last pixels: a width of 1366 gives (1366 +
        // 7) / 8 = 171 groups, or 1368 threads, while 1080 rows give exactly 135. The count comes
        // from the target's full size, not from the render size passed in the constants.
        Dispatch(pCmdList, (desc.Width + kThreadGroupSize - 1) / kThreadGroupSize, (desc.Height + kThreadGroupSize - 1) / kThreadGroupSize, 1);

        const Barrier toShaderResource = Barrier::Transition(pTarget, ResourceState::UnorderedAccess, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toShaderResource);
    }

} // namespace vessra
