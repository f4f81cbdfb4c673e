// libFuzzer target: the DDS reader must refuse any input cleanly, and what it accepts must lie
// within the bytes it was given.
#include "content/dds_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader sees exactly these bytes on the heap.
    std::vector<uint8_t> bytes(data, data + size);
    vessra::DDSImageInfo info;
    if (vessra::ParseDDS(bytes.empty() ? nullptr : bytes.data(), bytes.size(), info) != vessra::DDSResult::Ok)
        return 0;
    if (info.DataOffset > size || info.DataSize > size - info.DataOffset)
        __builtin_trap();
    // Touch every pixel byte the upload would read.
    volatile uint8_t sink = 0;
    for (uint64_t i = 0; i < info.DataSize; i += 64)
        sink = sink + bytes[info.DataOffset + i];
    return 0;
}
