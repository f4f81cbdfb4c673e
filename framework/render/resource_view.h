#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace vessra
{
    class GPUResource;
    class Sampler;
    class ResourceViewAllocatorInternal;
    struct BufferDesc;
    struct ResourceViewInfo; // backend record of one slot (vk/resource_view_vk.h)
    struct TextureDesc;

    enum class ResourceViewHeapType : uint32_t
    {
        GPUResourceView = 0,
        CPUResourceView = 1,
        CPURenderView   = 2,
        CPUDepthView    = 3,
        GPUSamplerView  = 4,
        Count           = 5,
    };

    constexpr uint32_t kResourceViewHeapTypeCount = static_cast<uint32_t>(ResourceViewHeapType::Count);

    enum class ResourceViewType : uint32_t
    {
        CBV        = 0,
        TextureSRV = 1,
        BufferSRV  = 2,
        TextureUAV = 3,
        BufferUAV  = 4,
        RTV        = 5,
        DSV        = 6,
        Sampler    = 7,
    };

    // The dimension a texture is seen with through one view.
    enum class TextureDimension : uint32_t
    {
        Unknown          = 0,
        Texture1D        = 2,
        Texture1DArray   = 3,
        Texture2D        = 4,
        Texture2DArray   = 5,
        Texture2DMS      = 6,
        Texture2DMSArray = 7,
        Texture3D        = 8,
        TextureCube      = 9,
        TextureCubeArray = 10,
    };

    // A fixed array of view slots of one heap type. Binding a slot replaces (and frees) what it
    // held; the resources themselves belong to their owners.
    class ResourceView
    {
    public:
        virtual ~ResourceView() = default;

        ResourceView(const ResourceView&)            = delete;
        ResourceView& operator=(const ResourceView&) = delete;

        // A copy of one slot; an index out of range is critical.
        virtual ResourceViewInfo GetViewInfo(uint32_t index) const = 0;

        // -1 for mip: every mip from 0; -1 for arraySize: one layer for the plain dimensions and
        // every remaining layer for arrays and cubes; -1 for firstSlice: 0. A request the image
        // cannot satisfy (mip, layers, dimension) is critical, never a bad view.
        virtual void BindTextureResource(const GPUResource* pResource, const TextureDesc& textureDesc, ResourceViewType type,
                                         TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                                         uint32_t index) = 0;
        // -1 for firstElement: 0; -1 for elementCount: to the end of the buffer.
        virtual void BindBufferResource(const GPUResource* pResource, const BufferDesc& bufferDesc, ResourceViewType type,
                                        int32_t firstElement, int32_t elementCount, uint32_t index) = 0;
        virtual void BindSamplerResource(const Sampler* pSampler, uint32_t index) = 0;

        ResourceViewHeapType GetHeapType() const { return m_heapType; }
        uint32_t             GetCount() const { return m_count; }

    protected:
        ResourceView(ResourceViewHeapType heapType, uint32_t count)
            : m_heapType(heapType)
            , m_count(count)
        {
        }

        ResourceViewHeapType m_heapType;
        uint32_t             m_count;
    };

    // Hands out views against one budget per heap type (configuration "Allocations"). The budget
    // is never refunded: deleting a view does not give its slots back.
    class ResourceViewAllocator
    {
    public:
        // Capacities from the configuration (the defaults without a framework).
        static std::unique_ptr<ResourceViewAllocator> CreateResourceViewAllocator();

        virtual ~ResourceViewAllocator() = default;

        ResourceViewAllocator(const ResourceViewAllocator&)            = delete;
        ResourceViewAllocator& operator=(const ResourceViewAllocator&) = delete;

        // Each makes a view of count slots for the caller. Exceeding the heap type's budget is
        // critical (thread-safe).
        std::unique_ptr<ResourceView> AllocateCPUResourceViews(uint32_t count = 1);
        std::unique_ptr<ResourceView> AllocateGPUResourceViews(uint32_t count = 1);
        std::unique_ptr<ResourceView> AllocateGPUSamplerViews(uint32_t count = 1);
        std::unique_ptr<ResourceView> AllocateCPURenderViews(uint32_t count = 1);
        std::unique_ptr<ResourceView> AllocateCPUDepthViews(uint32_t count = 1);
        std::unique_ptr<ResourceView> AllocateViews(ResourceViewHeapType heapType, uint32_t count);

        uint32_t GetCapacity(ResourceViewHeapType heapType) const { return m_capacity[static_cast<uint32_t>(heapType)]; }
        uint32_t GetAllocatedCount(ResourceViewHeapType heapType) const;

    protected:
        explicit ResourceViewAllocator(const uint32_t (&capacity)[kResourceViewHeapTypeCount]);

        // Takes count from the heap type's budget and returns the first slot taken; critical when
        // it does not fit.
        uint32_t Reserve(ResourceViewHeapType heapType, uint32_t count);
        // The view of the slots [firstSlot, firstSlot + count) Reserve took.
        virtual std::unique_ptr<ResourceView> CreateView(ResourceViewHeapType heapType, uint32_t firstSlot, uint32_t count) = 0;

        uint32_t           m_capacity[kResourceViewHeapTypeCount]  = {};
        uint32_t           m_allocated[kResourceViewHeapTypeCount] = {};
        mutable std::mutex m_mutex;
    };

} // namespace vessra
