/*
 * Fills buffer descriptions and handles the part of a resize that does not depend on the device.
 * The resize function rewrites the stored description, and the virtual Recreate then builds the
 * resource from it.
 */
#include "buffer.h"

#include "core/assert.h"

#include <utility>

namespace vessra
{
    BufferDesc BufferDesc::Data(const wchar_t* name, uint32_t size, uint32_t stride, uint32_t alignment, ResourceFlags flags)
    {
        BufferDesc desc;
        desc.Type      = BufferType::Data;
        desc.Flags     = flags;
        desc.Size      = size;
        desc.Alignment = alignment;
        desc.Stride    = stride;
        desc.Name      = name ? name : L"";
        return desc;
    }

    BufferDesc BufferDesc::Vertex(const wchar_t* name, uint32_t size, uint32_t stride, uint32_t alignment, ResourceFlags flags)
    {
        BufferDesc desc = Data(name, size, stride, alignment, flags);
        // Data has already set its own type, so this has to follow the call.
        desc.Type       = BufferType::Vertex;
        return desc;
    }

    BufferDesc BufferDesc::Index(const wchar_t* name, uint32_t size, ResourceFormat indexFormat, uint32_t alignment,
                                 ResourceFlags flags)
    {
        BufferDesc desc = Data(name, size, 0, alignment, flags);
        desc.Type       = BufferType::Index;
        // Format shares its storage with Stride, so it replaces the 0 passed above; writing Stride
        // afterwards would destroy the format.
        desc.Format     = indexFormat;
        return desc;
    }

    // Copies the description, which must not be null, and leaves m_pResource empty.
    Buffer::Buffer(const BufferDesc* pDesc, BufferResizeFunction resizeFunction)
        : m_bufferDesc(*pDesc)
        , m_resizeFunction(std::move(resizeFunction))
    {
    }

    Buffer::~Buffer() = default;

    void Buffer::OnRenderingResolutionResize(uint32_t displayWidth, uint32_t displayHeight, uint32_t renderWidth, uint32_t renderHeight)
    {
        if (!m_resizeFunction)
            CriticalError(L"There no method to resize the buffer");
        // Has to run before Recreate, which reads the size from the description changed here.
        m_resizeFunction(m_bufferDesc, displayWidth, displayHeight, renderWidth, renderHeight);
        Recreate();
    }

} // namespace vessra
