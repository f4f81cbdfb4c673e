/*
 * Records a depth-tested pass that draws the filed surfaces with their entities' current and
 * previous transforms. The constructor prepares the targets' views, the root signature and the
 * parameter set. BuildPipeline reads the targets and the root signature when the draw list asks
 * for a pipeline, so content may arrive only after construction. Execute uploads the scene
 * constants once to root slot 0 and each entity's constants to slot 1 before its draw.
 */
#include "motion_vector_pass.h"

#include "rendermodules/material/material_defines.h"
#include "rendermodules/render_module_environment.h"

#include "core/assert.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/texture.h"
#include "scene/entity.h"

#include <array>

namespace vessra
{
    namespace
    {
        constexpr wchar_t kMotionVectorName[] = L"GBufferMotionVectorRT";
        constexpr wchar_t kDepthName[]        = L"GBufferDepth";

        // The G-buffer's object block with the material words of a plain white surface.
        InstanceInformation MakeObjectBlock(const Entity& entity)
        {
            // The block depends on the entity alone: nothing is read from the surface's material,
            // so all surfaces of one entity get the same values.
            InstanceInformation block;
            block.World          = entity.GetTransform();
            block.PrevWorld      = entity.GetPrevTransform();
            block.EmissiveFactor = Vec4{ 0.0f, 0.0f, 0.0f, 0.0f };
            block.AlbedoFactor   = Vec4{ 1.0f, 1.0f, 1.0f, 1.0f };
            block.PBRParams      = Vec4{ 0.0f, 0.0f, 0.0f, 0.0f };
            block.AlphaCutoff    = 0.0f;
            return block;
        }

        Texture* RequireTarget(const wchar_t* name)
        {
            Texture* pTexture = GetRenderModuleEnvironment().GetRenderTexture(name);
            // Checked here, where the missing name can be reported, because later code
            // dereferences the targets for their formats and resources.
            Assert(AssertLevel::Critical, pTexture != nullptr,
                   L"VRSRenderModule: the render resource %ls is not configured (add it to \"RenderResources\").", name);
            return pTexture;
        }
    } // namespace

    // The builder captures this, so the object has to stay at its address. It is only stored here;
    // the first call comes from AddBlock, when the root signature exists.
    MotionVectorPass::MotionVectorPass()
        : m_drawList([this](const DefineList& defines, const Surface& surface) { return BuildPipeline(defines, surface); })
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        m_pMotionVectorTarget              = RequireTarget(kMotionVectorName);
        m_pDepthTarget                     = RequireTarget(kDepthName);

        RasterViewAllocator* pAllocator = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pAllocator != nullptr, L"VRSRenderModule needs the raster view allocator.");
        m_pMotionVectorView = pAllocator->RequestRasterView(m_pMotionVectorTarget, TextureDimension::Texture2D);
        m_pDepthView        = pAllocator->RequestRasterView(m_pDepthTarget, TextureDimension::Texture2D);

        RootSignatureDesc signatureDesc;
        // The order matters: scene first, object second gives the indices 0 and 1 that the
        // parameter set and Execute use below.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        m_pRootSignature = RootSignature::CreateRootSignature(L"MotionVectorsPass_RootSignature", signatureDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        // These calls set the shared buffer and the size of each block; Execute supplies the
        // actual addresses through UpdateRootConstantBuffer.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(SceneInformation), 0);
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(InstanceInformation), 1);
    }

    MotionVectorPass::~MotionVectorPass() = default;

    // Runs inside FindOrBuildPipeline with the pipeline mutex held, and reads only members the
    // constructor has set. The surface contributes nothing but its position format. Anything else
    // taken from it would also have to enter PipelineKey, or surfaces that differ in it would
    // share the wrong pipeline.
    std::unique_ptr<PipelineObject> MotionVectorPass::BuildPipeline(const DefineList& defines, const Surface& surface) const
    {
        PipelineDesc desc;
        desc.SetRootSignature(m_pRootSignature.get());

        ShaderBuildDesc vertexShader;
        vertexShader.shader     = L"transformVS.hlsl";
        vertexShader.entryPoint = L"MainVS";
        vertexShader.stage      = ShaderStage::Vertex;
        vertexShader.model      = ShaderModel::SM6_0;
        vertexShader.defines    = defines;
        desc.AddShaderDesc(vertexShader);
        // Copying the vertex description carries over the shader model and the defines, so both
        // stages compile with the same ones.
        ShaderBuildDesc pixelShader = vertexShader;
        pixelShader.shader          = L"motionvectorsps.hlsl";
        pixelShader.entryPoint      = L"MainPS";
        pixelShader.stage           = ShaderStage::Pixel;
        desc.AddShaderDesc(pixelShader);
        desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);

        // The formats come from the targets themselves, so they agree with the views Execute
        // binds.
        desc.AddRasterFormats({ m_pMotionVectorTarget->GetDesc().Format }, m_pDepthTarget->GetDesc().Format);

        RasterDesc raster;
        // Without culling, winding does not decide whether a triangle is drawn: both sides write
        // motion.
        raster.CullingMode           = CullMode::None;
        raster.FrontCounterClockwise = false;
        raster.DepthBias             = 0;
        raster.DepthBiasClamp        = 0.0f;
        raster.SlopeScaledDepthBias  = 0.0f;
        raster.DepthClip             = true;
        desc.AddRasterStateDescription(&raster);

        constexpr uint32_t kPosition = static_cast<uint32_t>(VertexAttributeType::Position);
        // Slot 0 is where Execute binds the position buffer, the only stream the pass uses.
        // Three-float and four-float positions need separate pipelines because the format is fixed
        // here.
        desc.AddInputLayout({ { VertexAttributeType::Position, surface.VertexBuffers[kPosition].Format, 0, 0 } });

        DepthDesc depth;
        depth.DepthEnable      = true;
        depth.DepthWriteEnable = true;
        // The comparison is strict, so of two surfaces at equal depth the one filed earlier keeps
        // the pixel. With depth 0.5 to 4 mapped linearly to 0..1, distances 1.5 and 2 give about
        // 0.29 and 0.43, and the nearer one wins in either draw order.
        depth.DepthFunc        = ComparisonFunc::Less; // Greater under inverted depth, by the graphics layer
        depth.StencilEnable    = false;
        desc.AddDepthState(&depth);

        return PipelineObject::CreatePipelineObject(L"MotionVectorsRenderPass_PipelineObj", desc);
    }

    void MotionVectorPass::Execute(CommandList* pCmdList)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        GPUScopedProfileCapture         capture(pCmdList, L"VRS_MotionVectors");

        std::array<Barrier, 2> barriers = {
            Barrier::Transition(m_pMotionVectorTarget->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource),
            Barrier::Transition(m_pDepthTarget->GetResource(), ResourceState::ShaderResource, ResourceState::DepthWrite),
        };
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());

        // Zero means no motion, which is what pixels that no surface covers keep.
        const float clearColor[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        ClearRenderTarget(pCmdList, m_pMotionVectorView, clearColor);
        ClearDepthStencil(pCmdList, m_pDepthView, 0);
        BeginRaster(pCmdList, 1, &m_pMotionVectorView, m_pDepthView, nullptr);

        // Without a scene, a value-initialised block is uploaded, so root slot 0 has constants
        // either way.
        static const SceneInformation kNoScene{};
        const SceneInformation*       pScene    = env.GetSceneInformation();
        const BufferAddressInfo       sceneInfo = env.AllocConstantBuffer(sizeof(SceneInformation), pScene != nullptr ? pScene : &kNoScene);
        m_pParameters->UpdateRootConstantBuffer(&sceneInfo, 0);

        uint32_t width = 0, height = 0;
        GetPassSize(env, width, height);
        SetViewportScissorRect(pCmdList, 0, 0, width, height, 0.0f, 1.0f);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);

        {
            // Held for the whole walk, not just to fetch the list: AddBlock may reallocate the
            // vector, and RemoveBlock has to wait before the entities and surfaces behind the
            // records are released.
            const std::unique_lock<std::mutex> lock = m_drawList.Lock();
            const PipelineObject*              pBound = nullptr;
            for (const MotionVectorDrawRecord& record : m_drawList.GetRecords())
            {
                // Inactive entities stay filed, so switching one on or off needs no change to the
                // list.
                if (!record.pEntity->IsActive())
                    continue;
                // Records keep load order and are not sorted by pipeline. A run that shares one
                // sets it once, while the order A, A, B, A sets it three times.
                if (record.pPipeline != pBound)
                {
                    SetPipelineState(pCmdList, record.pPipeline);
                    pBound = record.pPipeline;
                }
                const InstanceInformation object     = MakeObjectBlock(*record.pEntity);
                // Each draw needs its own allocation: the GPU reads the constants after recording,
                // so a reused address would give earlier draws the last entity's transforms.
                const BufferAddressInfo   objectInfo = env.AllocConstantBuffer(sizeof(InstanceInformation), &object);
                m_pParameters->UpdateRootConstantBuffer(&objectInfo, 1);
                // Bound again for each record, after the update, because the object address
                // changes even when the pipeline does not.
                m_pParameters->Bind(pCmdList, record.pPipeline);

                const Surface&          surface   = *record.pSurface;
                const BufferAddressInfo positions = surface.VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)].pBuffer->GetAddressInfo();
                SetVertexBuffers(pCmdList, 0, 1, &positions);
                const BufferAddressInfo indices = surface.IndexBuffer.pBuffer->GetAddressInfo();
                SetIndexBuffer(pCmdList, &indices);
                DrawIndexedInstanced(pCmdList, surface.IndexBuffer.Count, 1, 0, 0, 0);
            }
        }

        EndRaster(pCmdList, nullptr);
        // Swapping the states turns the opening transitions into their reverse, for example
        // DepthWrite back to ShaderResource. The next Execute names ShaderResource as its source
        // state, so skipping this would make its barriers wrong.
        for (Barrier& barrier : barriers)
            std::swap(barrier.SourceState, barrier.DestState);
        ResourceBarrier(pCmdList, static_cast<uint32_t>(barriers.size()), barriers.data());
    }

} // namespace vessra
