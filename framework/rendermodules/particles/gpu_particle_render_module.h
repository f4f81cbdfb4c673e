#pragma once

#include "core/math/vector_math.h"
#include "core/render_module.h"
#include "core/ui_section.h"
#include "rendermodules/parallelsort/parallel_sort.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class Buffer;
    class ParameterSet;
    class ParticleSystem;
    class PipelineObject;
    class RootSignature;
    class Texture;

    // Block b0 of the particle passes (528 bytes).
    struct ParticleSimulationConstants
    {
        Vec4     EmitterTable0[4];
        Vec4     EmitterTable1[4];
        Vec4     EmitterPositions[4];
        Mat4     ViewProjection;
        Mat4     View;
        Mat4     InverseView;
        Mat4     InverseProjection;
        Vec4     EyePosition;
        Vec4     SunDirection = { 0.7f, 0.7f, 0.0f, 0.0f };
        uint32_t ScreenWidth  = 0;
        uint32_t ScreenHeight = 0;
        float    ElapsedTime  = 0.0f;
        float    CollisionThickness = 4.0f;
        uint32_t Padding0[3]  = {};
        float    FrameTime    = 0.0f;
        uint32_t MaxParticles = 0;
        uint32_t Padding1[3]  = {};
    };
    static_assert(sizeof(ParticleSimulationConstants) == 528, "the particle passes read a 528-byte block");

    // Block b1 of the emit pass, one per emitter (96 bytes).
    struct ParticleEmitterConstants
    {
        Vec4     EmitterPosition;
        Vec4     EmitterVelocity;
        Vec4     PositionVariance;
        uint32_t EmitCount        = 0;
        float    Lifespan         = 0.0f;
        float    StartSize        = 0.0f;
        float    EndSize          = 0.0f;
        float    VelocityVariance = 0.0f;
        float    Mass             = 0.0f;
        uint32_t EmitterIndex     = 0;
        uint32_t Streaks          = 0;
        uint32_t AtlasIndex       = 0;
        uint32_t Padding[3]       = {};
    };
    static_assert(sizeof(ParticleEmitterConstants) == 96, "the emit pass reads a 96-byte block");

    // Threads per group of the passes.
    inline constexpr uint32_t kParticleSimulateGroupSize = 256;
    inline constexpr uint32_t kParticleEmitGroupSize     = 1024;
    // The elapsed time handed to the shaders stays below this many seconds.
    inline constexpr float kParticleElapsedTimeWrap = 10.0f;

    // Emit groups for one emitter's count this frame; the count is clamped to the pool first,
    // so the dispatch stays within the device's group limit.
    uint32_t ParticleEmitGroupCount(int64_t emitCount);
    // elapsed + deltaTime, wrapped once below kParticleElapsedTimeWrap.
    float AdvanceParticleElapsedTime(float elapsed, double deltaTime);

    // Simulates every active particle spawner on the GPU: emission from a dead-index list,
    // integration under gravity, death back to the list, and an alive list with back-to-front
    // sort keys and indexed-draw arguments; just before translucency the alive lists are sorted
    // with the GPU radix sort.
    class GPUParticleRenderModule : public RenderModule
    {
    public:
        GPUParticleRenderModule();
        ~GPUParticleRenderModule() override;

        void Init(const json& initData) override;
        void Execute(double deltaTime, CommandList* pCmdList) override;

        // One spawner's frame: reset on its first simulation, emission (while animation is on),
        // then the simulation pass.
        void Simulate(double deltaTime, CommandList* pCmdList, ParticleSystem& system);
        // Sorts one simulated spawner's alive list by its keys.
        void Sort(CommandList* pCmdList, ParticleSystem& system);

        bool  IsAnimationEnabled() const { return m_animate; }
        void  SetAnimationEnabled(bool enabled) { m_animate = enabled; }
        bool  IsSortEnabled() const { return m_sortEnabled; }
        float GetElapsedTime() const { return m_elapsedTime; }

    private:
        void Emit(CommandList* pCmdList, ParticleSystem& system);
        void PreTranslucencySort(CommandList* pCmdList);

        Texture* m_pDepthTarget = nullptr; // not owned

        std::unique_ptr<RootSignature>  m_pRootSignature;
        std::unique_ptr<PipelineObject> m_pResetPipeline;
        std::unique_ptr<PipelineObject> m_pSimulatePipeline;
        std::unique_ptr<PipelineObject> m_pEmitPipeline;
        std::unique_ptr<ParameterSet>   m_pParameters;
        // Zeros copied over the alive count and the draw arguments before each simulation.
        std::unique_ptr<Buffer>         m_pZeros;

        ParallelSort m_sort;
        float        m_elapsedTime = 0.0f;
        bool         m_animate     = true;
        bool         m_sortEnabled = true;
        bool         m_uiRegistered = false;
        UISection    m_uiSection;
    };

} // namespace vessra
