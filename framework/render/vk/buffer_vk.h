#pragma once

#include "render/buffer.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    class BufferInternal final : public Buffer
    {
    public:
        BufferInternal(const BufferDesc* pDesc, ResourceState initialState, BufferResizeFunction resizeFunction);
        ~BufferInternal() override = default;

        void              CopyData(const void* pData, size_t size, UploadContext* pUploadContext, ResourceState stateAfter) override;
        void              CopyDataImmediate(const void* pData, size_t size) override;
        BufferAddressInfo GetAddressInfo() const override;
        void              Recreate() override;
    };

    // Usage bits of a buffer description; acceleration-structure bits only when the device has
    // acceleration structures, and a device address only for their inputs and storage on a device
    // with buffer device addresses.
    VkBufferUsageFlags GetBufferUsage(const BufferDesc& desc, bool accelerationStructures, bool bufferDeviceAddress);

} // namespace vessra
