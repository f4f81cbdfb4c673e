// The framework-written backend's exports and tables, without a device.

#include "backend_context_vessra.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora
{
    namespace
    {
        using vessra::ResourceFormat;
        using vessra::ResourceState;

        // Pins the scratch size, which callers allocate from, and the size of the state struct
        // placed at its start. A field added to BackendContextVessra, or a changed record, context
        // or job size, fails here first.
        TEST(BackendContextVessra, ScratchSizeFollowsThePublishedFormula)
        {
            // The size is a fixed part plus a part per context: 592 + 1 * 1,376,288 = 1,376,880
            // and 592 + 2 * 1,376,288 = 2,753,168. The fixed 592 bytes are the state struct
            // checked below.
            EXPECT_EQ(lumGetScratchMemorySizeVessra(1), 1376880u);
            EXPECT_EQ(lumGetScratchMemorySizeVessra(2), 2753168u);
            EXPECT_EQ(sizeof(BackendContextVessra), 592u);
        }

        // Runs without a GPU because the device argument may be null: the successful call below
        // passes nullptr for it as well. Only the interface pointer, the scratch pointer and the
        // scratch size are refused.
        TEST(BackendContextVessra, InterfaceRefusesMissingPointersAndShortScratch)
        {
            std::vector<uint8_t> scratch(lumGetScratchMemorySizeVessra(1));
            LumInterface         backend = {};
            EXPECT_EQ(lumGetInterfaceVessra(nullptr, nullptr, scratch.data(), scratch.size(), 1), LUM_ERROR_INVALID_POINTER);
            EXPECT_EQ(lumGetInterfaceVessra(&backend, nullptr, nullptr, scratch.size(), 1), LUM_ERROR_INVALID_POINTER);
            // One byte short is enough to be refused, so the size is compared exactly and not
            // rounded.
            EXPECT_EQ(lumGetInterfaceVessra(&backend, nullptr, scratch.data(), scratch.size() - 1, 1), LUM_ERROR_INSUFFICIENT_MEMORY);
            // The refused calls must leave the interface untouched, so a caller never sees a
            // half-filled function table.
            EXPECT_EQ(backend.fpCreateBackendContext, nullptr);
            ASSERT_EQ(lumGetInterfaceVessra(&backend, nullptr, scratch.data(), scratch.size(), 1), LUM_OK);
            EXPECT_EQ(backend.fpGetSdkVersion(&backend), LUM_SDK_VERSION);
            EXPECT_EQ(backend.scratchBuffer, scratch.data());
            EXPECT_EQ(backend.scratchBufferSize, scratch.size());

            LumResource                  record      = {};
            const LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R8_UNORM, 4, 4, 1, 1, 0, 0 };
            // The function fills the caller's record and returns that same pointer. A null
            // resource is accepted here, and the name passed in is expected to leave record.name
            // empty.
            EXPECT_EQ(lumGetResourceVessra(&record, nullptr, &description, u"ignored", LUM_RESOURCE_STATE_COPY_SRC), &record);
            EXPECT_EQ(record.description.width, 4u);
            EXPECT_EQ(record.state, LUM_RESOURCE_STATE_COPY_SRC);
            EXPECT_EQ(record.name[0], 0);
        }

        // One table for the state map and both format maps: which way, the input and the answer.
        TEST(BackendContextVessra, StateAndFormatMaps)
        {
            struct StateCase
            {
                uint32_t      state;
                ResourceState expected;
            };
            // The map is many to one: PIXEL_COMPUTE_READ and GENERIC_READ both become
            // ShaderResource, so it cannot be inverted. The last two rows, 3 and 64, are values
            // the map has no entry for and must come out as Common.
            const StateCase states[] = {
                { LUM_RESOURCE_STATE_UNORDERED_ACCESS, ResourceState::UnorderedAccess },
                { LUM_RESOURCE_STATE_COMPUTE_READ, ResourceState::NonPixelShaderResource },
                { LUM_RESOURCE_STATE_PIXEL_READ, ResourceState::PixelShaderResource },
                { LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ, ResourceState::ShaderResource },
                { LUM_RESOURCE_STATE_GENERIC_READ, ResourceState::ShaderResource },
                { LUM_RESOURCE_STATE_COPY_SRC, ResourceState::CopySource },
                { LUM_RESOURCE_STATE_COPY_DEST, ResourceState::CopyDest },
                { LUM_RESOURCE_STATE_INDIRECT_ARGUMENT, ResourceState::IndirectArgument },
                { 3, ResourceState::Common },
                { 64, ResourceState::Common },
            };
            for (const StateCase& c : states)
                EXPECT_EQ(GetVessraStateFromResourceState(static_cast<LumResourceStates>(c.state)), c.expected) << "state " << c.state;

            struct FormatCase
            {
                LumSurfaceFormat surface;
                ResourceFormat   created;    // what an effect's texture of that format is made as
                ResourceFormat   registered; // a framework format described as surface
            };
            // Each row checks two separate functions that are not inverses. For example, R32_FLOAT
            // creates R32_FLOAT, while a registered D32_FLOAT is also described as R32_FLOAT; a
            // registered BC1_UNORM has no counterpart and becomes UNKNOWN.
            const FormatCase formats[] = {
                { LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, ResourceFormat::RGBA16_FLOAT, ResourceFormat::RGBA16_FLOAT },
                { LUM_SURFACE_FORMAT_R11G11B10_FLOAT, ResourceFormat::RG11B10_FLOAT, ResourceFormat::RG11B10_FLOAT },
                { LUM_SURFACE_FORMAT_R8G8B8A8_SRGB, ResourceFormat::RGBA8_SRGB, ResourceFormat::RGBA8_SRGB },
                { LUM_SURFACE_FORMAT_R16_SNORM, ResourceFormat::R16_SNORM, ResourceFormat::R16_SNORM },
                { LUM_SURFACE_FORMAT_R8G8_UNORM, ResourceFormat::RG8_UNORM, ResourceFormat::RG8_UNORM },
                { LUM_SURFACE_FORMAT_R32_UINT, ResourceFormat::R32_UINT, ResourceFormat::R32_UINT },
                // The framework cannot make these two, but describes them when registered.
                { LUM_SURFACE_FORMAT_R8_UINT, ResourceFormat::Unknown, ResourceFormat::R8_UINT },
                { LUM_SURFACE_FORMAT_R32G32B32A32_UINT, ResourceFormat::Unknown, ResourceFormat::RGBA32_UINT },
                // Depth is read as its float channel.
                { LUM_SURFACE_FORMAT_R32_FLOAT, ResourceFormat::R32_FLOAT, ResourceFormat::D32_FLOAT },
                { LUM_SURFACE_FORMAT_UNKNOWN, ResourceFormat::Unknown, ResourceFormat::BC1_UNORM },
            };
            for (const FormatCase& c : formats)
            {
                SCOPED_TRACE(static_cast<uint32_t>(c.surface));
                EXPECT_EQ(GetVessraFormatFromSurfaceFormat(c.surface), c.created);
                EXPECT_EQ(GetSurfaceFormatFromVessraFormat(c.registered), c.surface);
            }
            // A value outside the enumeration must give Unknown too, the same answer as a known
            // format that cannot be created.
            EXPECT_EQ(GetVessraFormatFromSurfaceFormat(static_cast<LumSurfaceFormat>(99)), ResourceFormat::Unknown);
        }

    } // namespace
} // namespace lumora
