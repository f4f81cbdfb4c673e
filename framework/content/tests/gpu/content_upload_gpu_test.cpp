// Loads textures and a glTF scene through the content manager onto the Vulkan device, reads the
// uploads back and compares them with the files.
#include "content/content_manager.h"
#include "content/image_mips.h"
#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"

#include "../dds_test_files.h"
#include "../gltf_fixture.h"
#include "../log_capture.h"

#include "core/content_listener.h"
#include "render/buffer.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/content_block.h"
#include "scene/light_component.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <stb_image_write.h>

#include <chrono>
#include <fstream>
#include <future>

namespace vessra
{
    namespace test
    {
        void GLTFFixture::WriteImage(const std::filesystem::path& path, uint8_t value)
        {
            const uint8_t rgba[16] = { value, value, value, 255, value, value, value, 255, value, value, value, 255, value, value, value, 255 };
            stbi_write_png(path.string().c_str(), 2, 2, 4, rgba, 8);
        }
    } // namespace test

    namespace
    {
        constexpr auto kLoadTimeout = std::chrono::seconds(60);

        struct ContentGpuTest : public GpuTest
        {
            ContentManager   manager;
            test::TempFolder folder{ "gpu_content" };

            void TearDown() override
            {
                manager.Shutdown();
                GpuTest::TearDown();
            }

            // Loads the files and waits for the completion.
            std::vector<const Texture*> LoadAll(const std::vector<TextureLoadInfo>& infos)
            {
                std::promise<std::vector<const Texture*>> done;
                manager.LoadTextures(infos, [&](const std::vector<const Texture*>& t, void*) { done.set_value(t); }, nullptr);
                auto future = done.get_future();
                EXPECT_EQ(future.wait_for(kLoadTimeout), std::future_status::ready);
                return future.get();
            }

            std::wstring WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
            {
                std::ofstream(folder.Path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return folder.File(name);
            }
        };
    } // namespace

    TEST_F(ContentGpuTest, CubeMapWithMipsUploadsEveryFaceAndMip)
    {
        // RGBA16F, 8 x 8, 4 mips, six faces: the layout of the image-based-lighting maps.
        test::DDSFields f;
        f.DX10 = true, f.DXGIFormat = 10, f.Width = 8, f.Height = 8, f.MiscFlag = 4, f.MipCount = 4;
        f.PixelBytes = 6 * 8 * (64 + 16 + 4 + 1);
        const std::vector<uint8_t> file = test::MakeDDS(f);
        const std::wstring         path = WriteFile("cube.dds", file);

        const auto textures = LoadAll({ { path, true } });
        ASSERT_EQ(textures.size(), 1u);
        const Texture* cube = textures[0];
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube->GetDesc().Dimension, TextureResourceDimension::CubeMap);
        EXPECT_EQ(cube->GetDesc().Format, ResourceFormat::RGBA16_FLOAT) << "float formats have no sRGB form";
        EXPECT_EQ(cube->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);

        size_t offset = 148;
        for (uint32_t face = 0; face < 6; ++face)
        {
            for (uint32_t mip = 0, side = 8; mip < 4; ++mip, side /= 2)
            {
                SCOPED_TRACE(testing::Message() << "face " << face << " mip " << mip);
                const size_t               bytes    = size_t(side) * side * 8;
                const std::vector<uint8_t> expected(file.begin() + offset, file.begin() + offset + bytes);
                EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(cube), mip, face, bytes), expected);
                offset += bytes;
            }
        }
    }

    TEST_F(ContentGpuTest, BlockCompressedAndSmallLegacyFilesUpload)
    {
        test::DDSFields bc1;
        bc1.Width = 8, bc1.Height = 8, bc1.PixelFlags = 0x4, bc1.FourCCCode = test::FourCC('D', 'X', 'T', '1');
        bc1.MipCount = 2, bc1.PixelBytes = 4 * 8 + 8;
        const std::vector<uint8_t> bc1File = test::MakeDDS(bc1);

        test::DDSFields tiny; // 1 x 1 RGBA8: 132 bytes in all
        tiny.Width = 1, tiny.Height = 1, tiny.PixelBytes = 4, tiny.PixelFill = 0x40;
        const std::vector<uint8_t> tinyFile = test::MakeDDS(tiny);

        const auto textures = LoadAll({ { WriteFile("bc1.dds", bc1File) }, { WriteFile("tiny.dds", tinyFile) } });
        ASSERT_NE(textures[0], nullptr);
        ASSERT_NE(textures[1], nullptr);
        EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(textures[0]), 0, 0, 32), std::vector<uint8_t>(bc1File.begin() + 128, bc1File.begin() + 160));
        EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(textures[0]), 1, 0, 8), std::vector<uint8_t>(bc1File.begin() + 160, bc1File.end()));
        EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(textures[1]), 0, 0, 4), std::vector<uint8_t>(tinyFile.begin() + 128, tinyFile.end()));
    }

    TEST_F(ContentGpuTest, DecodedImagesUploadWithTheirMipChain)
    {
        std::vector<uint8_t> rgba(8 * 4 * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i * 7);
        stbi_write_png((folder.Path() / "image.png").string().c_str(), 8, 4, 4, rgba.data(), 8 * 4);

        const auto textures = LoadAll({ { folder.File("image.png") } });
        ASSERT_NE(textures[0], nullptr);
        Texture* texture = const_cast<Texture*>(textures[0]);
        EXPECT_EQ(texture->GetDesc().MipCount, 4u);
        EXPECT_EQ(ReadBackTexture(texture, 0, 0, rgba.size()), rgba);
        const std::vector<uint8_t> mip1 = DownsampleRGBA8(rgba.data(), 8, 4);
        EXPECT_EQ(ReadBackTexture(texture, 1, 0, mip1.size()), mip1);
        const std::vector<uint8_t> mip2 = DownsampleRGBA8(mip1.data(), 4, 2);
        EXPECT_EQ(ReadBackTexture(texture, 2, 0, mip2.size()), mip2);
    }

    TEST_F(ContentGpuTest, TheFixtureSceneLoadsOntoTheDeviceAndIsFreedAfterTheBackBuffers)
    {
        AnimationComponentMgr animations;
        CameraComponentMgr    cameras;
        LightComponentMgr     lights;
        MeshComponentMgr      meshes;
        animations.Initialize(), cameras.Initialize(), lights.Initialize(), meshes.Initialize();

        const std::wstring path = test::GLTFFixture::Make().Write(folder.Path());
        manager.LoadGLTFToScene(path);
        const auto start = std::chrono::steady_clock::now();
        while (manager.LoadsInFlight() && std::chrono::steady_clock::now() - start < kLoadTimeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(manager.LoadsInFlight());
        ASSERT_EQ(manager.GetContentNames(), std::vector<std::wstring>{ path });
        EXPECT_EQ(manager.GetTextureCount(), 2u);

        manager.Update(1);
        EXPECT_EQ(meshes.GetComponentList().size(), 2u);
        EXPECT_EQ(lights.GetComponentList().size(), 2u);
        EXPECT_EQ(cameras.GetComponentList().size(), 1u);
        EXPECT_EQ(animations.GetComponentList().size(), 4u);
        const auto* mesh = static_cast<const MeshComponent*>(meshes.GetComponentList()[0])->GetData().pMesh;
        ASSERT_NE(mesh, nullptr);
        for (const auto& surface : mesh->Surfaces)
        {
            ASSERT_NE(surface->VertexBuffers[0].pBuffer, nullptr);
            EXPECT_NE(surface->VertexBuffers[0].pBuffer->GetResource(), nullptr);
            EXPECT_EQ(surface->VertexBuffers[0].pBuffer->GetResource()->GetCurrentResourceState(), ResourceState::VertexBufferResource);
            ASSERT_NE(surface->IndexBuffer.pBuffer, nullptr);
        }

        // Unloading: out of the managers now, freed (with its textures) BackBufferCount frames on.
        ASSERT_TRUE(manager.UnloadContent(path));
        manager.Update(2);
        EXPECT_TRUE(meshes.GetComponentList().empty());
        const uint32_t backBuffers = GetConfig()->BackBufferCount;
        manager.Update(2 + backBuffers);
        const auto waitStart = std::chrono::steady_clock::now();
        while (manager.GetTextureCount() != 0 && std::chrono::steady_clock::now() - waitStart < kLoadTimeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(manager.GetTextureCount(), 0u);

        animations.Shutdown(), cameras.Shutdown(), lights.Shutdown(), meshes.Shutdown();
    }

} // namespace vessra
