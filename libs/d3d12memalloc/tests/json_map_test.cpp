/*
 * Checks the JSON maps and the statistics that TLSF and linear block metadata report about
 * themselves. MapOf lets the metadata write its map through JsonTextWriter into a wide string and
 * turns that into UTF-8. The golden tests compare this text character by character, then
 * ExpectMapMatches parses it and checks it against the metadata it came from. One test covers the
 * writer's string escapes alone, and the last compares the simple and the detailed statistics.
 * Metadata, allocations and allocator have to be released in that order of dependence, with the
 * allocator last.
 */
#include "block_list.h"
#include "block_metadata_linear.h"
#include "block_metadata_tlsf.h"
#include "json_text_writer.h"
#include "test_env.h"

#include <nlohmann/json.hpp>

#include <string>

namespace D3D12Qa::test {
namespace {

constexpr UINT64 kMiB = UINT64{1} << 20;

// UTF-16 to UTF-8, for the JSON parser.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate is joined with the unit after it, and ++i consumes that unit. For D83D
        // DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The bounds check keeps a high
        // surrogate at the very end from reading past the text; it is then encoded like any other
        // unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9. The writer leaves this character
            // unescaped, so it can reach this branch.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes are needed only for joined surrogate pairs: U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string MapOf(const BlockMetadata& metadata, const HostMemory& host)
{
    WideStringBuilder text(host);
    JsonTextWriter json(text, host);
    // WriteJsonMap writes only the members, so the enclosing object is opened and closed here.
    // Without it the text would not parse.
    json.BeginObject();
    metadata.WriteJsonMap(json);
    json.EndObject();
    // The result owns its bytes, so it stays valid after the builder behind the view is destroyed.
    return ToUtf8(text.View());
}

// The header agrees with the metadata, and the entries tile the block in address order.
void ExpectMapMatches(const std::string& map, const BlockMetadata& metadata)
{
    // parse throws on malformed text, so a broken map fails here before any value is compared.
    const nlohmann::json parsed = nlohmann::json::parse(map);
    EXPECT_EQ(parsed["TotalBytes"], metadata.Size());
    EXPECT_EQ(parsed["UnusedBytes"], metadata.FreeBytes());
    EXPECT_EQ(parsed["Allocations"], metadata.AllocationCount());
    uint64_t offset = 0;
    size_t unused = 0;
    for (const nlohmann::json& entry : parsed["Suballocations"]) {
        // Each entry must begin where the one before it ended, so a gap, an overlap or a wrong
        // order shows at the first bad entry.
        EXPECT_EQ(entry["Offset"], offset);
        offset += entry["Size"].get<uint64_t>();
        unused += entry["Type"] == "FREE" ? 1 : 0;
    }
    // The running offset must end at the block size; this catches a free tail that was left out.
    // In the TLSF map, 65536 + 262144 + 8060928 = 8388608.
    EXPECT_EQ(offset, metadata.Size());
    EXPECT_EQ(parsed["UnusedRanges"], unused);
}

TEST(JsonMap, TlsfBlockOfTheAllocatorGolden)
{
    TestEnv env;
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    const AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT);
    D3D12_RESOURCE_DESC buffer = BufferDesc(1000);
    // The buffer's golden entry has no Layout member, while the texture's layout below appears as
    // 2. The two resources cover both forms.
    buffer.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    D3D12_RESOURCE_DESC texture = TextureDesc(256, 256);
    // The flag's value is 4, which the map shows as Usage.
    texture.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    texture.Layout = D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE;
    Allocation* first = nullptr;
    Allocation* second = nullptr;
    // A null resource pointer means the caller takes no reference, so releasing the allocation is
    // enough to clean up.
    ASSERT_EQ(allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &first,
                                        IID_ID3D12Resource, nullptr),
              S_OK);
    AllocationDesc named = allocDesc;
    // Only the number matters: it must come back in decimal as CustomData. The first allocation
    // has no private data and its entry has no such member.
    named.pPrivateData = reinterpret_cast<void*>(uintptr_t{4660});
    ASSERT_EQ(allocator->CreateResource(&named, &texture, D3D12_RESOURCE_STATE_COMMON, nullptr, &second,
                                        IID_ID3D12Resource, nullptr),
              S_OK);
    second->SetName(L"albedo\t\u20AC");

    const BlockList& list = *allocator->GetState()->BlockListAt(0);
    // Both resources must share one block, or the map of block 0 would miss an entry.
    ASSERT_EQ(list.BlockCount(), 1u);
    const BlockMetadata& metadata = list.BlockAt(0).Metadata();
    const std::string map = MapOf(metadata, allocator->GetState()->Host());
    // The 1000-byte buffer occupies a whole 64 KiB page and the texture 256 * 256 * 4 = 262144
    // bytes. This leaves 8388608 - 327680 = 8060928 bytes free in the 8 MiB block.
    EXPECT_EQ(map, "{\n"
                   "  \"TotalBytes\": 8388608, \n"
                   "  \"UnusedBytes\": 8060928, \n"
                   "  \"Allocations\": 2, \n"
                   "  \"UnusedRanges\": 1, \n"
                   "  \"Suballocations\": [\n"
                   "    {\"Offset\": 0, \"Type\": \"BUFFER\", \"Size\": 65536, \"Usage\": 0}, \n"
                   "    {\"Offset\": 65536, \"Type\": \"TEXTURE2D\", \"Size\": 262144, \"Usage\": 4, "
                   "\"CustomData\": 4660, \"Name\": \"albedo\\t\\u20AC\", \"Layout\": 2}, \n"
                   "    {\"Offset\": 327680, \"Type\": \"FREE\", \"Size\": 8060928}\n"
                   "  ]\n"
                   "}");
    ExpectMapMatches(map, metadata);
    first->Release();
    second->Release();
    allocator->Release();
}

TEST(JsonMap, LinearDoubleStackGolden)
{
    TestEnv env;
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    AllocatorState& state = *allocator->GetState();
    const HostMemory& host = state.Host();
    // The metadata frees through the allocator's host memory: it goes first.
    {
        // The check for live entries accepts everything, since the private data here are
        // Allocation objects and not the harness's ShadowEntry.
        BlockMetadata_Linear metadata(host, [](const void*, vessra::QmbAllocHandle, UINT64) { return true; });
        metadata.Init(4096);
        // These objects never get a resource, which is why the map shows their type as UNKNOWN.
        Allocation* objects[3] = {state.NewAllocation(256), state.NewAllocation(512), state.NewAllocation(1024)};
        // Pairs of size and top-down flag. The first two stack up from 0 to 768 and the third ends
        // at the top, at 4096 - 1024 = 3072, so the single gap is 3072 - 768 = 2304 bytes.
        const std::pair<uint64_t, bool> placements[] = {{256, false}, {512, false}, {1024, true}};
        for (size_t i = 0; i < 3; ++i) {
            PlacementRequest request{};
            ASSERT_TRUE(metadata.FindPlacement(placements[i].first, 256, placements[i].second, 0, &request));
            metadata.Place(request, placements[i].first, objects[i]);
        }
        const std::string map = MapOf(metadata, host);
        EXPECT_EQ(map, "{\n"
                       "  \"TotalBytes\": 4096, \n"
                       "  \"UnusedBytes\": 2304, \n"
                       "  \"Allocations\": 3, \n"
                       "  \"UnusedRanges\": 1, \n"
                       "  \"Suballocations\": [\n"
                       "    {\"Offset\": 0, \"Type\": \"UNKNOWN\", \"Size\": 256, \"Usage\": 0}, \n"
                       "    {\"Offset\": 256, \"Type\": \"UNKNOWN\", \"Size\": 512, \"Usage\": 0}, \n"
                       "    {\"Offset\": 768, \"Type\": \"FREE\", \"Size\": 2304}, \n"
                       "    {\"Offset\": 3072, \"Type\": \"UNKNOWN\", \"Size\": 1024, \"Usage\": 0}\n"
                       "  ]\n"
                       "}");
        ExpectMapMatches(map, metadata);
        // The objects were placed by hand, so they are deleted directly instead of through
        // Release. The metadata still points to them afterwards, so no map may be written from
        // here on.
        for (Allocation* object : objects) {
            state.DeleteAllocation(object);
        }
    }
    allocator->Release();
}

TEST(JsonMap, StringEscapes)
{
    struct Case {
        const wchar_t* text;
        // Includes the surrounding quotes, which WriteString adds itself.
        const char16_t* expected;
    };
    // The cases fix where escaping starts and stops: a slash, DEL and U+00E9 pass unchanged, while
    // control characters and U+20AC are escaped. A character beyond 16 bits becomes two escapes,
    // whether wchar_t holds it in one unit or two. A null pointer gives an empty string, not a
    // JSON null.
    const Case cases[] = {
        {L"a\tb", u"\"a\\tb\""},
        {L"\"\\/", u"\"\\\"\\\\\\/\""},
        {L"\b\f\n\r", u"\"\\b\\f\\n\\r\""},
        {L"\u0001", u"\"\\u0001\""},
        {L"\u007F\u00E9", u"\"\u007F\u00E9\""},
        {L"\u20AC", u"\"\\u20AC\""},
        {L"\U0001F600", u"\"\\uD83D\\uDE00\""},
        {L"\xD800x", u"\"\\uFFFDx\""}, // a lone surrogate
        {nullptr, u"\"\""},
    };
    HostMemory host(nullptr);
    for (const Case& c : cases) {
        // A new builder for each case keeps the output of earlier cases out of the comparison.
        WideStringBuilder text(host);
        JsonTextWriter json(text, host);
        json.WriteString(c.text);
        EXPECT_EQ(text.View(), std::u16string_view(c.expected)) << ToUtf8(c.expected);
    }
}

TEST(BlockStatistics, SimpleAndDetailedAgree)
{
    HostMemory host(nullptr);
    {
        // An empty block still counts as one block with its full size, but adds no allocations.
        BlockMetadata_TLSF empty(host);
        empty.Init(8 * kMiB);
        BlockStats stats;
        empty.AddStats(stats);
        EXPECT_EQ(stats.blockCount, 1u);
        EXPECT_EQ(stats.allocationCount, 0u);
        EXPECT_EQ(stats.blockBytes, 8 * kMiB);
        EXPECT_EQ(stats.allocationBytes, 0u);
    }
    BlockMetadata_TLSF tlsf(host);
    BlockMetadata_Linear linear(host, [](const void*, vessra::QmbAllocHandle, UINT64) { return true; });
    // The casts give both pointers the base type, which the braced list needs to deduce one
    // element type.
    for (BlockMetadata* metadata : {static_cast<BlockMetadata*>(&tlsf), static_cast<BlockMetadata*>(&linear)}) {
        metadata->Init(kMiB);
        // One address serves as private data for all placements, since the statistics depend on
        // ranges only.
        int token = 0;
        std::vector<uint64_t> handles;
        // At 4096 alignment the four sizes start at 0, 4096, 8192 and 73728, so the last one ends
        // at 74028.
        for (UINT64 size : {4096u, 100u, 65536u, 300u}) {
            PlacementRequest request{};
            ASSERT_TRUE(metadata->FindPlacement(size, 4096, false, 0, &request));
            metadata->Place(request, size, &token);
            handles.push_back(request.handle);
        }
        // Frees the 100 bytes at 4096, between two neighbours that stay in use.
        metadata->FreeAllocation(handles[1]);
        BlockStats simple;
        metadata->AddStats(simple);
        DetailedBlockStats detailed;
        metadata->AddDetailedStats(detailed);
        EXPECT_EQ(simple.blockCount, detailed.statistics.blockCount);
        EXPECT_EQ(simple.allocationCount, detailed.statistics.allocationCount);
        EXPECT_EQ(simple.blockBytes, detailed.statistics.blockBytes);
        EXPECT_EQ(simple.allocationBytes, detailed.statistics.allocationBytes);
        EXPECT_EQ(simple.allocationCount, 3u);
        EXPECT_EQ(detailed.allocationSizeMin, 300u);
        EXPECT_EQ(detailed.allocationSizeMax, 65536u);
        // The freed 100 bytes joined the alignment gap behind them.
        EXPECT_EQ(detailed.unusedRangeCount, 2u);
        EXPECT_EQ(detailed.unusedRangeSizeMin, 4096u);
        // The tail behind the last allocation. The other free range is the one from 4096 to 8192,
        // which gives the minimum of 4096 above.
        EXPECT_EQ(detailed.unusedRangeSizeMax, kMiB - 73728 - 300);
    }
}

} // namespace
} // namespace D3D12Qa::test
