#pragma once

// Which effects backend a program's effect modules drive, and the few calls that differ between
// them: the interface over the module's scratch memory, the command list and resource wrappers.
// A program chooses once, before the framework runs; modules only ask.

#include "lum_interface.h"

#include <cstdint>
#include <vector>

namespace vessra
{
    class CommandList;
    class GPUResource;

    enum class LumBackendKind
    {
        NativeVulkan, // the effects library's own Vulkan backend
        Framework,    // the backend written on the framework's graphics layer
    };

    void           SetLumBackendKind(LumBackendKind kind);
    LumBackendKind GetLumBackendKind();

    // Sizes `scratch` for `maxContexts` effect contexts of the chosen backend and fills `out`
    // over it; the scratch must outlive every context created through `out`.
    LumErrorCode LumInitBackendInterface(LumInterface* out, std::vector<uint8_t>& scratch, uint32_t maxContexts);

    // The chosen backend's form of a framework command list.
    LumCommandList LumGetCommandList(CommandList* pCmdList);

    // A framework resource wrapped for one dispatch on the chosen backend (see
    // GetLumResourceFromVessra for what the record holds; null gives an empty record).
    LumResource LumGetResource(const GPUResource* resource, const wchar_t* name, LumResourceStates state,
                               LumResourceUsage additionalUsage = 0);

} // namespace vessra
