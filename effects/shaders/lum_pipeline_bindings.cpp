/*
 * Turns a shader blob's reflection into the fixed-size binding table of a pipeline state.
 * FillBindings writes one entry per binding and passes each name through Utf8ToUtf16, which leaves
 * a terminated string. FitsJobRecords is a separate check of the counts; FillBindings does not
 * call it, so its caller must supply an output array of at least count entries.
 */
#include "lum_pipeline_bindings.h"

#include <cstring>

namespace lumora
{
    void Utf8ToUtf16(const char* source, LumChar (&target)[LUM_NAME_LENGTH])
    {
        // Supplies the terminator, since the loop writes at most LUM_NAME_LENGTH - 1 units, and
        // makes a null source an empty name.
        std::memset(target, 0, sizeof(target));
        if (source == nullptr)
            return;
        const auto* s      = reinterpret_cast<const unsigned char*>(source);
        uint32_t    length = 0;
        while (*s != 0 && length < LUM_NAME_LENGTH - 1)
        {
            uint32_t codePoint = *s++;
            int      extra     = codePoint >= 0xF0 ? 3 : codePoint >= 0xE0 ? 2 : codePoint >= 0xC0 ? 1 : 0;
            codePoint &= extra == 3 ? 0x07u : extra == 2 ? 0x0Fu : extra == 1 ? 0x1Fu : 0x7Fu;
            // Stops at a byte that is no continuation, so a sequence cut short never reads past
            // the terminator.
            for (; extra > 0 && (*s & 0xC0) == 0x80; --extra)
                codePoint = (codePoint << 6) | (*s++ & 0x3Fu);
            if (codePoint >= 0x10000)
            {
                if (length + 2 > LUM_NAME_LENGTH - 1)
                    break;
                // Example: 0x1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
                codePoint -= 0x10000;
                target[length++] = static_cast<LumChar>(0xD800 + (codePoint >> 10));
                target[length++] = static_cast<LumChar>(0xDC00 + (codePoint & 0x3FF));
            }
            else
                target[length++] = static_cast<LumChar>(codePoint);
        }
    }

    void FillBindings(uint32_t count, const char* const* names, const uint32_t* bindings, const uint32_t* counts,
                      LumResourceBinding* out)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            out[i]           = {};
            out[i].slotIndex = bindings[i];
            out[i].bindCount = counts != nullptr ? counts[i] : 1;
            Utf8ToUtf16(names != nullptr ? names[i] : nullptr, out[i].name);
        }
    }

    uint32_t ElementCount(uint32_t count, const uint32_t* counts)
    {
        uint32_t elements = 0;
        for (uint32_t i = 0; i < count; ++i)
            elements += counts != nullptr ? counts[i] : 1;
        return elements;
    }

    bool FitsJobRecords(const LumShaderBlob& blob)
    {
        // The binding counts come first, so ElementCount walks an array only once its length is
        // known to be within the limit.
        return blob.srvTextureCount <= LUM_MAX_BINDINGS && blob.uavTextureCount <= LUM_MAX_BINDINGS &&
               blob.srvBufferCount <= LUM_MAX_BINDINGS && blob.uavBufferCount <= LUM_MAX_BINDINGS &&
               blob.cbvCount <= LUM_MAX_CONSTANT_BUFFERS &&
               ElementCount(blob.srvTextureCount, blob.boundSRVTextureCounts) <= LUM_MAX_BINDINGS &&
               ElementCount(blob.uavTextureCount, blob.boundUAVTextureCounts) <= LUM_MAX_BINDINGS;
    }
} // namespace lumora
