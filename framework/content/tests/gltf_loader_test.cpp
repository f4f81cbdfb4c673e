#include "content/content_manager.h"
#include "content/gltf_document.h"
#include "content/gltf_loader.h"
#include "fake_content_environment.h"
#include "gltf_fixture.h"
#include "log_capture.h"

#include "core/content_listener.h"
#include "scene/animation.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <functional>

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
        // Keeps the last block handed over (the test owns what the manager would draw).
        class CapturingListener : public ContentListener
        {
        public:
            void OnNewContentLoaded(ContentBlock* block) override
            {
                std::lock_guard lock(Mutex);
                Blocks.push_back(block);
            }
            void OnContentUnloaded(ContentBlock*) override {}
            std::mutex                 Mutex;
            std::vector<ContentBlock*> Blocks;
        };

        struct Managers
        {
            AnimationComponentMgr animations;
            CameraComponentMgr    cameras;
            LightComponentMgr     lights;
            MeshComponentMgr      meshes;
            Managers()
            {
                animations.Initialize(), cameras.Initialize(), lights.Initialize(), meshes.Initialize();
            }
            ~Managers() { animations.Shutdown(), cameras.Shutdown(), lights.Shutdown(), meshes.Shutdown(); }
        };

        struct GLTFLoaderTest : public ::testing::Test
        {
            test::FakeContentEnvironment env;
            Managers                     managers;
            ContentManager               manager;
            CapturingListener            listener;
            test::TempFolder             folder{ "gltf" };
            test::GLTFFixture            fixture = test::GLTFFixture::Make();

            void SetUp() override { manager.AddContentListener(&listener); }
            void TearDown() override
            {
                manager.Shutdown();
                manager.RemoveContentListener(&listener);
            }

            // Loads path and returns the block handed over (null when none was).
            ContentBlock* Load(const std::wstring& path)
            {
                const size_t before = listener.Blocks.size();
                manager.LoadGLTFToScene(path);
                EXPECT_EQ(manager.PendingContentLoads(), 0);
                EXPECT_EQ(manager.PendingTextureLoads(), 0);
                return listener.Blocks.size() > before ? listener.Blocks.back() : nullptr;
            }

            std::wstring Folder() const { return folder.Path().wstring() + L"/"; }
        };

        size_t CountComponents(const ContentBlock& block, const ComponentMgr& manager)
        {
            size_t count = 0;
            for (const auto& data : block.EntityDataBlocks)
                for (const auto& component : data->Components)
                    count += component->GetManager() == &manager;
            return count;
        }

        template <class T>
        std::vector<T> BufferAs(const Buffer* buffer)
        {
            const auto&    bytes = static_cast<const test::FakeBuffer*>(buffer)->Data;
            std::vector<T> values(bytes.size() / sizeof(T));
            std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
            return values;
        }

        const Entity* FindEntity(const Entity& root, const std::wstring& name)
        {
            if (root.GetName() == name)
                return &root;
            for (const auto& child : root.GetChildren())
                if (const Entity* found = FindEntity(*child, name))
                    return found;
            return nullptr;
        }
    } // namespace

    TEST_F(GLTFLoaderTest, LoadsTheFixtureIntoOneBlock)
    {
        const std::wstring path  = fixture.Write(folder.Path());
        ContentBlock*      block = Load(path);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(manager.GetContentNames(), std::vector<std::wstring>{ path });

        // Meshes: named after the folder plus the glTF name, or "Mesh_<i>".
        ASSERT_EQ(block->Meshes.size(), 2u);
        EXPECT_EQ(block->Meshes[0]->Name, Folder() + L"tri");
        EXPECT_EQ(block->Meshes[1]->Name, Folder() + L"Mesh_1");

        const Surface& tri = *block->Meshes[0]->Surfaces[0];
        EXPECT_EQ(tri.GetVertexAttributes(), 0b1011u);
        EXPECT_EQ(BufferAs<float>(tri.VertexBuffers[0].pBuffer.get()),
                  std::vector<float>(std::begin(test::GLTFFixture::kPositionsData), std::end(test::GLTFFixture::kPositionsData)));
        // Normalised unsigned bytes become floats.
        EXPECT_EQ(tri.VertexBuffers[3].Format, ResourceFormat::RG32_FLOAT);
        EXPECT_EQ(tri.VertexBuffers[3].Stride, 8u);
        EXPECT_EQ(BufferAs<float>(tri.VertexBuffers[3].pBuffer.get()), (std::vector<float>{ 0.0f, 1.0f, 1.0f, 0.0f, 0.2f, 0.4f }));
        EXPECT_EQ(tri.IndexBuffer.Format, ResourceFormat::R16_UINT);
        EXPECT_EQ(BufferAs<uint16_t>(tri.IndexBuffer.pBuffer.get()), (std::vector<uint16_t>{ 0, 1, 2 }));
        // Bounds from min [-1,-2,-3] and max [1,2,5].
        EXPECT_FLOAT_EQ(tri.Center.z, 1.0f);
        EXPECT_FLOAT_EQ(tri.Center.w, 1.0f);
        EXPECT_FLOAT_EQ(tri.Radius.x, 1.0f);
        EXPECT_FLOAT_EQ(tri.Radius.y, 2.0f);
        EXPECT_FLOAT_EQ(tri.Radius.z, 4.0f);
        EXPECT_EQ(tri.pMaterial, block->Materials[0].get());

        // Byte indices are widened to 16 bits instead of being dropped.
        const Surface& second = *block->Meshes[1]->Surfaces[0];
        EXPECT_EQ(second.IndexBuffer.Format, ResourceFormat::R16_UINT);
        EXPECT_EQ(BufferAs<uint16_t>(second.IndexBuffer.pBuffer.get()), (std::vector<uint16_t>{ 2, 1, 0 }));

        // Materials and textures: image 0 is base colour of one material and metal-rough of
        // the other, and loads once, as sRGB; image 1 is a normal map.
        ASSERT_EQ(block->Materials.size(), 2u);
        ASSERT_EQ(block->TextureAssets.size(), 2u);
        ASSERT_NE(block->TextureAssets[0], nullptr);
        EXPECT_EQ(block->TextureAssets[0]->GetDesc().Format, ResourceFormat::RGBA8_SRGB);
        EXPECT_EQ(block->TextureAssets[1]->GetDesc().Format, ResourceFormat::RGBA8_UNORM);
        EXPECT_EQ(block->Materials[0]->GetTextureInfo(TextureClass::Albedo)->pTexture, block->TextureAssets[0]);
        EXPECT_EQ(block->Materials[1]->GetTextureInfo(TextureClass::MetalRough)->pTexture, block->TextureAssets[0]);
        EXPECT_EQ(block->Materials[1]->GetTextureInfo(TextureClass::Normal)->pTexture, block->TextureAssets[1]);
        EXPECT_FLOAT_EQ(block->Materials[1]->GetTextureInfo(TextureClass::Normal)->Scale, 0.5f);

        // Samplers: texture 0 carries the document's sampler (nearest magnification, clamp and
        // mirror); texture 1 has none and keeps clamp, linear, anisotropy 16, not glTF's repeat.
        const SamplerDesc& sampled = block->Materials[0]->GetTextureInfo(TextureClass::Albedo)->TexSamplerDesc;
        EXPECT_EQ(sampled.Filter, FilterFunc::MinLinearMagPointMipLinear);
        EXPECT_EQ(sampled.AddressU, AddressMode::Clamp);
        EXPECT_EQ(sampled.AddressV, AddressMode::Mirror);
        EXPECT_EQ(sampled.AddressW, AddressMode::Clamp);
        const SamplerDesc& unsampled = block->Materials[1]->GetTextureInfo(TextureClass::MetalRough)->TexSamplerDesc;
        EXPECT_EQ(unsampled.Filter, FilterFunc::MinMagMipLinear);
        EXPECT_EQ(unsampled.AddressU, AddressMode::Clamp);
        EXPECT_EQ(unsampled.AddressV, AddressMode::Clamp);
        EXPECT_EQ(unsampled.MaxAnisotropy, 16u);
        EXPECT_EQ(manager.GetTextureCount(), 2u);

        // Entities and components: one root with its subtree; every node animated.
        ASSERT_EQ(block->EntityDataBlocks.size(), 1u);
        const Entity& root = *block->EntityDataBlocks[0]->pEntity;
        EXPECT_EQ(root.GetName(), L"Root");
        EXPECT_EQ(CountComponents(*block, managers.animations), 4u);
        EXPECT_EQ(CountComponents(*block, managers.meshes), 2u);
        EXPECT_EQ(CountComponents(*block, managers.lights), 2u);
        EXPECT_EQ(CountComponents(*block, managers.cameras), 1u);
        ASSERT_NE(block->ActiveCamera, nullptr);
        EXPECT_EQ(block->ActiveCamera->GetName(), L"Cam");

        // The child's world transform: root translation x (rotation 90 degrees about z, scale 2).
        const Entity* tri0 = FindEntity(root, L"Tri");
        ASSERT_NE(tri0, nullptr);
        const Vec4 p = tri0->GetTransform() * Vec4{ 1, 0, 0, 1 };
        EXPECT_NEAR(p.x, 1.0f, 1e-5f);
        EXPECT_NEAR(p.y, 2.0f, 1e-5f);
        EXPECT_NEAR(p.z, 0.0f, 1e-5f);

        // Animation: channels sized to the nodes, only node 2's translation set.
        ASSERT_EQ(block->Animations.size(), 1u);
        const Animation& animation = *block->Animations[0];
        EXPECT_FLOAT_EQ(animation.Duration, 2.5f);
        ASSERT_EQ(animation.Channels.size(), 4u);
        EXPECT_NE(animation.Channels[2].TranslationSampler, nullptr);
        EXPECT_EQ(animation.Channels[2].RotationSampler, nullptr);
        EXPECT_EQ(animation.Channels[0].TranslationSampler, nullptr);
    }

    TEST_F(GLTFLoaderTest, AccelerationStructuresArePreparedPerMeshAndBuiltOnceWhenConfigured)
    {
        const std::wstring plain = fixture.Write(folder.Path(), "plain");
        ASSERT_NE(Load(plain), nullptr);
        EXPECT_TRUE(env.Prepared().empty());
        EXPECT_TRUE(env.Builds().empty());

        env.RayTracing           = true;
        const ContentBlock* block = Load(fixture.Write(folder.Path(), "traced"));
        ASSERT_NE(block, nullptr);
        const std::vector<Mesh*> meshes = { block->Meshes[0].get(), block->Meshes[1].get() };
        std::vector<Mesh*>       prepared = env.Prepared(); // in whatever order the mesh tasks ran
        std::sort(prepared.begin(), prepared.end());
        std::vector<Mesh*> expected = meshes;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(prepared, expected);
        // One build of every mesh, in document order, before the block is handed over.
        EXPECT_EQ(env.Builds(), std::vector<std::vector<Mesh*>>{ meshes });
    }

    TEST_F(GLTFLoaderTest, LightsAndCamerasGetTheirDefaults)
    {
        ContentBlock* block = Load(fixture.Write(folder.Path()));
        ASSERT_NE(block, nullptr);
        std::vector<const LightComponentData*> lights;
        const CameraComponentData*             camera = nullptr;
        for (const auto& data : block->EntityDataBlocks[0]->ComponentsData)
        {
            if (auto* light = dynamic_cast<const LightComponentData*>(data.get()))
                lights.push_back(light);
            if (auto* cam = dynamic_cast<const CameraComponentData*>(data.get()))
                camera = cam;
        }
        ASSERT_EQ(lights.size(), 2u);
        EXPECT_EQ(lights[0]->Name, L"Sun");
        EXPECT_EQ(lights[0]->Type, LightType::Directional);
        EXPECT_FLOAT_EQ(lights[0]->DepthBias, 0.01f);
        EXPECT_FLOAT_EQ(lights[0]->Color.y, 0.25f);
        EXPECT_FLOAT_EQ(lights[0]->Color.w, 0.0f);
        EXPECT_FLOAT_EQ(lights[0]->Intensity, 3.0f);
        EXPECT_EQ(lights[1]->Type, LightType::Spot);
        EXPECT_FLOAT_EQ(lights[1]->SpotInnerConeAngle, 0.0f);
        EXPECT_FLOAT_EQ(lights[1]->SpotOuterConeAngle, 1.0f);
        EXPECT_FLOAT_EQ(lights[1]->DepthBias, 0.0007f);
        EXPECT_FLOAT_EQ(lights[1]->Range, -1.0f);

        // Aspect from the display, not the camera; yfov limited to (pi/2) / aspect.
        ASSERT_NE(camera, nullptr);
        EXPECT_FLOAT_EQ(camera->Aspect, 1920.0f / 1080.0f);
        EXPECT_NEAR(camera->YFov, 0.8835729f, 1e-6f);
        EXPECT_FLOAT_EQ(camera->Znear, 0.5f);
        EXPECT_EQ(camera->Name, L"MainCamera");
    }

    TEST_F(GLTFLoaderTest, TheConfiguredCameraNameChoosesTheActiveCamera)
    {
        fixture.Document["nodes"][3]["camera"] = 0;
        env.Camera                             = L"Lamp";
        ContentBlock* block                    = Load(fixture.Write(folder.Path()));
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block->ActiveCamera, nullptr);
        EXPECT_EQ(block->ActiveCamera->GetName(), L"Lamp");
    }

    TEST_F(GLTFLoaderTest, TwoScenesInOneFolderAreTwoPiecesOfContent)
    {
        const std::wstring a = fixture.Write(folder.Path(), "a");
        const std::wstring b = fixture.Write(folder.Path(), "b");
        ASSERT_NE(Load(a), nullptr);
        ASSERT_NE(Load(b), nullptr);
        EXPECT_EQ(manager.GetContentNames(), (std::vector<std::wstring>{ a, b }));
    }

    TEST_F(GLTFLoaderTest, LoadsOnWorkerThreadsWithoutBlockingThem)
    {
        // Several loads at once on the smallest pool: no task ever waits for another.
        TaskManager tasks;
        tasks.Init(1);
        env.TaskManagerToUse = &tasks;
        const std::wstring path = fixture.Write(folder.Path());
        for (int i = 0; i < 6; ++i)
            manager.LoadGLTFToScene(path);
        tasks.SetLoadsInFlightQuery([this] { return manager.LoadsInFlight(); });
        tasks.Shutdown();
        env.TaskManagerToUse = nullptr;
        EXPECT_EQ(manager.PendingContentLoads(), 0);
        EXPECT_EQ(manager.GetContentNames().size(), 6u);
        for (ContentBlock* block : listener.Blocks)
            EXPECT_EQ(block->Meshes.size(), 2u);
    }

    TEST_F(GLTFLoaderTest, DocumentsWithoutBuffersImagesOrAnythingFinish)
    {
        struct Case
        {
            const char*    Name;
            nlohmann::json Document;
        };
        const Case cases[] = {
            { "empty arrays", nlohmann::json::parse(R"({"buffers": [], "images": [], "nodes": [{"name": "n"}], "scenes": [{"nodes": [0]}]})") },
            { "nothing", nlohmann::json::parse(R"({"asset": {"version": "2.0"}})") },
            { "buffers without meshes", nlohmann::json::parse(R"({"buffers": [{"uri": "scene.bin", "byteLength": 124}]})") },
            { "materials without textures", nlohmann::json::parse(R"({"materials": [{"doubleSided": true}]})") },
            { "animation without channels", nlohmann::json::parse(
                R"({"buffers": [{"uri": "scene.bin", "byteLength": 124}], "animations": [{"channels": [], "samplers": []}], "nodes": [{}, {}], "scenes": [{"nodes": [0, 1]}]})") },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            fixture.Document    = c.Document;
            ContentBlock* block = Load(fixture.Write(folder.Path(), "doc", false));
            ASSERT_NE(block, nullptr);
            EXPECT_FALSE(block->Materials.empty()) << "every surface has a material";
        }
        ContentBlock* last = listener.Blocks.back();
        ASSERT_EQ(last->Animations.size(), 1u);
        EXPECT_EQ(last->Animations[0]->Duration, 0.0f);
        EXPECT_EQ(last->Animations[0]->Channels.size(), 2u) << "one entry per node even without channels";
    }

    TEST_F(GLTFLoaderTest, AnimationChannelsThatCannotPlayAreLeftOutWithAMessage)
    {
        // The fixture animates node 2's translation from accessors 5 (times) and 6 (values).
        struct Case
        {
            const char*    Name;
            const char*    Pointer;
            nlohmann::json Value;
            const wchar_t* Message;
            bool           TranslationKept;
        };
        const nlohmann::json twice = nlohmann::json::parse(
            R"([{"sampler": 0, "target": {"node": 2, "path": "translation"}}, {"sampler": 0, "target": {"node": 2, "path": "translation"}}])");
        const Case cases[] = {
            { "key times that are not floats", "/accessors/5/componentType", 5123, L"key times (accessor 5) are not scalar floats", false },
            { "rotation of three floats", "/animations/0/channels/0/target/path", "rotation",
              L"Animation rotation stride differs from expected value (accessor 6)", false },
            { "translation of scalars", "/accessors/6/type", "SCALAR", L"Animation translation stride differs from expected value (accessor 6)", false },
            { "fewer values than key times", "/accessors/6/count", 1, L"accessor 6 holds 1 values for 2 key times", false },
            { "a second channel for the same slot", "/animations/0/channels", twice,
              L"node 2 already has a translation sampler in this animation; the channel is ignored", true },
            { "morph-target weights", "/animations/0/channels/0/target/path", "weights",
              L"path \"weights\" is not animated (only translation, rotation and scale are)", false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            test::LogCapture log;
            fixture = test::GLTFFixture::Make();
            fixture.Document[nlohmann::json::json_pointer(c.Pointer)] = c.Value;
            ContentBlock* block = Load(fixture.Write(folder.Path(), "anim", false));
            ASSERT_NE(block, nullptr) << "the rest of the scene still loads";
            EXPECT_TRUE(log.Contains({ L"animations[0].channels[", c.Message })) << std::string(log.Joined().begin(), log.Joined().end());
            ASSERT_EQ(block->Animations.size(), 1u);
            const AnimChannel& channel = block->Animations[0]->Channels[2];
            EXPECT_EQ(channel.TranslationSampler != nullptr, c.TranslationKept);
            EXPECT_EQ(channel.RotationSampler, nullptr);
            EXPECT_EQ(channel.ScaleSampler, nullptr);
            EXPECT_FLOAT_EQ(block->Animations[0]->Duration, c.TranslationKept ? 2.5f : 0.0f);
        }
    }

    TEST_F(GLTFLoaderTest, AMissingDocumentEndsItsLoad)
    {
        test::LogCapture log;
        EXPECT_EQ(Load(folder.File("nope.gltf")), nullptr);
        EXPECT_TRUE(log.Contains({ L"Could not load GLTF file", folder.File("nope.gltf") }));
    }

    TEST_F(GLTFLoaderTest, AMalformedDocumentIsRefusedWithItsFileAndElement)
    {
        fixture.Document["accessors"][0]["count"] = "3";
        const std::wstring path = fixture.Write(folder.Path());
        test::LogCapture   log;
        EXPECT_EQ(Load(path), nullptr);
        EXPECT_TRUE(log.Contains({ path + L": accessors[0]: \"count\" is not a non-negative integer" })) << std::string(log.Joined().begin(), log.Joined().end());
        EXPECT_EQ(manager.GetTextureCount(), 0u) << "nothing of a refused document is loaded";

        std::ofstream(folder.Path() / "broken.gltf") << "{\"nodes\": [";
        EXPECT_EQ(Load(folder.File("broken.gltf")), nullptr);
        EXPECT_TRUE(log.Contains({ L"Could not parse JSON file " + folder.File("broken.gltf") }));
    }

    TEST_F(GLTFLoaderTest, AMissingImageLeavesANullTextureAndNamesTheFile)
    {
        const std::wstring path = fixture.Write(folder.Path());
        std::filesystem::remove(folder.Path() / "normal.png");
        test::LogCapture log;
        ContentBlock*    block = Load(path);
        ASSERT_NE(block, nullptr);
        EXPECT_NE(block->TextureAssets[0], nullptr);
        EXPECT_EQ(block->TextureAssets[1], nullptr);
        EXPECT_EQ(block->Materials[1]->GetTextureInfo(TextureClass::Normal)->pTexture, nullptr);
        EXPECT_TRUE(log.Contains({ L"Could not find texture file", folder.File("normal.png") }));
    }

    TEST_F(GLTFLoaderTest, EveryTruncationOfTheBinaryFileIsReportedNeverOverRead)
    {
        const std::wstring path = fixture.Write(folder.Path());
        for (size_t length = 0; length < fixture.Bin.size(); ++length)
        {
            SCOPED_TRACE(length);
            std::ofstream(folder.Path() / "scene.bin", std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(fixture.Bin.data()), static_cast<std::streamsize>(length));
            test::LogCapture log;
            ContentBlock*    block = Load(path);
            ASSERT_NE(block, nullptr);
            // The first primitive needs bytes up to 86; anything shorter leaves it empty, with a
            // message naming the document, the mesh and the buffer file.
            if (length < test::GLTFFixture::kIndices16 + 6)
            {
                EXPECT_EQ(block->Meshes[0]->Surfaces[0]->GetVertexAttributes(), 0u);
                EXPECT_TRUE(log.Contains({ path, L"mesh 0, primitive 0", L"scene.bin", L"holds only" }));
            }
        }
    }

    TEST_F(GLTFLoaderTest, OutOfRangeReferencesInNodesAndPrimitivesAreReportedAndSkipped)
    {
        fixture.Document["nodes"][1]["mesh"]                                        = 7;
        fixture.Document["nodes"][2]["camera"]                                      = 3;
        fixture.Document["nodes"][3]["extensions"]["KHR_lights_punctual"]["light"] = 9;
        fixture.Document["meshes"][0]["primitives"][0]["material"]                  = 5;
        test::LogCapture log;
        ContentBlock*    block = Load(fixture.Write(folder.Path()));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(log.Contains({ L"node 1", L"Referenced mesh out of bounds" }));
        EXPECT_TRUE(log.Contains({ L"node 2", L"Referenced camera out of bounds" }));
        EXPECT_TRUE(log.Contains({ L"node 3", L"Referenced light out of bounds" }));
        EXPECT_TRUE(log.Contains({ L"mesh 0, primitive 0", L"Referenced material out of bounds" }));
        EXPECT_EQ(block->Meshes[0]->Surfaces[0]->pMaterial, block->Materials[0].get());
        EXPECT_EQ(CountComponents(*block, managers.meshes), 1u);
        EXPECT_EQ(block->ActiveCamera, nullptr);
    }

    TEST_F(GLTFLoaderTest, IndicesPastTheVerticesRefuseThePrimitive)
    {
        fixture.Bin[test::GLTFFixture::kIndices8] = 3; // three vertices: 3 is one past the end
        test::LogCapture log;
        ContentBlock*    block = Load(fixture.Write(folder.Path()));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->Meshes[1]->Surfaces[0]->GetVertexAttributes(), 0u);
        EXPECT_EQ(block->Meshes[0]->Surfaces[0]->GetVertexAttributes(), 0b1011u);
        EXPECT_TRUE(log.Contains({ L"mesh 1, primitive 0", L"index 3" }));
    }

    TEST_F(GLTFLoaderTest, InterleavedVerticesAreGatheredPerAttribute)
    {
        // Positions and normals interleaved in one view with stride 24.
        std::vector<uint8_t> bin(72 + 6);
        for (int v = 0; v < 3; ++v)
        {
            const float position[3] = { float(v), float(v) + 0.5f, -float(v) };
            const float normal[3]   = { 0, 1, 0 };
            std::memcpy(bin.data() + v * 24, position, 12);
            std::memcpy(bin.data() + v * 24 + 12, normal, 12);
        }
        const uint16_t indices[3] = { 0, 1, 2 };
        std::memcpy(bin.data() + 72, indices, 6);
        fixture.Bin      = bin;
        fixture.Document = nlohmann::json::parse(R"({
          "buffers": [{"uri": "scene.bin", "byteLength": 78}],
          "bufferViews": [{"buffer": 0, "byteLength": 72, "byteStride": 24}, {"buffer": 0, "byteOffset": 72, "byteLength": 6}],
          "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                        {"bufferView": 0, "byteOffset": 12, "componentType": 5126, "count": 3, "type": "VEC3"},
                        {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
          "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}]})");
        ContentBlock* block = Load(fixture.Write(folder.Path(), "interleaved", false));
        ASSERT_NE(block, nullptr);
        const Surface& s = *block->Meshes[0]->Surfaces[0];
        EXPECT_EQ(BufferAs<float>(s.VertexBuffers[0].pBuffer.get()), (std::vector<float>{ 0, 0.5f, 0, 1, 1.5f, -1, 2, 2.5f, -2 }));
        EXPECT_EQ(BufferAs<float>(s.VertexBuffers[1].pBuffer.get()), (std::vector<float>{ 0, 1, 0, 0, 1, 0, 0, 1, 0 }));
    }

    TEST(GLTFSamplers, MappingTable)
    {
        struct Case
        {
            const char* Name;
            GLTFSampler Sampler;
            bool        Override;
            FilterFunc  Filter;
            AddressMode U, V;
        };
        const Case cases[] = {
            { "defaults", {}, false, FilterFunc::MinMagMipLinear, AddressMode::Wrap, AddressMode::Wrap },
            { "mag nearest alone", { 9728, 9729, 10497, 10497 }, false, FilterFunc::MinLinearMagPointMipLinear, AddressMode::Wrap, AddressMode::Wrap },
            { "nearest nearest", { 9728, 9728, 10497, 10497 }, false, FilterFunc::MinMagMipPoint, AddressMode::Wrap, AddressMode::Wrap },
            { "nearest, linear mip nearest", { 9728, 9985, 10497, 10497 }, false, FilterFunc::MinLinearMagMipPoint, AddressMode::Wrap, AddressMode::Wrap },
            { "nearest, nearest mip linear", { 9728, 9986, 10497, 10497 }, false, FilterFunc::MinMagPointMipLinear, AddressMode::Wrap, AddressMode::Wrap },
            { "linear, nearest", { 9729, 9728, 10497, 10497 }, true, FilterFunc::MinPointMagLinearMipPoint, AddressMode::Wrap, AddressMode::Wrap },
            { "override", { 9729, 9987, 10497, 10497 }, true, FilterFunc::Anisotropic, AddressMode::Wrap, AddressMode::Wrap },
            { "clamp and mirror", { 9729, 9729, 33071, 33648 }, false, FilterFunc::MinMagMipLinear, AddressMode::Clamp, AddressMode::Mirror },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            SamplerDesc desc;
            MapGLTFSampler(c.Sampler, c.Override, desc);
            EXPECT_EQ(desc.Filter, c.Filter);
            EXPECT_EQ(desc.AddressU, c.U);
            EXPECT_EQ(desc.AddressV, c.V);
            EXPECT_EQ(desc.AddressW, AddressMode::Clamp);
        }

        // Unsupported codes keep the preceding sampler's values.
        test::LogCapture log;
        SamplerDesc      working;
        MapGLTFSampler({ 9728, 9728, 33071, 33648 }, false, working);
        MapGLTFSampler({ 9728, 1234, 4321, 10497 }, false, working);
        EXPECT_EQ(working.Filter, FilterFunc::MinMagMipPoint);
        EXPECT_EQ(working.AddressU, AddressMode::Clamp);
        EXPECT_EQ(working.AddressV, AddressMode::Wrap);
        EXPECT_TRUE(log.Contains({ L"Unsupported sampler filter combination detected" }));
        EXPECT_TRUE(log.Contains({ L"Unsupported glTF sampler wrap mode detected" }));
    }

    TEST(GLTFMaterials, MaterialTable)
    {
        struct Case
        {
            const char*                          Name;
            const char*                          Json;
            std::function<void(const Material&)> Check;
        };
        const Case cases[] = {
            { "empty metallic-roughness", R"({"pbrMetallicRoughness": {}})", [](const Material& m) {
                 EXPECT_TRUE(m.MetallicRoughness);
                 EXPECT_FLOAT_EQ(m.PBRFactors.x, 1.0f);
                 EXPECT_FLOAT_EQ(m.AlbedoFactor.w, 1.0f);
             } },
            { "factors", R"({"pbrMetallicRoughness": {"metallicFactor": 0, "roughnessFactor": 0.5}})", [](const Material& m) {
                 EXPECT_FLOAT_EQ(m.PBRFactors.x, 0.0f);
                 EXPECT_FLOAT_EQ(m.PBRFactors.y, 0.5f);
                 EXPECT_FLOAT_EQ(m.PBRFactors.z, 1.0f);
             } },
            { "mask without cutoff", R"({"alphaMode": "MASK"})", [](const Material& m) {
                 EXPECT_EQ(m.BlendMode, 1u);
                 EXPECT_FLOAT_EQ(m.AlphaCutoff, 0.5f);
             } },
            { "cutoff without mode", R"({"alphaCutoff": 0.3})", [](const Material& m) {
                 EXPECT_EQ(m.BlendMode, 0u);
                 EXPECT_FLOAT_EQ(m.AlphaCutoff, 0.5f);
             } },
            { "blend", R"({"alphaMode": "BLEND", "alphaCutoff": 0.3, "doubleSided": true})", [](const Material& m) {
                 EXPECT_EQ(m.BlendMode, 2u);
                 EXPECT_FLOAT_EQ(m.AlphaCutoff, 0.3f);
                 EXPECT_TRUE(m.DoubleSided);
             } },
            { "specular-glossiness", R"({"extensions": {"KHR_materials_pbrSpecularGlossiness": {"diffuseFactor": [0.2, 0.4, 0.6, 0.5], "glossinessFactor": 0.25}}})",
              [](const Material& m) {
                  EXPECT_TRUE(m.SpecularGlossiness);
                  EXPECT_FALSE(m.MetallicRoughness);
                  EXPECT_FLOAT_EQ(m.AlbedoFactor.z, 0.6f);
                  EXPECT_FLOAT_EQ(m.AlbedoFactor.w, 1.0f);
                  EXPECT_FLOAT_EQ(m.PBRFactors.w, 0.25f);
              } },
            { "both workflows read as metallic-roughness", R"({"pbrMetallicRoughness": {}, "extensions": {"KHR_materials_pbrSpecularGlossiness": {}}})",
              [](const Material& m) {
                  EXPECT_TRUE(m.MetallicRoughness);
                  EXPECT_FALSE(m.SpecularGlossiness);
              } },
            { "emissive", R"({"emissiveFactor": [1, 0.5, 0]})", [](const Material& m) {
                 EXPECT_FLOAT_EQ(m.EmissiveFactor.y, 0.5f);
                 EXPECT_FLOAT_EQ(m.EmissiveFactor.w, 0.0f);
             } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            nlohmann::json doc = nlohmann::json::parse(R"({"materials": []})");
            doc["materials"].push_back(nlohmann::json::parse(c.Json));
            const std::string text = doc.dump();
            GLTFDocument      document;
            std::wstring      error;
            ASSERT_TRUE(ReadGLTFDocument(text.data(), text.size(), L"m.gltf", document, error)) << std::string(error.begin(), error.end());
            Material          material;
            std::vector<bool> srgb;
            ParseGLTFMaterial(material, document.Materials[0], document, srgb, {});
            c.Check(material);
        }
    }

} // namespace vessra
