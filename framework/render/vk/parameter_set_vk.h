#pragma once

#include "render/copy_scheduler.h"
#include "render/device.h"
#include "render/parameter_set.h"

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    // Kinds of binding that keep views and records per register slot.
    enum class ViewKind : uint32_t
    {
        TextureSRV   = 0,
        TextureUAV   = 1,
        BufferSRV    = 2,
        BufferUAV    = 3,
        Sampler      = 4,
        RootConstant = 5, // no view: the dynamic uniform buffer behind a b register
        AccelStruct  = 6, // no view: the top-level structure behind a t register
        Count        = 7,
    };

    constexpr uint32_t kViewKindCount = static_cast<uint32_t>(ViewKind::Count);

    // What one register slot of one copy holds; equal records need no rewrite.
    struct BoundResource
    {
        const void*      pResource = nullptr; // Texture, Buffer, Sampler, GPUResource or TLAS; null: nothing bound
        uint32_t         BindingIndex = 0;    // position of its binding description
        TextureDimension Dimension    = TextureDimension::Unknown;
        int32_t          Mip          = -1;
        int32_t          First        = -1;   // first slice, or first element of a buffer
        int32_t          Count        = -1;   // array size, or element count of a buffer
        uint64_t         Size         = 0;    // constant block size of a root constant buffer

        bool operator==(const BoundResource&) const = default;
    };

    class ParameterSetInternal final : public ParameterSet
    {
    public:
        ParameterSetInternal(RootSignature* pRootSignature, ResourceView* pExternalViews);
        ~ParameterSetInternal() override;

        void OnResourceResized() override;
        void SetRootConstantBufferResource(const GPUResource* pResource, uint64_t size, uint32_t slot) override;
        void SetTextureSRV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip, int32_t arraySize,
                           int32_t firstSlice) override;
        void SetTextureUAV(const Texture* pTexture, TextureDimension dimension, uint32_t slot, int32_t mip, int32_t arraySize,
                           int32_t firstSlice) override;
        void SetBufferSRV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount) override;
        void SetBufferUAV(const Buffer* pBuffer, uint32_t slot, int32_t firstElement, int32_t elementCount) override;
        void SetSampler(const Sampler* pSampler, uint32_t slot) override;
        void SetAccelerationStructure(const TLAS* pTLAS, uint32_t slot) override;
        void UpdateRootConstantBuffer(const BufferAddressInfo* pInfo, uint32_t slot) override;
        void UpdateRoot32BitConstant(uint32_t count, const void* pData, uint32_t shaderRegister) override;
        void Bind(CommandList* pCmdList, const PipelineObject* pPipeline) override;

        // For tests: how many descriptor-set copies exist and which one is current.
        uint32_t        GetCopyCount() const { return static_cast<uint32_t>(m_copies.size()); }
        uint32_t        GetCurrentCopy() const { return m_current; }
        VkDescriptorSet GetDescriptorSet(uint32_t copy) const { return m_copies[copy]->Set; }
        // Dynamic offsets in the order Vulkan applies them (binding number, then array element).
        const std::vector<uint32_t>& GetDynamicOffsets() const { return m_dynamicOffsets; }
        // Whether the set holds a resizable resource and so follows resizes.
        bool            FollowsResizes() const { return m_followsResizes; }

    private:
        // One register slot of one copy. Texture views are shared between the copies that hold
        // the same descriptor, so a view lives until no copy refers to it.
        struct SlotState
        {
            BoundResource                 Record;
            std::shared_ptr<ResourceView> View;
            bool                          Written   = false;
            bool                          Resizable = false;
        };

        struct DescriptorCopy
        {
            VkDescriptorSet                                     Set = VK_NULL_HANDLE;
            std::array<std::vector<SlotState>, kViewKindCount> Slots;
        };

        void AddCopy();
        // Before a change: when the current copy was bound since its last change, move to a copy
        // the GPU no longer reads and bring every binding along.
        void PrepareForChange(const CommandList* pBindingList);
        void InheritBindings(DescriptorCopy& target, const DescriptorCopy& source);
        void WriteSlot(DescriptorCopy& copy, ViewKind kind, uint32_t slot, const BoundResource& record);
        void Set(ViewKind kind, BindingType type, uint32_t slot, BoundResource record);
        void WriteExternalViews(DescriptorCopy& copy);
        void UpdateResizeListener();

        uint32_t                                     m_slotCount[kViewKindCount] = {};
        std::vector<VkDescriptorPool>                m_pools;
        std::vector<std::unique_ptr<DescriptorCopy>> m_copies;
        std::vector<CopyUse>                         m_uses;
        uint32_t                                     m_current          = 0;
        bool                                         m_boundSinceChange = false;

        // Dynamic uniform buffers: offsets in binding order, and each b register's place there.
        std::vector<uint32_t> m_dynamicOffsets;
        std::vector<int32_t>  m_dynamicOffsetPosition; // by b register, -1 outside every set

        // Latest values per push-constant range; every Bind pushes them.
        std::vector<std::vector<uint32_t>> m_pushConstants;

        bool m_followsResizes = false;
    };

} // namespace vessra
