#pragma once

// Resource states in their Direct3D 12 form, for barriers and resource creation.

#include "render/barrier.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

namespace vessra
{
    // One state, or a combination of read-only states (each read state's bits together, as
    // Direct3D 12 allows). Anything else, a write state combined with another state included,
    // logs an error and gives COMMON; so do the acceleration-structure and shading-rate states,
    // which this runtime does not have.
    D3D12_RESOURCE_STATES GetDX12ResourceState(ResourceState state);

} // namespace vessra
