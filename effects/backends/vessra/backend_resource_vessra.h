#pragma once

// Created and registered resources of the framework-written effects backend.

#include "backend_context_vessra.h"

#include <string>

namespace vessra
{
    enum class TextureDimension : uint32_t;
    struct TextureDesc;
} // namespace vessra

namespace lumora
{
    LumErrorCode CreateResourceVessra(LumInterface* backendInterface, const LumCreateResourceDescription* createDescription,
                                      uint32_t effectContextId, LumResourceInternal* outResource);
    LumErrorCode RegisterResourceVessra(LumInterface* backendInterface, const LumResource* inResource,
                                        uint32_t effectContextId, LumResourceInternal* outResource);
    LumResource            GetResourceVessra(LumInterface* backendInterface, LumResourceInternal resource);
    LumResourceDescription GetResourceDescriptionVessra(LumInterface* backendInterface, LumResourceInternal resource);
    LumErrorCode           DestroyResourceVessra(LumInterface* backendInterface, LumResourceInternal resource);

    // Deletes the record's resource (a staging buffer directly, anything else through the pool)
    // and clears the record.
    void ReleaseResourceVessra(BackendResourceVessra& record);

    // The dimension a texture record is seen with through its views: arrays when the texture has
    // more than one slice or the record asks for an array view; cube maps as cubes for reads
    // unless an array view is asked for, and always as 2D arrays for writes.
    vessra::TextureDimension GetViewDimensionVessra(const vessra::TextureDesc& desc, LumResourceUsage usage, bool write);

    // The texture's real mip count (a description's 0 stands for the full chain).
    uint32_t GetMipCountVessra(const vessra::TextureDesc& desc);

    // An effect's UTF-16 name as the framework's wide text.
    std::wstring WidenVessra(const LumChar* name);

} // namespace lumora
