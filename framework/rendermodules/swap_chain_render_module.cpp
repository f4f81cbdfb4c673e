/*
 * Copies the final colour texture to the swap chain's current back buffer with a full-screen
 * triangle. Init looks up source and target and builds the root signature, pipeline and parameter
 * set once; Execute then records the copy each frame, passing the display mode to the pixel shader
 * in a constant buffer. Init must have succeeded before Execute, which uses those objects
 * unchecked. The back buffer is expected in the shader resource state and is returned to it
 * afterwards.
 */
#include "swap_chain_render_module.h"

#include "render_module_environment.h"

#include "core/assert.h"
#include "core/profiler.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/root_signature.h"
#include "render/texture.h"

namespace vessra
{
    namespace
    {
        // A full-screen triangle from the vertex index.
        constexpr uint32_t kFullscreenVertexCount = 3;
    } // namespace

    SwapChainRenderModule::SwapChainRenderModule()
        : RenderModule(L"SwapChainRenderModule")
    {
    }

    SwapChainRenderModule::~SwapChainRenderModule() = default;

    void SwapChainRenderModule::Init(const json& /*initData*/)
    {
        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();

        // The source is looked up by this module's own name, so the name given to the constructor
        // has to match the one the environment knows.
        m_pSource = env.GetColorTarget(GetName().c_str());
        // Without a source every frame would bind nothing; stop with the reason instead.
        Assert(AssertLevel::Critical, m_pSource != nullptr,
               L"Couldn't find the final render resource (HDR11Color) to copy to the swapchain when initializing "
               L"SwapChainRenderModule.");

        RootSignatureDesc signatureDesc;
        // Both entries use slot 0 and are visible to the pixel stage only. The parameter set below
        // fills the same slots, so a change here has to be repeated there.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Pixel, 1);
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1);
        m_pRootSignature = RootSignature::CreateRootSignature(L"SampleRenderPass_RootSignature", signatureDesc);

        m_pTarget = env.GetPresentTarget();
        Assert(AssertLevel::Critical, m_pTarget != nullptr,
               L"Couldn't get the swapchain render target when initializing SwapChainRenderModule.");

        const TextureDesc& sourceDesc = m_pSource->GetDesc();
        const TextureDesc& targetDesc = m_pTarget->GetDesc();
        // Both dimensions have to agree. A mismatch is reported at Error level, while an absent
        // source or target is Critical.
        Assert(AssertLevel::Error, sourceDesc.Width == targetDesc.Width && sourceDesc.Height == targetDesc.Height,
               L"Final Render Resource and SwapChain width does not match.");

        RasterViewAllocator* pRasterViews = env.GetRasterViewAllocator();
        Assert(AssertLevel::Critical, pRasterViews != nullptr,
               L"SwapChainRenderModule needs the raster view allocator, and the framework has none.");
        m_pRasterView = pRasterViews->RequestRasterView(m_pTarget, TextureDimension::Texture2D, -1, -1, -1);

        ShaderBuildDesc vertexDesc;
        vertexDesc.shader     = L"fullscreen.hlsl";
        vertexDesc.entryPoint = L"FullscreenVS";
        vertexDesc.stage      = ShaderStage::Vertex;
        vertexDesc.model      = ShaderModel::SM6_0;
        ShaderBuildDesc pixelDesc;
        pixelDesc.shader     = L"copytexture.hlsl";
        pixelDesc.entryPoint = L"CopyTextureToSwapChainPS";
        pixelDesc.stage      = ShaderStage::Pixel;
        pixelDesc.model      = ShaderModel::SM6_0;

        PipelineDesc pipelineDesc;
        pipelineDesc.SetRootSignature(m_pRootSignature.get());
        pipelineDesc.AddShaderDesc(vertexDesc);
        pipelineDesc.AddShaderDesc(pixelDesc);
        pipelineDesc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
        // The pipeline is tied to the target's format as it is now; a swap chain with another
        // format would need a new pipeline.
        pipelineDesc.AddRasterFormat(targetDesc.Format);
        m_pPipelineObj = PipelineObject::CreatePipelineObject(L"SwapChainCopyPass_PipelineObj", pipelineDesc);

        m_pParameters = ParameterSet::CreateParameterSet(m_pRootSignature.get());
        // The size bound here has to equal the size allocated in Execute, where the address is
        // replaced every frame.
        m_pParameters->SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(m_displayMode), 0);
        m_pParameters->SetTextureSRV(m_pSource, TextureDimension::Texture2D, 0, -1, -1, -1);

        // Set last, once everything Execute uses has been created.
        SetModuleReady(true);
    }

    void SwapChainRenderModule::Execute(double /*deltaTime*/, CommandList* pCmdList)
    {
        // Lives until the function returns, so the measured span includes both barriers.
        GPUScopedProfileCapture capture(pCmdList, L"SwapChain");

        const RenderModuleEnvironment& env = GetRenderModuleEnvironment();
        // Read every frame, so a change of display mode takes effect without another Init.
        m_displayMode = static_cast<uint32_t>(env.GetDisplayMode());

        // Fetched per frame because a swap chain rotates through several buffers. Both barriers
        // must use this same resource.
        GPUResource*  pBackBuffer    = GetCurrentTargetResource(m_pTarget);
        const Barrier toRenderTarget = Barrier::Transition(pBackBuffer, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        ResourceBarrier(pCmdList, 1, &toRenderTarget);

        BeginRaster(pCmdList, 1, &m_pRasterView, nullptr, nullptr);

        // Constants are allocated anew each frame, as the GPU may still be reading those of an
        // earlier one. The address has to be updated before Bind, which puts the parameters on the
        // command list.
        const BufferAddressInfo constants = env.AllocConstantBuffer(sizeof(m_displayMode), &m_displayMode);
        m_pParameters->UpdateRootConstantBuffer(&constants, 0);
        m_pParameters->Bind(pCmdList, m_pPipelineObj.get());

        const ResolutionInfo resolution = env.GetResolutionInfo();
        // Covers the display size, not the render size: upscaling, if there is any, is already
        // done by this point.
        SetViewportScissorRect(pCmdList, 0, 0, resolution.DisplayWidth, resolution.DisplayHeight, 0.0f, 1.0f);
        SetPrimitiveTopology(pCmdList, PrimitiveTopology::TriangleList);
        SetPipelineState(pCmdList, m_pPipelineObj.get());
        DrawInstanced(pCmdList, kFullscreenVertexCount, 1, 0, 0);

        // The raster pass is closed before the back buffer changes state, since it is still bound
        // as a render target until then.
        EndRaster(pCmdList, nullptr);

        // Restores the state that the first barrier of the next use names as its starting point;
        // without it that transition would begin from the wrong state.
        const Barrier toShaderResource = Barrier::Transition(pBackBuffer, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
        ResourceBarrier(pCmdList, 1, &toShaderResource);
    }

} // namespace vessra
