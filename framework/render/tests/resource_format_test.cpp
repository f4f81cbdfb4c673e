/*
 * Checks the format lookups against hand-written expectations: engine format to Vulkan format and
 * back, stride, block size, sRGB pairing, image aspects and depth tests. The first test walks a
 * constant table row by row, while the others take a few formats and check that separate lookups
 * agree with each other. No device or shared state is involved, so the tests do not depend on
 * their order. The answer for a format that a lookup does not cover is pinned too: depending on
 * the function it is a thrown int, zero, an unknown or undefined value, or the unchanged input.
 */
#include "render/resource_format.h"
#include "render/vk/resource_format_vk.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vessra
{
    namespace
    {
        // Stride and block size are separate columns because the two lookups cover different
        // formats: R8_UINT has stride 1 but block size 0, and RGB32_FLOAT has 12 and 0. Take each
        // value from its own function. For the BC rows a nonzero value counts the bytes of one 4x4
        // block, so BC1 has 8 and BC7 has 16.
        struct FormatRow
        {
            ResourceFormat Format;
            VkFormat       VkFmt;
            uint32_t       Stride;    // 0 = the stride query ends the program
            uint32_t       BlockSize; // 0 = the block size query logs an error
        };

        // One row per format class the loaders, render targets and vertex layouts use.
        constexpr FormatRow kRows[] = {
            { ResourceFormat::R8_UINT,       VK_FORMAT_R8_UINT,                  1, 0 },
            { ResourceFormat::R16_FLOAT,     VK_FORMAT_R16_SFLOAT,               2, 2 },
            { ResourceFormat::RGBA8_UNORM,   VK_FORMAT_R8G8B8A8_UNORM,           4, 4 },
            { ResourceFormat::RGBA8_SRGB,    VK_FORMAT_R8G8B8A8_SRGB,            4, 4 },
            { ResourceFormat::RGB10A2_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 4 },
            { ResourceFormat::BGR10A2_UNORM, VK_FORMAT_A2R10G10B10_UNORM_PACK32, 0, 0 },
            { ResourceFormat::RG16_FLOAT,    VK_FORMAT_R16G16_SFLOAT,            4, 4 },
            { ResourceFormat::R32_FLOAT,     VK_FORMAT_R32_SFLOAT,               4, 4 },
            { ResourceFormat::RGBA16_FLOAT,  VK_FORMAT_R16G16B16A16_SFLOAT,      8, 8 },
            { ResourceFormat::RG32_FLOAT,    VK_FORMAT_R32G32_SFLOAT,            8, 8 },
            { ResourceFormat::RGB32_FLOAT,   VK_FORMAT_R32G32B32_SFLOAT,         12, 0 },
            { ResourceFormat::RGBA32_FLOAT,  VK_FORMAT_R32G32B32A32_SFLOAT,      16, 16 },
            { ResourceFormat::D16_UNORM,     VK_FORMAT_D16_UNORM,                2, 2 },
            { ResourceFormat::D32_FLOAT,     VK_FORMAT_D32_SFLOAT,               4, 4 },
            { ResourceFormat::BC1_UNORM,     VK_FORMAT_BC1_RGBA_UNORM_BLOCK,     8, 8 },
            { ResourceFormat::BC3_SRGB,      VK_FORMAT_BC3_SRGB_BLOCK,           16, 16 },
            { ResourceFormat::BC4_SNORM,     VK_FORMAT_BC4_SNORM_BLOCK,          8, 8 },
            { ResourceFormat::BC5_UNORM,     VK_FORMAT_BC5_UNORM_BLOCK,          16, 16 },
            { ResourceFormat::BC6H_UF16,     VK_FORMAT_BC6H_UFLOAT_BLOCK,        0, 0 },
            { ResourceFormat::BC7_UNORM,     VK_FORMAT_BC7_UNORM_BLOCK,          16, 16 },
            { ResourceFormat::R8_UNORM,      VK_FORMAT_R8_UNORM,                 0, 0 },
            { ResourceFormat::RG11B10_FLOAT, VK_FORMAT_B10G11R11_UFLOAT_PACK32,  0, 0 },
        };
    } // namespace

    TEST(ResourceFormat, TableOfFormatFacts)
    {
        for (const FormatRow& row : kRows)
        {
            // All rows run through the same assertions, so the enum number is what tells a failing
            // row from the others.
            SCOPED_TRACE(static_cast<uint32_t>(row.Format));
            EXPECT_EQ(GetVKFormat(row.Format), row.VkFmt);
            EXPECT_EQ(GetBlockSize(row.Format), row.BlockSize);
            // A zero selects the throwing path: BGR10A2_UNORM has a Vulkan format, yet asking for
            // its stride must throw an int. A zero block size, by contrast, is an ordinary return
            // value and is compared directly.
            if (row.Stride != 0)
                EXPECT_EQ(GetResourceFormatStride(row.Format), row.Stride);
            else
                EXPECT_THROW(GetResourceFormatStride(row.Format), int);
        }
    }

    TEST(ResourceFormat, SrgbFormsAgreeAcrossTables)
    {
        const ResourceFormat convertible[] = { ResourceFormat::RGBA8_UNORM, ResourceFormat::BC1_UNORM, ResourceFormat::BC2_UNORM,
                                               ResourceFormat::BC3_UNORM, ResourceFormat::BC7_UNORM };
        for (ResourceFormat format : convertible)
        {
            SCOPED_TRACE(static_cast<uint32_t>(format));
            const ResourceFormat srgb = ToSRGBFormat(format);
            EXPECT_NE(srgb, format);
            EXPECT_TRUE(IsSRGB(srgb));
            EXPECT_FALSE(IsSRGB(format));
            // Two routes must meet here: convert to sRGB and then map to Vulkan, or map first and
            // convert the Vulkan format. The next line checks the way back, so a new pair has to
            // be added to the engine and Vulkan tables together.
            EXPECT_EQ(GetVKFormat(srgb), GetVKSRGBFormat(GetVKFormat(format)));
            EXPECT_EQ(GetVKUnormFormat(GetVKFormat(srgb)), GetVKFormat(format));
        }
        // A format without an entry in the engine's conversion comes back unchanged instead of
        // failing.
        EXPECT_EQ(ToSRGBFormat(ResourceFormat::BGRA8_UNORM), ResourceFormat::BGRA8_UNORM);
        EXPECT_FALSE(IsSRGB(ResourceFormat::BGRA8_SRGB));
        // The Vulkan conversion also knows the BC1 variant without alpha, although BC1_UNORM
        // itself maps to the RGBA variant.
        EXPECT_EQ(GetVKSRGBFormat(VK_FORMAT_BC1_RGB_UNORM_BLOCK), VK_FORMAT_BC1_RGB_SRGB_BLOCK);
        EXPECT_EQ(GetVKUnormFormat(VK_FORMAT_R16G16B16A16_SFLOAT), VK_FORMAT_R16G16B16A16_SFLOAT);
    }

    TEST(ResourceFormat, SurfaceFormatsMapBack)
    {
        const ResourceFormat roundTrip[] = { ResourceFormat::RGBA8_UNORM, ResourceFormat::BGRA8_SRGB, ResourceFormat::RGB10A2_UNORM,
                                             ResourceFormat::BGR10A2_UNORM, ResourceFormat::RGBA16_FLOAT, ResourceFormat::BC5_SNORM };
        for (ResourceFormat format : roundTrip)
        {
            SCOPED_TRACE(static_cast<uint32_t>(format));
            EXPECT_EQ(GetResourceFormatFromVKFormat(GetVKFormat(format)), format);
        }
        // A Vulkan format with no engine counterpart gives Unknown and does not throw.
        EXPECT_EQ(GetResourceFormatFromVKFormat(VK_FORMAT_R8G8_SNORM), ResourceFormat::Unknown);
    }

    TEST(ResourceFormat, AspectsAndStencil)
    {
        // VkImageAspectFlags is a plain integer and the aspect bits are an enum, so the casts give
        // both sides of the comparison one type.
        EXPECT_EQ(GetImageAspectMask(VK_FORMAT_D32_SFLOAT), static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
        EXPECT_EQ(GetImageAspectMask(VK_FORMAT_D24_UNORM_S8_UINT),
                  static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
        EXPECT_EQ(GetImageAspectMask(VK_FORMAT_S8_UINT), static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
        EXPECT_TRUE(HasStencil(VK_FORMAT_S8_UINT));
        EXPECT_FALSE(HasStencil(VK_FORMAT_D32_SFLOAT));
        EXPECT_TRUE(IsDepth(ResourceFormat::D16_UNORM));
        EXPECT_FALSE(IsDepth(ResourceFormat::R32_FLOAT));
        // A value without a mapping gives VK_FORMAT_UNDEFINED rather than an exception, so a
        // caller has to compare the result.
        EXPECT_EQ(GetVKFormat(static_cast<ResourceFormat>(63)), VK_FORMAT_UNDEFINED);
    }

    // Walks raw VkFormat numbers so that the edges of both depth ranges are covered: 123 and 131
    // must be false just as 124 and 130 must be true.
    TEST(ResourceFormat, DepthFormatsAreThoseWithADepthAspect)
    {
        // 124..126 and 128..130 have depth; stencil-only S8_UINT (127) and the colour formats
        // around them do not.
        for (int value = 120; value <= 135; ++value)
        {
            SCOPED_TRACE(value);
            const bool depth = (value >= 124 && value <= 126) || (value >= 128 && value <= 130);
            EXPECT_EQ(IsDepthFormat(static_cast<VkFormat>(value)), depth);
        }
        EXPECT_FALSE(IsDepthFormat(VK_FORMAT_UNDEFINED));
    }

} // namespace vessra
