/*
 * Translates the renderer's resource states into Direct3D 12 state flags. One table pairs each
 * supported state with its native form, and a second list names the read states that may be
 * combined. A request is first looked up whole; if that misses, it is taken apart into read states
 * whose native forms are joined. Nothing is remembered between calls.
 */
#include "barrier_dx12.h"

#include "core/assert.h"

#include <cstdint>

namespace vessra
{
    namespace
    {
        struct StateForm
        {
            // Several neutral states may share one native form, as vertex and constant buffers do,
            // so the table cannot be read backwards without ambiguity.
            ResourceState         State;
            D3D12_RESOURCE_STATES Dx12;
        };

        // The acceleration-structure and shading-rate states are missing: this runtime has neither
        // feature, and its state type cannot hold their values (0x400000, 0x1000000).
        constexpr StateForm kStateForms[] = {
            { ResourceState::Common, D3D12_RESOURCE_STATE_COMMON },
            { ResourceState::VertexBufferResource, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER },
            { ResourceState::ConstantBufferResource, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER },
            { ResourceState::IndexBufferResource, D3D12_RESOURCE_STATE_INDEX_BUFFER },
            { ResourceState::RenderTargetResource, D3D12_RESOURCE_STATE_RENDER_TARGET },
            { ResourceState::UnorderedAccess, D3D12_RESOURCE_STATE_UNORDERED_ACCESS },
            { ResourceState::DepthWrite, D3D12_RESOURCE_STATE_DEPTH_WRITE },
            { ResourceState::DepthRead, D3D12_RESOURCE_STATE_DEPTH_READ },
            { ResourceState::NonPixelShaderResource, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE },
            { ResourceState::PixelShaderResource, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE },
            { ResourceState::ShaderResource,
              static_cast<D3D12_RESOURCE_STATES>(static_cast<uint32_t>(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE) |
                                                 static_cast<uint32_t>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) },
            { ResourceState::DepthShaderResource,
              static_cast<D3D12_RESOURCE_STATES>(static_cast<uint32_t>(D3D12_RESOURCE_STATE_DEPTH_READ) |
                                                 static_cast<uint32_t>(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE) |
                                                 static_cast<uint32_t>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) },
            { ResourceState::IndirectArgument, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT },
            { ResourceState::CopyDest, D3D12_RESOURCE_STATE_COPY_DEST },
            { ResourceState::CopySource, D3D12_RESOURCE_STATE_COPY_SOURCE },
            { ResourceState::ResolveDest, D3D12_RESOURCE_STATE_RESOLVE_DEST },
            { ResourceState::ResolveSource, D3D12_RESOURCE_STATE_RESOLVE_SOURCE },
            { ResourceState::GenericRead, D3D12_RESOURCE_STATE_GENERIC_READ },
            { ResourceState::Present, D3D12_RESOURCE_STATE_PRESENT },
        };

        // The states a resource may be in together with other read states.
        constexpr ResourceState kReadStates[] = {
            ResourceState::VertexBufferResource, ResourceState::ConstantBufferResource, ResourceState::IndexBufferResource,
            ResourceState::DepthRead,            ResourceState::NonPixelShaderResource, ResourceState::PixelShaderResource,
            ResourceState::IndirectArgument,     ResourceState::CopySource,             ResourceState::ResolveSource,
            ResourceState::GenericRead,
        };

        // Matches the whole value, not single bits. On a miss dx12 is left untouched, so callers
        // give it a value beforehand.
        bool FindState(uint32_t bits, D3D12_RESOURCE_STATES& dx12)
        {
            for (const StateForm& form : kStateForms)
            {
                if (static_cast<uint32_t>(form.State) == bits)
                {
                    dx12 = form.Dx12;
                    return true;
                }
            }
            return false;
        }
    } // namespace

    D3D12_RESOURCE_STATES GetDX12ResourceState(ResourceState state)
    {
        D3D12_RESOURCE_STATES dx12 = D3D12_RESOURCE_STATE_COMMON;
        // A write state such as RenderTargetResource can only succeed here, because the split
        // below knows read states alone.
        if (FindState(static_cast<uint32_t>(state), dx12))
            return dx12;

        // A combination: every bit must belong to a read state.
        uint32_t remaining = static_cast<uint32_t>(state);
        uint32_t combined  = 0;
        for (ResourceState read : kReadStates)
        {
            const uint32_t bits = static_cast<uint32_t>(read);
            // One shared bit is enough to take a read state. Its bits are then removed from what
            // remains, so a later entry cannot claim them again.
            if ((remaining & bits) != 0)
            {
                D3D12_RESOURCE_STATES form = D3D12_RESOURCE_STATE_COMMON;
                // The result can be ignored because every entry of kReadStates also has a row in
                // kStateForms. A read state added without such a row would silently contribute
                // COMMON, which is 0.
                FindState(bits, form);
                combined |= static_cast<uint32_t>(form);
                remaining &= ~bits;
            }
        }
        // PixelShaderResource with CopySource leaves nothing over and gives 0x80 | 0x800 = 0x880.
        // RenderTargetResource with CopySource leaves the render-target bit and ends here. The
        // caller cannot tell this COMMON from a requested one except by the log.
        if (remaining != 0)
        {
            LogError(L"Unsupported Resource State conversion requested, returning D3D12_RESOURCE_STATE_COMMON.");
            return D3D12_RESOURCE_STATE_COMMON;
        }
        return static_cast<D3D12_RESOURCE_STATES>(combined);
    }

} // namespace vessra
