/*
 * Checks the bridge in both directions a caller can meet: what a wrapped resource looks like, and
 * when wrapping is refused. The format and command-list test needs no device, while the other two
 * create real textures and buffers through the GPU fixture. Each test walks a table of cases, and
 * the resource tables hold raw pointers into objects that live until the end of the test. The
 * state a resource is created in is the one the framework tracks, so it decides which effect state
 * a case may pass.
 */
#include "lum_bridge.h"

#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/buffer.h"
#include "render/texture.h"
#include "render/vk/gpu_resource_vk.h"

#include <gtest/gtest.h>

#include <memory>

namespace vessra
{
    namespace
    {
        // Six layers and one mip. The 2D helper describes a plain array, so the dimension is
        // overwritten afterwards to make it a cube; one size serves for width and height because
        // cube faces are square.
        TextureDesc Cube(uint32_t size)
        {
            TextureDesc desc =
                TextureDesc::Tex2D(L"Cube", ResourceFormat::RGBA16_FLOAT, size, size, 6, 1, ResourceFlags::None);
            desc.Dimension = TextureResourceDimension::CubeMap;
            return desc;
        }
    } // namespace

    using LumBridgeTest = GpuTest;

    TEST(LumBridgeFormats, MapsFrameworkFormatsToEffectFormats)
    {
        struct Case
        {
            ResourceFormat format;
            LumSurfaceFormat expected;
        };
        // The first row turns a depth format into a colour one, the next five keep their layout,
        // and the last three must come out as unknown, not as a near match.
        const Case cases[] = {
            { ResourceFormat::D32_FLOAT, LUM_SURFACE_FORMAT_R32_FLOAT },
            { ResourceFormat::RGBA16_FLOAT, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT },
            { ResourceFormat::RG11B10_FLOAT, LUM_SURFACE_FORMAT_R11G11B10_FLOAT },
            { ResourceFormat::RG8_UNORM, LUM_SURFACE_FORMAT_R8G8_UNORM },
            { ResourceFormat::RGBA8_SRGB, LUM_SURFACE_FORMAT_R8G8B8A8_SRGB },
            { ResourceFormat::RGBA32_TYPELESS, LUM_SURFACE_FORMAT_R32G32B32A32_TYPELESS },
            { ResourceFormat::RGBA8_SNORM, LUM_SURFACE_FORMAT_UNKNOWN },
            { ResourceFormat::D16_UNORM, LUM_SURFACE_FORMAT_UNKNOWN },
            { ResourceFormat::BC1_UNORM, LUM_SURFACE_FORMAT_UNKNOWN },
        };
        // The format's number is added to the message because the loop sets no trace that would
        // tell which row failed.
        for (const Case& c : cases)
            EXPECT_EQ(GetLumSurfaceFormat(c.format), c.expected) << static_cast<uint32_t>(c.format);
        // The getter only passes the handle through, so a made-up value is enough and nothing
        // dereferences it.
        VkCommandBuffer buffer = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x1234));
        EXPECT_EQ(lumGetCommandListVK(buffer), static_cast<LumCommandList>(buffer));
    }

    // Real framework resources, wrapped as the render modules wrap them.
    TEST_F(LumBridgeTest, DescribesFrameworkResources)
    {
        // A mip count of 0 asks for the full chain: 1920 halves ten times before it reaches 1,
        // which makes the 11 levels expected below.
        TextureDesc fullChainDesc = TextureDesc::Tex2D(L"FullChain", ResourceFormat::RGBA16_FLOAT, 1920, 1080, 1, 0,
                                                       ResourceFlags::AllowUnorderedAccess);
        TextureDesc depthDesc =
            TextureDesc::Tex2D(L"Depth", ResourceFormat::D32_FLOAT, 64, 64, 1, 1, ResourceFlags::AllowDepthStencil);
        TextureDesc cubeDesc  = Cube(32);
        // Size 256 and stride 16 come back in the fields where a texture has its width and height.
        BufferDesc bufferDesc = BufferDesc::Data(L"Data", 256, 16, 0, ResourceFlags::AllowUnorderedAccess);

        // These states pair with those in the table: ShaderResource with PIXEL_COMPUTE_READ,
        // UnorderedAccess with UNORDERED_ACCESS. Changing one side alone makes the wrapper refuse
        // the resource.
        auto fullChain = Texture::CreateTexture(&fullChainDesc, ResourceState::ShaderResource);
        auto depth     = Texture::CreateTexture(&depthDesc, ResourceState::ShaderResource);
        auto cube      = Texture::CreateTexture(&cubeDesc, ResourceState::ShaderResource);
        auto buffer    = Buffer::CreateBufferResource(&bufferDesc, ResourceState::UnorderedAccess);

        struct Case
        {
            const char* what;
            const GPUResource* resource;
            LumResourceStates state;
            LumResourceUsage extra;
            LumResourceDescription expected;
        };
        // The cube is wrapped twice: with the array-view usage it becomes a 2D texture of depth 6,
        // without it a cube of depth 6. On the buffer the same usage bit is dropped and only UAV
        // remains.
        const Case cases[] = {
            { "full chain",
              fullChain->GetResource(),
              LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
              0,
              { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 1, 11, 0,
                LUM_RESOURCE_USAGE_UAV } },
            { "depth",
              depth->GetResource(),
              LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
              0,
              // A depth attachment: the backend reads it in the read-only depth layout.
              { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, 64, 64, 1, 1, 0,
                LUM_RESOURCE_USAGE_DEPTHTARGET | LUM_RESOURCE_USAGE_RENDERTARGET } },
            { "cube as array",
              cube->GetResource(),
              LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
              LUM_RESOURCE_USAGE_ARRAYVIEW,
              { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 32, 32, 6, 1, 0,
                LUM_RESOURCE_USAGE_ARRAYVIEW } },
            { "cube",
              cube->GetResource(),
              LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
              0,
              { LUM_RESOURCE_TYPE_TEXTURE_CUBE, LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT, 32, 32, 6, 1, 0, 0 } },
            { "buffer",
              buffer->GetResource(),
              LUM_RESOURCE_STATE_UNORDERED_ACCESS,
              LUM_RESOURCE_USAGE_ARRAYVIEW,
              { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, 256, 16, 0, 0, 0, LUM_RESOURCE_USAGE_UAV } },
            { "null", nullptr, LUM_RESOURCE_STATE_COMPUTE_READ, 0, {} },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            const LumResource r = GetLumResourceFromVessra(c.resource, L"Wrapped", c.state, c.extra);
            // Compares the whole description bytewise, so the seventh field counts too although
            // the message does not print it.
            EXPECT_EQ(std::memcmp(&r.description, &c.expected, sizeof(LumResourceDescription)), 0)
                << "type " << r.description.type << " format " << r.description.format << " size "
                << r.description.width << "x" << r.description.height << "x" << r.description.depth << " mips "
                << r.description.mipCount << " usage " << r.description.usage;
            // Holds for the null row as well, whose record is otherwise empty.
            EXPECT_EQ(r.state, c.state);
            // One check for all rows: the record has a handle exactly when a resource was passed.
            EXPECT_EQ(r.resource == nullptr, c.resource == nullptr);
            // The name passed in is not expected in the record, whose first character stays 0.
            EXPECT_EQ(r.name[0], 0);
        }
        // The handle is the VkImage itself. This call also covers a null name and the default for
        // the additional usage.
        EXPECT_EQ(
            GetLumResourceFromVessra(fullChain->GetResource(), nullptr, LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ).resource,
            static_cast<void*>(fullChain->GetResource()->GetImpl()->VKImage()));
    }

    // The effect returns a resource to the state it was handed in: a state the framework does not
    // track for it, or a format the effects cannot view, is refused with the resource named.
    TEST_F(LumBridgeTest, RefusesWrongStatesAndFormats)
    {
        TextureDesc colorDesc =
            TextureDesc::Tex2D(L"Color", ResourceFormat::RGBA16_FLOAT, 16, 16, 1, 1, ResourceFlags::None);
        // Created in the state its case passes, so only the format can be the reason for the
        // refusal.
        TextureDesc depthDesc =
            TextureDesc::Tex2D(L"Depth16", ResourceFormat::D16_UNORM, 16, 16, 1, 1, ResourceFlags::AllowDepthStencil);
        auto color   = Texture::CreateTexture(&colorDesc, ResourceState::ShaderResource);
        auto depth16 = Texture::CreateTexture(&depthDesc, ResourceState::ShaderResource);

        struct Case
        {
            const char* what;
            const GPUResource* resource;
            LumResourceStates state;
            const wchar_t* message;
        };
        // The second row shows that a partial match is not enough: a texture tracked as readable
        // by pixel and compute shaders is refused when compute read alone is promised.
        const Case cases[] = {
            { "unordered access promised", color->GetResource(), LUM_RESOURCE_STATE_UNORDERED_ACCESS,
              L"Effect resource Color" },
            { "compute read only promised", color->GetResource(), LUM_RESOURCE_STATE_COMPUTE_READ,
              L"Effect resource Color" },
            { "16-bit depth", depth16->GetResource(), LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ,
              L"Effect resource Depth16" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // A new capture for each row, since the first two expect the same text and an earlier
            // message must not satisfy a later case.
            LogCapture log;
            const LumResource r = GetLumResourceFromVessra(c.resource, nullptr, c.state);
            EXPECT_EQ(r.resource, nullptr);
            // The wrapper is given a null name here, so the name in the message has to come from
            // the texture's own description.
            EXPECT_TRUE(log.Contains(LogLevel::Error, c.message));
        }
    }

} // namespace vessra
