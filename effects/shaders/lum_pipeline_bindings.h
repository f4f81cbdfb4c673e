#pragma once

// What every backend's pipeline creation does with a blob's reflection, free of any graphics API:
// checks it against the job records and fills a pipeline state's binding tables from it.

#include "lum_interface.h"
#include "lum_shader_blob.h"

#include <cstdint>

namespace lumora
{
    // Binding names are ASCII in practice; other UTF-8 sequences are decoded, cut at 63 units.
    void Utf8ToUtf16(const char* source, LumChar (&target)[LUM_NAME_LENGTH]);

    // One binding table entry per reflected binding, numbers unchanged; counts may be null (all 1).
    void FillBindings(uint32_t count, const char* const* names, const uint32_t* bindings, const uint32_t* counts,
                      LumResourceBinding* out);

    // Array elements over count bindings; counts may be null (all 1).
    uint32_t ElementCount(uint32_t count, const uint32_t* counts);

    // The job records hold 16 entries per class (elements for textures) and 3 constant blocks.
    bool FitsJobRecords(const LumShaderBlob& blob);
} // namespace lumora
