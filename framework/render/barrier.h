/*
 * Defines the vocabulary for resource state changes: states as bit flags, a barrier record and the
 * call that records a batch of them. Callers build records with the two factory functions and pass
 * them as an array. A transition names the state it expects to leave, which is checked against the
 * tracked state, so it must match what earlier barriers left behind.
 */
#pragma once

#include <cstdint>

namespace vessra
{
    class GPUResource;

    // Tracked state of one sub-resource. Single states are bits; a few named combinations exist.
    enum class ResourceState : uint32_t
    {
        // Has no bit set, so masking with & cannot detect it; compare for equality.
        Common                 = 0,
        VertexBufferResource   = 0x1,
        ConstantBufferResource = 0x2,
        IndexBufferResource    = 0x4,
        RenderTargetResource   = 0x8,
        UnorderedAccess        = 0x10,
        DepthWrite             = 0x20,
        DepthRead              = 0x40,
        NonPixelShaderResource = 0x80,
        PixelShaderResource    = 0x100,
        // Both shader bits, 0x80 | 0x100 = 0x180. A mask test against it gives non-zero when just
        // one of them is set.
        ShaderResource         = NonPixelShaderResource | PixelShaderResource,
        // Adds the depth read bit to both shader bits, 0x40 | 0x180 = 0x1C0, for depth that is
        // tested and sampled at once.
        DepthShaderResource    = DepthRead | ShaderResource,
        IndirectArgument       = 0x200,
        CopyDest               = 0x400,
        CopySource             = 0x800,
        ResolveDest            = 0x1000,
        ResolveSource          = 0x2000,
        RTAccelerationStruct   = 0x4000,
        ShadingRateSource      = 0x8000,
        GenericRead            = 0x10000,
        Present                = 0x20000,
        // All bits set, so masking it with any single state gives that state; test for it by
        // equality before looking at bits.
        Undefined              = 0xFFFFFFFF,
    };

    // A scoped enum has no bit operators of its own; constexpr keeps combined states usable in
    // constant expressions.
    constexpr ResourceState operator|(ResourceState a, ResourceState b)
    {
        return static_cast<ResourceState>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }
    constexpr ResourceState operator&(ResourceState a, ResourceState b)
    {
        return static_cast<ResourceState>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
    }

    enum class BarrierType : uint32_t
    {
        Transition = 0,
        Aliasing   = 1,
        UAV        = 2,
    };

    // Sub-resource index meaning "every sub-resource" (and "the first" for state queries).
    constexpr uint32_t kAllSubResources = 0xFFFFFFFF;

    struct Barrier
    {
        BarrierType   Type        = BarrierType::Transition;
        // Not const, because recording a transition updates the state tracked for the resource.
        GPUResource*  pResource   = nullptr;
        ResourceState SourceState = ResourceState::Common;
        ResourceState DestState   = ResourceState::Common;
        uint32_t      SubResource = kAllSubResources;

        static Barrier Transition(GPUResource* pResource, ResourceState sourceState, ResourceState destState,
                                  uint32_t subResource = kAllSubResources)
        {
            // The values are matched to the fields by position, so reordering the fields of
            // Barrier means changing both factories.
            return Barrier{ BarrierType::Transition, pResource, sourceState, destState, subResource };
        }

        static Barrier UAV(GPUResource* pResource)
        {
            // Source and destination are equal because this barrier orders unordered accesses to
            // the resource and leaves its state alone.
            return Barrier{ BarrierType::UAV, pResource, ResourceState::UnorderedAccess, ResourceState::UnorderedAccess,
                            kAllSubResources };
        }
    };

    class CommandList;

    // Checks every transition against the tracked state, records all of them in one pipeline
    // barrier and updates the tracked states.
    void ResourceBarrier(CommandList* pCmdList, uint32_t barrierCount, const Barrier* pBarriers);

} // namespace vessra
