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
        // Defines the fixture's image writer out of class: 2 x 2 texels that share one grey value,
        // each with alpha 255.
        void GLTFFixture::WriteImage(const std::filesystem::path& path, uint8_t value)
        {
            const uint8_t rgba[16] = { value, value, value, 255, value, value, value, 255, value, value, value, 255, value, value, value, 255 };
            // The last argument is the row stride in bytes: 2 texels of 4 channels make 8.
            stbi_write_png(path.string().c_str(), 2, 2, 4, rgba, 8);
        }
    } // namespace test

    namespace
    {
        // Upper bound for each wait on a background load, used by the future in LoadAll and by the
        // polling loops of the scene tests.
        constexpr auto kLoadTimeout = std::chrono::seconds(60);

        // Gives each test its own content manager and temporary folder on top of the shared device
        // fixture.
        struct ContentGpuTest : public GpuTest
        {
            ContentManager   manager;
            test::TempFolder folder{ "gpu_content" };

            void TearDown() override
            {
                // The manager has to let go of its GPU objects before the base class tears down;
                // the member itself is destroyed later still, after TearDown. A test may already
                // have called Shutdown, as the vertex data test does, so a second call must do no
                // harm.
                manager.Shutdown();
                GpuTest::TearDown();
            }

            // Loads the files and waits for the completion.
            std::vector<const Texture*> LoadAll(const std::vector<TextureLoadInfo>& infos)
            {
                // The callback refers to this local promise, so the function must not return
                // before the callback has run. An ASSERT cannot be used in a function that returns
                // a value; after a timeout the EXPECT records the failure and get() goes on
                // blocking, which keeps the promise alive. The callback may set the value once, as
                // a second set_value throws.
                std::promise<std::vector<const Texture*>> done;
                manager.LoadTextures(infos, [&](const std::vector<const Texture*>& t, void*) { done.set_value(t); }, nullptr);
                auto future = done.get_future();
                EXPECT_EQ(future.wait_for(kLoadTimeout), std::future_status::ready);
                return future.get();
            }

            std::wstring WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
            {
                // The temporary stream is closed at the end of this statement, so the bytes are on
                // disk before the path is handed to a loader. Binary mode keeps 0x0A bytes from
                // being translated on Windows.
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
        // Six faces of 8-byte texels: the mips hold 64, 16, 4 and 1 texels, so a face takes 85 * 8
        // = 680 bytes and the pixels 4080.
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

        // Pixels begin after the 4-byte magic, the 124-byte header and the 20-byte DX10 header. A
        // DDS file stores all mips of one face before the next face, which is the order of the
        // loops: face 0 starts at 148, its mips take 512, 128, 32 and 8 bytes, and face 1 starts
        // at 828.
        size_t offset = 148;
        for (uint32_t face = 0; face < 6; ++face)
        {
            for (uint32_t mip = 0, side = 8; mip < 4; ++mip, side /= 2)
            {
                SCOPED_TRACE(testing::Message() << "face " << face << " mip " << mip);
                const size_t               bytes    = size_t(side) * side * 8;
                const std::vector<uint8_t> expected(file.begin() + offset, file.begin() + offset + bytes);
                // The manager hands out const textures while the read-back takes a mutable one,
                // hence the cast. The comparison is byte for byte, so the read-back must return
                // rows without padding.
                EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(cube), mip, face, bytes), expected);
                offset += bytes;
            }
        }
    }

    TEST_F(ContentGpuTest, BlockCompressedAndSmallLegacyFilesUpload)
    {
        test::DDSFields bc1;
        bc1.Width = 8, bc1.Height = 8, bc1.PixelFlags = 0x4, bc1.FourCCCode = test::FourCC('D', 'X', 'T', '1');
        // BC1 packs 4 x 4 texels into 8 bytes: the 8 x 8 level has four blocks, 32 bytes, and the
        // 4 x 4 level one block, 8 bytes.
        bc1.MipCount = 2, bc1.PixelBytes = 4 * 8 + 8;
        const std::vector<uint8_t> bc1File = test::MakeDDS(bc1);

        test::DDSFields tiny; // 1 x 1 RGBA8: 132 bytes in all
        tiny.Width = 1, tiny.Height = 1, tiny.PixelBytes = 4, tiny.PixelFill = 0x40;
        const std::vector<uint8_t> tinyFile = test::MakeDDS(tiny);

        // Both files go into one request; the checks below rely on the results coming back in the
        // order of the request.
        const auto textures = LoadAll({ { WriteFile("bc1.dds", bc1File) }, { WriteFile("tiny.dds", tinyFile) } });
        ASSERT_NE(textures[0], nullptr);
        ASSERT_NE(textures[1], nullptr);
        // Without a DX10 header the pixels start at 4 + 124 = 128. Mip 0 fills bytes 128 to 159
        // and mip 1 the last 8 bytes of the file.
        EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(textures[0]), 0, 0, 32), std::vector<uint8_t>(bc1File.begin() + 128, bc1File.begin() + 160));
        EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(textures[0]), 1, 0, 8), std::vector<uint8_t>(bc1File.begin() + 160, bc1File.end()));
        EXPECT_EQ(ReadBackTexture(const_cast<Texture*>(textures[1]), 0, 0, 4), std::vector<uint8_t>(tinyFile.begin() + 128, tinyFile.end()));
    }

    TEST_F(ContentGpuTest, DecodedImagesUploadWithTheirMipChain)
    {
        // An 8 x 4 image of 128 bytes. Because 7 is odd, i * 7 modulo 256 gives a different value
        // for each byte, so swapped channels, shifted rows or a changed alpha would show up in the
        // comparison.
        std::vector<uint8_t> rgba(8 * 4 * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i * 7);
        stbi_write_png((folder.Path() / "image.png").string().c_str(), 8, 4, 4, rgba.data(), 8 * 4);

        const auto textures = LoadAll({ { folder.File("image.png") } });
        ASSERT_NE(textures[0], nullptr);
        Texture* texture = const_cast<Texture*>(textures[0]);
        // The chain goes down to one texel: 8 x 4, 4 x 2, 2 x 1, 1 x 1.
        EXPECT_EQ(texture->GetDesc().MipCount, 4u);
        EXPECT_EQ(ReadBackTexture(texture, 0, 0, rgba.size()), rgba);
        // The expected mips come from the content library's own filter, each made from the level
        // above, so this checks that the right level reached the right mip and not how good the
        // filter is. Mip 1 is 4 x 2 texels, 32 bytes; mip 2 is 2 x 1, 8 bytes.
        const std::vector<uint8_t> mip1 = DownsampleRGBA8(rgba.data(), 8, 4);
        EXPECT_EQ(ReadBackTexture(texture, 1, 0, mip1.size()), mip1);
        const std::vector<uint8_t> mip2 = DownsampleRGBA8(mip1.data(), 4, 2);
        EXPECT_EQ(ReadBackTexture(texture, 2, 0, mip2.size()), mip2);
    }

    TEST_F(ContentGpuTest, TheFixtureSceneLoadsOntoTheDeviceAndIsFreedAfterTheBackBuffers)
    {
        // The component managers are locals, so they are gone before TearDown shuts the content
        // manager down. The content therefore has to leave them inside the test, here through
        // UnloadContent.
        AnimationComponentMgr animations;
        CameraComponentMgr    cameras;
        LightComponentMgr     lights;
        MeshComponentMgr      meshes;
        animations.Initialize(), cameras.Initialize(), lights.Initialize(), meshes.Initialize();

        const std::wstring path = test::GLTFFixture::Make().Write(folder.Path());
        manager.LoadGLTFToScene(path);
        const auto start = std::chrono::steady_clock::now();
        // Loading runs in the background, so the test polls until nothing is in flight or the time
        // is up; the ASSERT after the loop tells the two apart.
        while (manager.LoadsInFlight() && std::chrono::steady_clock::now() - start < kLoadTimeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(manager.LoadsInFlight());
        ASSERT_EQ(manager.GetContentNames(), std::vector<std::wstring>{ path });
        EXPECT_EQ(manager.GetTextureCount(), 2u);

        // The argument is the frame number. The components are counted after this call, which is
        // where loaded content enters the component managers.
        manager.Update(1);
        EXPECT_EQ(meshes.GetComponentList().size(), 2u);
        EXPECT_EQ(lights.GetComponentList().size(), 2u);
        EXPECT_EQ(cameras.GetComponentList().size(), 1u);
        EXPECT_EQ(animations.GetComponentList().size(), 4u);
        // The cast holds because this list belongs to the mesh component manager.
        const auto* mesh = static_cast<const MeshComponent*>(meshes.GetComponentList()[0])->GetData().pMesh;
        ASSERT_NE(mesh, nullptr);
        for (const auto& surface : mesh->Surfaces)
        {
            ASSERT_NE(surface->VertexBuffers[0].pBuffer, nullptr);
            EXPECT_NE(surface->VertexBuffers[0].pBuffer->GetResource(), nullptr);
            // The state shows that the upload also finished its transition from copy target to
            // vertex input.
            EXPECT_EQ(surface->VertexBuffers[0].pBuffer->GetResource()->GetCurrentResourceState(), ResourceState::VertexBufferResource);
            ASSERT_NE(surface->IndexBuffer.pBuffer, nullptr);
        }

        // Unloading: out of the managers now, freed (with its textures) BackBufferCount frames on.
        ASSERT_TRUE(manager.UnloadContent(path));
        manager.Update(2);
        EXPECT_TRUE(meshes.GetComponentList().empty());
        // The unload was handled in frame 2, so the release falls due in frame 2 +
        // BackBufferCount: with three back buffers, that is frame 5. Until then a frame still in
        // flight could be using the buffers.
        const uint32_t backBuffers = GetConfig()->BackBufferCount;
        manager.Update(2 + backBuffers);
        const auto waitStart = std::chrono::steady_clock::now();
        // The texture count may reach zero some time after Update has returned, so it is polled
        // rather than checked at once.
        while (manager.GetTextureCount() != 0 && std::chrono::steady_clock::now() - waitStart < kLoadTimeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(manager.GetTextureCount(), 0u);

        animations.Shutdown(), cameras.Shutdown(), lights.Shutdown(), meshes.Shutdown();
    }

    namespace
    {
        // The bytes of a buffer as the device holds them, through its mapped memory (vertex and
        // index buffers are no copy sources). Empty when the memory cannot be mapped.
        std::vector<uint8_t> ReadBackBuffer(const Buffer* pBuffer)
        {
            // The mapped pointer refers to the start of the allocation, so the buffer's own offset
            // is added before its SizeInBytes are copied. The copy is made before unmapping, since
            // the pointer is invalid afterwards.
            const BufferAddressInfo address    = pBuffer->GetAddressInfo();
            QmbAllocator            allocator  = GetDevice()->GetImpl()->GetAllocator();
            QmbAllocation           allocation = pBuffer->GetResource()->GetImpl()->GetAllocation();
            void*                   pData      = nullptr;
            if (qmbMapMemory(allocator, allocation, &pData) != VK_SUCCESS || pData == nullptr)
                return {};
            const uint8_t* pBytes = static_cast<const uint8_t*>(pData) + address.Offset;
            std::vector<uint8_t> bytes(pBytes, pBytes + address.SizeInBytes);
            qmbUnmapMemory(allocator, allocation);
            return bytes;
        }

        // lavapipe's one memory type is host-visible: there the read-back must work.
        void RequireReadBack(const std::vector<uint8_t>& bytes)
        {
            // An unmappable buffer skips the test on other devices but fails it on lavapipe.
            // GTEST_SKIP and ASSERT leave just this helper, so the caller has to check IsSkipped()
            // and HasFatalFailure() itself.
            if (bytes.empty() && GetDevice()->GetDeviceName().find(L"llvmpipe") == std::wstring::npos)
                GTEST_SKIP() << "device memory is not host-visible here";
            ASSERT_FALSE(bytes.empty()) << "could not map the buffer";
        }

        // Copies instead of casting the pointer, which avoids alignment and aliasing trouble.
        // Bytes that do not fill a whole T are dropped: 7 bytes read as uint16_t give 3 values.
        template <typename T>
        std::vector<T> As(const std::vector<uint8_t>& bytes)
        {
            std::vector<T> values(bytes.size() / sizeof(T));
            std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
            return values;
        }
    } // namespace

    TEST_F(ContentGpuTest, VertexAndIndexDataReachTheDeviceConvertedAsGLTFDefinesThem)
    {
        // Normalised integer streams of every signedness and size, appended to the fixture.
        test::GLTFFixture fixture = test::GLTFFixture::Make();
        const int8_t   snormBytes[6]   = { 127, -127, -128, 0, 64, -64 };
        // Three four-component vertices. Unsigned values are divided by 65535: 13107 gives 0.2,
        // 52428 gives 0.8, 32768 gives 0.500008 and 1 gives 0.0000153.
        const uint16_t unormShorts[12] = { 65535, 0, 32768, 65535, 0, 65535, 0, 0, 13107, 52428, 1, 65534 };
        // Signed values are divided by 32767, so 16384 becomes 0.500015; -32768 would fall just
        // below -1 and is clamped.
        const int16_t  snormShorts[12] = { 32767, -32767, -32768, 0, 16384, -16384, 0, 0, 0, 0, 0, 0 };
        const size_t   base            = fixture.Bin.size();
        // Appends a stream padded with zeros to a multiple of 4 and returns its start: 6 bytes
        // take up 8, 24 stay 24. The padding keeps the next stream aligned for its component type.
        // The data pointer is fetched after the resize, which may move the storage.
        auto append = [&](const void* data, size_t size) {
            const size_t at = fixture.Bin.size();
            fixture.Bin.resize(at + ((size + 3) & ~size_t{ 3 }), 0);
            std::memcpy(fixture.Bin.data() + at, data, size);
            return at;
        };
        const size_t at0 = append(snormBytes, sizeof(snormBytes));
        const size_t at1 = append(unormShorts, sizeof(unormShorts));
        const size_t at2 = append(snormShorts, sizeof(snormShorts));
        nlohmann::json& doc = fixture.Document;
        // Has to follow the last append; otherwise the new views would reach past the declared end
        // of the buffer.
        doc["buffers"][0]["byteLength"] = fixture.Bin.size();
        // The new views and accessors are addressed below by the fixed numbers 7, 8 and 9, so the
        // fixture must bring exactly seven of each. The view lengths are the unpadded sizes.
        doc["bufferViews"].push_back({ { "buffer", 0 }, { "byteOffset", at0 }, { "byteLength", sizeof(snormBytes) } });
        doc["bufferViews"].push_back({ { "buffer", 0 }, { "byteOffset", at1 }, { "byteLength", sizeof(unormShorts) } });
        doc["bufferViews"].push_back({ { "buffer", 0 }, { "byteOffset", at2 }, { "byteLength", sizeof(snormShorts) } });
        // In glTF 5120 is a signed byte, 5123 an unsigned short and 5122 a signed short. Three
        // VEC2 bytes fill the 6-byte view, three VEC4 shorts the 24-byte ones.
        doc["accessors"].push_back({ { "bufferView", 7 }, { "componentType", 5120 }, { "normalized", true }, { "count", 3 }, { "type", "VEC2" } });
        doc["accessors"].push_back({ { "bufferView", 8 }, { "componentType", 5123 }, { "normalized", true }, { "count", 3 }, { "type", "VEC4" } });
        doc["accessors"].push_back({ { "bufferView", 9 }, { "componentType", 5122 }, { "normalized", true }, { "count", 3 }, { "type", "VEC4" } });
        auto& attributes         = doc["meshes"][0]["primitives"][0]["attributes"];
        attributes["TEXCOORD_1"] = 7;
        attributes["COLOR_0"]    = 8;
        attributes["COLOR_1"]    = 9;
        ASSERT_GT(fixture.Bin.size(), base);

        AnimationComponentMgr animations;
        CameraComponentMgr    cameras;
        LightComponentMgr     lights;
        MeshComponentMgr      meshes;
        animations.Initialize(), cameras.Initialize(), lights.Initialize(), meshes.Initialize();
        // Created before the load starts, so that whatever the loader logs is caught; a clean load
        // logs nothing.
        test::LogCapture log;
        const std::wstring path = fixture.Write(folder.Path());
        manager.LoadGLTFToScene(path);
        const auto start = std::chrono::steady_clock::now();
        while (manager.LoadsInFlight() && std::chrono::steady_clock::now() - start < kLoadTimeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(manager.LoadsInFlight());
        EXPECT_TRUE(log.Messages().empty()) << std::string(log.Joined().begin(), log.Joined().end());
        manager.Update(1);
        ASSERT_EQ(meshes.GetComponentList().size(), 2u);

        // The meshes are told apart by MeshIndex, so the order of the component list does not
        // matter. Mesh 0 is the one that received the extra attributes.
        const Mesh* tri = nullptr;
        const Mesh* other = nullptr;
        for (Component* component : meshes.GetComponentList())
        {
            const Mesh* mesh = static_cast<const MeshComponent*>(component)->GetData().pMesh;
            (mesh->MeshIndex == 0 ? tri : other) = mesh;
        }
        ASSERT_NE(tri, nullptr);
        ASSERT_NE(other, nullptr);
        const Surface& surface = *tri->Surfaces[0];
        auto stream = [&](VertexAttributeType type) -> const VertexBufferInformation& {
            return surface.VertexBuffers[static_cast<size_t>(type)];
        };

        struct Case
        {
            const char*        Name;
            VertexAttributeType Type;
            // Flat list for three vertices, so a third of its length is the number of components
            // per vertex.
            std::vector<float> Expected;
        };
        const Case cases[] = {
            { "float positions", VertexAttributeType::Position,
              { -1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 5.0f, 0.0f, 1.0f, 0.0f } },
            { "unsigned bytes", VertexAttributeType::Texcoord0, { 0.0f, 1.0f, 1.0f, 0.0f, 0.2f, 0.4f } },
            // Signed: c / 127, and -128 clamps to -1.
            { "signed bytes", VertexAttributeType::Texcoord1, { 1.0f, -1.0f, -1.0f, 0.0f, 0.503937f, -0.503937f } },
            { "unsigned shorts", VertexAttributeType::Color0,
              { 1.0f, 0.0f, 0.500008f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.2f, 0.8f, 0.0000153f, 0.9999847f } },
            { "signed shorts", VertexAttributeType::Color1,
              { 1.0f, -1.0f, -1.0f, 0.0f, 0.500015f, -0.500015f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const VertexBufferInformation& info = stream(c.Type);
            ASSERT_NE(info.pBuffer, nullptr);
            EXPECT_EQ(info.Count, 3u);
            // Streams arrive as tightly packed floats whatever their source type: 9 expected
            // values give a stride of 12 bytes, 12 values give 16.
            EXPECT_EQ(info.Stride, c.Expected.size() / 3 * sizeof(float));
            const std::vector<uint8_t> bytes = ReadBackBuffer(info.pBuffer.get());
            RequireReadBack(bytes);
            // Stops here when the helper skipped or failed, since its own return does not end the
            // test.
            if (IsSkipped() || HasFatalFailure())
                return;
            const std::vector<float> values = As<float>(bytes);
            // Must hold before the loop, which indexes both lists with the same i. It also shows
            // that the buffer's reported size has no padding.
            ASSERT_EQ(values.size(), c.Expected.size());
            // The tolerance covers the rounding of the written constants, at most about 4e-7, yet
            // is tight enough to notice a wrong divisor: 16384 / 32768 would be off by 1.5e-5.
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_NEAR(values[i], c.Expected[i], 2e-6f) << "component " << i;
        }

        // 16-bit indices as they are; 8-bit ones widened to 16 bits.
        ASSERT_EQ(surface.IndexBuffer.Format, ResourceFormat::R16_UINT);
        EXPECT_EQ(As<uint16_t>(ReadBackBuffer(surface.IndexBuffer.pBuffer.get())), (std::vector<uint16_t>{ 0, 1, 2 }));
        const Surface& widened = *other->Surfaces[0];
        // Checked before the bytes are read as uint16_t, as wider indices would be split into
        // wrong values. The reversed order 2, 1, 0 makes a mix-up with the other mesh visible.
        ASSERT_EQ(widened.IndexBuffer.Format, ResourceFormat::R16_UINT);
        EXPECT_EQ(As<uint16_t>(ReadBackBuffer(widened.IndexBuffer.pBuffer.get())), (std::vector<uint16_t>{ 2, 1, 0 }));

        // The content goes first, because its components are still registered with the local
        // managers shut down on the next line.
        manager.Shutdown();
        animations.Shutdown(), cameras.Shutdown(), lights.Shutdown(), meshes.Shutdown();
    }

} // namespace vessra
