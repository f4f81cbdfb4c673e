#pragma once

#include "core/content_listener.h"
#include "core/math/vector_math.h"
#include "core/render_module.h"
#include "core/ui_section.h"
#include "scene/light_component.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    class Component;
    class Entity;
    class ParameterSet;
    class PipelineObject;
    class RootSignature;
    class Texture;
    struct ContentBlock;

    // b1 of "skydome.hlsl".
    struct SkyDomeInformation
    {
        Mat4 InverseViewProjection = Mat4::Identity();
    };
    static_assert(sizeof(SkyDomeInformation) == 64, "the cube-map pass reads a 64-byte block");

    // b1 of "skydomeproc.hlsl".
    struct ProceduralSkyInformation
    {
        Mat4  InverseViewProjection = Mat4::Identity();
        Vec4  SunDirection          = { 1.0f, 0.05f, 0.0f, 0.0f };
        float Rayleigh              = 2.0f;
        float Turbidity             = 10.0f;
        float Mie                   = 0.005f;
        float Luminance             = 3.5f;
        float MieDir                = 0.8f;
        float Padding[3]            = {};
    };
    static_assert(sizeof(ProceduralSkyInformation) == 112, "the procedural pass reads a 112-byte block");
    static_assert(offsetof(ProceduralSkyInformation, SunDirection) == 64 && offsetof(ProceduralSkyInformation, Rayleigh) == 80 &&
                      offsetof(ProceduralSkyInformation, MieDir) == 96,
                  "field offsets are those the shader reads");

    // Unit direction towards the sun for a time of day (hour angle from noon, fixed declination
    // and latitude); w = 0.
    Vec4 ComputeSunDirection(int32_t hour, int32_t minute);

    // The sun's entity transform: it sits at direction and faces the origin.
    Mat4 ComputeSunTransform(const Vec4& direction);

    // Draws the sky into the main colour target, from a cube map or procedurally from a sun
    // direction that follows the scene's time of day. In procedural mode it also creates the sun
    // as a directional light (content named "ProceduralSkydomeLightEntity") and moves it every
    // frame.
    class SkyDomeRenderModule : public RenderModule
    {
    public:
        SkyDomeRenderModule();
        ~SkyDomeRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        bool                            IsProcedural() const { return m_procedural; }
        const ProceduralSkyInformation& GetProceduralInformation() const { return m_procInfo; }
        // The sun light while its content is loaded; null before it exists and after unloading.
        LightComponent* GetSunLight() const;

    private:
        // Watches the content manager for the unloading of the sun's block, after which the sun
        // pointers must not be written through.
        class SunContentWatcher final : public ContentListener
        {
        public:
            explicit SunContentWatcher(SkyDomeRenderModule& owner)
                : m_owner(owner)
            {
            }
            void OnNewContentLoaded(ContentBlock*) override {}
            void OnContentUnloaded(ContentBlock* pBlock) override;

        private:
            SkyDomeRenderModule& m_owner;
        };

        void InitSkyDome();
        void InitProcedural();
        void TextureLoadComplete(const std::vector<const Texture*>& textures);
        void InitSunlight();
        void CreateSunlight();
        void UpdateSunDirection();
        std::unique_ptr<PipelineObject> BuildPipeline(const wchar_t* shader, const wchar_t* name);

        bool                     m_procedural = false;
        SkyDomeInformation       m_skyInfo;
        ProceduralSkyInformation m_procInfo;

        // Written by the load completion on a worker, bound by Execute on the main thread: the
        // parameter set is only ever written there (and at Init, before the load can finish).
        std::atomic<const Texture*> m_pLoadedTexture = nullptr;
        const Texture*              m_pBoundTexture  = nullptr;

        LightComponentData m_sunData;
        std::atomic_bool   m_sunRequested = false;

        // Guards the sun pointers: set on the creating worker, cleared on the unloading worker,
        // written through on the main thread.
        mutable std::mutex            m_sunMutex;
        Entity*                       m_pSunEntity = nullptr; // owned by the content manager
        LightComponent*               m_pSunLight  = nullptr;
        const ContentBlock*           m_pSunBlock  = nullptr;
        std::unique_ptr<ContentBlock> m_pUnmanagedSunBlock; // kept alive when nobody took it
        SunContentWatcher             m_sunWatcher{ *this };
        bool                          m_watching = false;

        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pPipeline;
        std::unique_ptr<ParameterSet>   m_pParameters;
        Texture*                        m_pColorTarget = nullptr; // not owned
        UISection                       m_uiSection;
    };

} // namespace vessra
