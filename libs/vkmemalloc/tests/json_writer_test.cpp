/*
 * Checks the text QmbJsonWriter produces, both directly and through the detailed map of a TLSF
 * block. The blocks and allocations are built with null owners, so no Vulkan device is needed. The
 * map tests place a buffer through AllocateBuffer, render the block with MapOf and compare the
 * text, down to spaces and line breaks.
 */
#include "json_writer.h"

#include "allocation.h"
#include "block_metadata_tlsf.h"

#include <gtest/gtest.h>

#include <string>

namespace vessra {
namespace {

constexpr uint32_t kUsage130 = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT; // 2 + 128

// WriteDetailedMap writes members without the braces around them, so the object is opened and
// closed here. The text is copied into a string because the writer ends with this function.
std::string MapOf(const QmbBlockMetadata& metadata)
{
    QmbJsonWriter json(nullptr);
    json.BeginObject();
    metadata.WriteDetailedMap(json);
    json.EndObject();
    return std::string(json.View());
}

// Follows the order the metadata needs: find a place, commit it, then give the allocation the
// handle of that place. Returns null if no place is found. The metadata is given the allocation's
// address, so the allocation must still exist when the map is written.
QmbAllocation* AllocateBuffer(QmbBlockMetadata& metadata, QmbAllocation& allocation, VkDeviceSize size)
{
    QmbAllocationRequest request;
    if (!metadata.CreateAllocationRequest(size, 1, false, QmbSuballocationKind::Buffer, 0, &request)) {
        return nullptr;
    }
    metadata.Alloc(request, QmbSuballocationKind::Buffer, &allocation);
    allocation.InitBlockAllocation(nullptr, request.handle, 1, request.size, 0, QmbSuballocationKind::Buffer, false);
    return &allocation;
}

TEST(DetailedMap, GoldenBlockWithOneBuffer)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(4096);
    QmbAllocation allocation(false);
    ASSERT_NE(AllocateBuffer(metadata, allocation, 256), nullptr);
    allocation.SetResourceUsage(kUsage130);

    // The free remainder starts where the buffer ends, at 256, and holds 4096 - 256 = 3840 bytes.
    EXPECT_EQ(MapOf(metadata), "{\n"
                               "  \"TotalBytes\": 4096,\n"
                               "  \"UnusedBytes\": 3840,\n"
                               "  \"Allocations\": 1,\n"
                               "  \"UnusedRanges\": 1,\n"
                               "  \"Suballocations\": [\n"
                               "    {\"Offset\": 0, \"Type\": \"BUFFER\", \"Size\": 256, \"Usage\": 130},\n"
                               "    {\"Offset\": 256, \"Type\": \"FREE\", \"Size\": 3840}\n"
                               "  ]\n"
                               "}");
}

TEST(DetailedMap, EmptyBlockIsOneFreeRange)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(4096);
    const std::string map = MapOf(metadata);
    EXPECT_NE(map.find("\"Allocations\": 0,\n  \"UnusedRanges\": 1"), std::string::npos) << map;
    EXPECT_NE(map.find("{\"Offset\": 0, \"Type\": \"FREE\", \"Size\": 4096}"), std::string::npos) << map;
}

TEST(DetailedMap, NameAndUserDataAreWrittenEscaped)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(4096);
    QmbAllocation allocation(false);
    ASSERT_NE(AllocateBuffer(metadata, allocation, 512), nullptr);
    int marker = 0;
    allocation.SetUserData(&marker);
    // The literal is split before the d because a hex escape would otherwise take it as a further
    // digit. The expected text shows the tab and quote escaped and the two non-ASCII bytes
    // dropped.
    allocation.SetName(nullptr, "a\tb\"c\xC3\xA9" "d");
    const std::string map = MapOf(metadata);
    char pointerText[32];
    // The text of %p differs between platforms, so the expected value is formatted at run time.
    std::snprintf(pointerText, sizeof(pointerText), "%p", static_cast<void*>(&marker));
    EXPECT_NE(map.find(std::string("\"Usage\": 0, \"CustomData\": \"") + pointerText + "\", \"Name\": \"a\\tb\\\"cd\"}"),
              std::string::npos)
        << map;
    allocation.SetName(nullptr, nullptr);
    EXPECT_EQ(allocation.Name(), nullptr);
}

TEST(JsonWriter, NestedCollectionsAndNumbers)
{
    QmbJsonWriter json(nullptr);
    json.BeginArray();
    // The largest 64-bit value, which would lose digits if it passed through a double.
    json.WriteNumber(uint64_t{18446744073709551615ull});
    // Passing true keeps a collection on one line, as the expected text shows.
    json.BeginObject(true);
    json.WriteString("K");
    json.BeginArray(true);
    json.WriteNumber(uint32_t{0});
    json.WriteNumber(uint32_t{7});
    json.EndArray();
    json.EndObject();
    json.BeginString("x");
    // Control characters with a short JSON escape get it, 0x01 is dropped, and 0x7f passes through
    // unchanged.
    json.ContinueString("\\\b\f\n\r\x01\x7f");
    json.EndString("y");
    json.EndArray();
    EXPECT_EQ(json.View(), "[\n  18446744073709551615,\n  {\"K\": [0, 7]},\n  \"x\\\\\\b\\f\\n\\r\x7fy\"\n]");
}

} // namespace
} // namespace vessra
