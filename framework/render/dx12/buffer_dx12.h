/*
 * Declares the Direct3D 12 side of the neutral Buffer; it adds no fields, so the description, the
 * resource and the resize function it works with are all inherited from the base.
 */
#pragma once

#include "render/buffer.h"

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

} // namespace vessra
