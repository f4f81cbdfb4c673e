#pragma once

#include "gpu_resource.h"
#include "resource_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vessra
{
    class UploadContext;

    enum class BufferType : uint32_t
    {
        Vertex                = 0,
        Index                 = 1,
        Constant              = 2,
        AccelerationStructure = 3,
        Data                  = 4,
    };

    struct BufferDesc
    {
        BufferType    Type      = BufferType::Vertex;
        ResourceFlags Flags     = ResourceFlags::None;
        uint32_t      Size      = 0;
        uint32_t      Alignment = 0; // 0: the allocator's own
        union
        {
            uint32_t       Stride = 0; // vertex and data buffers
            ResourceFormat Format;     // index buffers: R16_UINT or R32_UINT
        };
        std::wstring Name;

        static BufferDesc Data(const wchar_t* name, uint32_t size, uint32_t stride, uint32_t alignment, ResourceFlags flags);
        static BufferDesc Vertex(const wchar_t* name, uint32_t size, uint32_t stride, uint32_t alignment, ResourceFlags flags);
        // indexFormat: R16_UINT or R32_UINT.
        static BufferDesc Index(const wchar_t* name, uint32_t size, ResourceFormat indexFormat, uint32_t alignment,
                                ResourceFlags flags);
    };

    // Rewrites the description for a new resolution (desc, displayWidth, displayHeight, renderWidth, renderHeight).
    using BufferResizeFunction = std::function<void(BufferDesc&, uint32_t, uint32_t, uint32_t, uint32_t)>;

    enum class IndexType : uint32_t
    {
        Uint16 = 0,
        Uint32 = 1,
    };

    // A buffer range as the recording functions take it.
    struct BufferAddressInfo
    {
        const GPUResource* pResource   = nullptr;
        uint64_t           SizeInBytes = 0;
        uint64_t           Offset      = 0;
        union
        {
            uint64_t  StrideInBytes = 0; // vertex and data buffers; 1 for acceleration structures
            IndexType IndexFormat;       // index buffers
        };
    };

    // One buffer-to-buffer copy region. Both resources must be buffers.
    struct BufferCopyDesc
    {
        BufferCopyDesc() = default;
        // Offsets 0, the whole source buffer.
        BufferCopyDesc(const GPUResource* pSrc, const GPUResource* pDst);

        const GPUResource* pSource      = nullptr;
        const GPUResource* pDestination = nullptr;
        uint64_t           SrcOffset    = 0;
        uint64_t           DstOffset    = 0;
        uint64_t           Size         = 0;
    };

    class BufferInternal;

    class Buffer
    {
    public:
        // On failure logs "Could not create GPU resource for buffer %ls" and returns a buffer without a resource.
        static std::unique_ptr<Buffer> CreateBufferResource(const BufferDesc* pDesc, ResourceState initialState,
                                                            BufferResizeFunction resizeFunction = nullptr);

        virtual ~Buffer();

        Buffer(const Buffer&)            = delete;
        Buffer& operator=(const Buffer&) = delete;

        // Records an upload into the context, then the transition CopyDest -> stateAfter on its
        // graphics list. Nothing is submitted until UploadContext::Execute.
        virtual void CopyData(const void* pData, size_t size, UploadContext* pUploadContext, ResourceState stateAfter) = 0;
        // Uploads now and waits. The tracked state is not changed.
        virtual void CopyDataImmediate(const void* pData, size_t size) = 0;
        virtual BufferAddressInfo GetAddressInfo() const = 0;
        // Rebuilds the resource from the current description, keeping its usage and state.
        virtual void Recreate() = 0;

        void OnRenderingResolutionResize(uint32_t displayWidth, uint32_t displayHeight, uint32_t renderWidth,
                                         uint32_t renderHeight);

        const BufferDesc&  GetDesc() const { return m_bufferDesc; }
        GPUResource*       GetResource() { return m_pResource.get(); }
        const GPUResource* GetResource() const { return m_pResource.get(); }
        bool               IsResizable() const { return static_cast<bool>(m_resizeFunction); }

    protected:
        Buffer(const BufferDesc* pDesc, BufferResizeFunction resizeFunction);

        BufferDesc                   m_bufferDesc;
        std::unique_ptr<GPUResource> m_pResource;
        BufferResizeFunction         m_resizeFunction;
    };

} // namespace vessra
