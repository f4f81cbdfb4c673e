#pragma once

#include "device.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class Buffer;
    class GPUResource;
    class ResourceViewAllocator;
    class PipelineObject;
    class RasterView;
    class Texture;
    class IndirectWorkload;
    struct Barrier;
    struct BufferAddressInfo;
    struct BufferCopyDesc;
    struct ResourceViewInfo;
    struct TextureCopyDesc;

    struct Viewport
    {
        float X        = 0.0f;
        float Y        = 0.0f;
        float Width    = 0.0f;
        float Height   = 0.0f;
        float MinDepth = 0.0f;
        float MaxDepth = 1.0f;
    };

    struct Rect
    {
        uint32_t Left   = 0;
        uint32_t Top    = 0;
        uint32_t Right  = 0;
        uint32_t Bottom = 0;
    };

    enum class PrimitiveTopology : uint32_t
    {
        Undefined     = 0,
        PointList     = 1,
        LineList      = 2,
        TriangleList  = 3,
        TriangleStrip = 4,
    };

    enum class IndirectCommandType : uint32_t
    {
        Draw        = 0,
        DrawIndexed = 1,
        Dispatch    = 2,
    };

    // Width one-hot in bits 3..5, height one-hot in bits 0..2.
    enum class ShadingRate : uint32_t
    {
        ShadingRate_1X1 = 0x9,
        ShadingRate_1X2 = 0xA,
        ShadingRate_2X1 = 0x11,
        ShadingRate_2X2 = 0x12,
        ShadingRate_2X4 = 0x14,
        ShadingRate_4X2 = 0x22,
        ShadingRate_4X4 = 0x24,
    };

    enum class ShadingRateCombiner : uint32_t
    {
        Passthrough = 0x1,
        Override    = 0x2,
        Min         = 0x4,
        Max         = 0x8,
        Sum         = 0x10,
        Mul         = 0x20,
    };

    enum class VariableShadingMode : uint32_t
    {
        None  = 0,
        Draw  = 1,
        Image = 2,
    };

    struct VariableShadingRateInfo
    {
        VariableShadingMode Mode                = VariableShadingMode::None;
        ShadingRate         BaseShadingRate     = ShadingRate::ShadingRate_1X1;
        const Texture*      ShadingRateImage    = nullptr;
        ShadingRateCombiner Combiners[2]        = { ShadingRateCombiner::Passthrough, ShadingRateCombiner::Passthrough };
    };

    // Most render targets, scissors and vertex buffers one call handles.
    constexpr uint32_t kMaxRenderTargets  = 8;
    constexpr uint32_t kMaxScissorRects   = 8;
    constexpr uint32_t kMaxVertexBuffers  = 11; // one per vertex stream of a surface

    class CommandListInternal;

    // Recorded through the free functions below; belongs to one queue, submitted once, deleted
    // after its submission completed.
    class CommandList
    {
    public:
        virtual ~CommandList() = default;

        CommandList(const CommandList&)            = delete;
        CommandList& operator=(const CommandList&) = delete;

        virtual CommandListInternal*       GetImpl()       = 0;
        virtual const CommandListInternal* GetImpl() const = 0;

        QueueType GetQueueType() const { return m_queueType; }
        bool      IsInRaster() const { return m_inRaster; }
        void      SetInRaster(bool inRaster) { m_inRaster = inRaster; }

    protected:
        explicit CommandList(QueueType queueType)
            : m_queueType(queueType)
        {
        }

        QueueType m_queueType;
        bool      m_inRaster = false;
    };

    void BeginRaster(CommandList* pCmdList, uint32_t numRasterViews, const RasterView* const* pRenderTargets,
                     const RasterView* pDepthView, const VariableShadingRateInfo* pVrsInfo);
    void EndRaster(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo);
    void BeginVRSRendering(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo);
    void EndVRSRendering(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo);
    void SetShadingRate(CommandList* pCmdList, ShadingRate shadingRate, const ShadingRateCombiner* pCombiners,
                        const GPUResource* pShadingRateImage);

    void Dispatch(CommandList* pCmdList, uint32_t numGroupX, uint32_t numGroupY, uint32_t numGroupZ);
    void DrawInstanced(CommandList* pCmdList, uint32_t vertexCountPerInstance, uint32_t instanceCount,
                       uint32_t startVertex, uint32_t startInstance);
    void DrawIndexedInstanced(CommandList* pCmdList, uint32_t indexCountPerInstance, uint32_t instanceCount,
                              uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);
    void ExecuteIndirect(CommandList* pCmdList, const IndirectWorkload* pIndirectWorkload, const Buffer* pArgumentBuffer,
                         uint32_t maxCommandCount, uint32_t argumentOffset);

    void ClearRenderTarget(CommandList* pCmdList, const ResourceViewInfo* pRendertargetView, const float clearColor[4]);
    void ClearDepthStencil(CommandList* pCmdList, const ResourceViewInfo* pDepthStencilView, uint8_t stencilValue);
    // The same through a raster view, for callers outside the backend.
    void ClearRenderTarget(CommandList* pCmdList, const RasterView* pRenderTargetView, const float clearColor[4]);
    void ClearDepthStencil(CommandList* pCmdList, const RasterView* pDepthStencilView, uint8_t stencilValue);

    // Clears every mip and array layer of a colour texture, which must be in UnorderedAccess, to
    // clearColor; pGpuView must be its TextureUAV view. Later shader access sees the values. The
    // CPU view is not used here.
    void ClearUAVFloat(CommandList* pCmdList, const GPUResource* pResource, const ResourceViewInfo* pGpuView,
                       const ResourceViewInfo* pCpuView, const float clearColor[4]);

    // Binds the shader-visible view heaps of pAllocator (the framework's when null) to the command
    // list again, after foreign code (the effects backend) recorded into it. Vulkan binds sets per
    // draw, so there is nothing to restore there.
    void SetAllResourceViewHeaps(CommandList* pCmdList, ResourceViewAllocator* pAllocator = nullptr);

    void CopyBufferRegion(CommandList* pCmdList, const BufferCopyDesc* pCopyDesc);
    // Writes values[i] at byte offset offsets[i] of the buffer pResource, in command order, without
    // an upload buffer; the arrays are copied into the command list. The buffer must be in CopyDest
    // (no barrier is recorded). Critical inside a raster scope, for a resource that is not a
    // buffer, and for an offset that is not a multiple of 4 or whose word lies outside the buffer.
    void WriteBufferImmediate(CommandList* pCmdList, const GPUResource* pResource, uint32_t count, const uint32_t* offsets,
                              const uint32_t* values);
    void CopyTextureRegion(CommandList* pCmdList, const TextureCopyDesc* pCopyDesc);

    void CloseCmdList(CommandList* pCmdList);

    void SetPipelineState(CommandList* pCmdList, const PipelineObject* pPipeline);
    void SetPrimitiveTopology(CommandList* pCmdList, PrimitiveTopology topology);
    void SetScissorRects(CommandList* pCmdList, uint32_t numRects, const Rect* pRectList);
    void SetViewport(CommandList* pCmdList, const Viewport* pViewport);
    void SetViewportScissorRect(CommandList* pCmdList, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                float nearDist, float farDist);
    void SetVertexBuffers(CommandList* pCmdList, uint32_t startSlot, uint32_t numBuffers,
                          const BufferAddressInfo* pVertexBufferView);
    void SetIndexBuffer(CommandList* pCmdList, const BufferAddressInfo* pIndexBufferView);

} // namespace vessra
