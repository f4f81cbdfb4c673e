/*
 * Writes the procedural glTF scenes to scratch folders and checks them as a loader meets them,
 * from the JSON, binary buffers and images on disk. Two fixtures, TestSceneTest and
 * UpscaleSceneTest, write their scenes once per suite and keep the parsed document and buffers in
 * static members that the tests read. Their accessor readers follow accessor, view and buffer and
 * take the data as tightly packed, which the first TestSceneTest case checks. Separate tests
 * without a fixture cover the resolution chart image and the reflection slab.
 */
#include "test_scene.h"

#include "image_writer.h"
#include "procedural_textures.h"

#include "scratch_folder.h"
#include "sky_model.h"
#include "vector_math.h"

#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        using json = nlohmann::json;

        // A file that cannot be opened yields an empty vector; for a buffer this surfaces as a
        // mismatch with its byteLength.
        std::vector<char> ReadFile(const std::filesystem::path& path)
        {
            std::ifstream file(path, std::ios::binary);
            return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        }

        // Bytes per component for the glTF type codes. An unknown code gives 0, which callers must
        // treat as an error: the layout test asserts that the size is positive.
        uint32_t ComponentSize(uint32_t componentType)
        {
            switch (componentType)
            {
            case 5120: case 5121: return 1;
            case 5122: case 5123: return 2;
            case 5125: case 5126: return 4;
            default: return 0;
            }
        }

        // Components per element for the glTF accessor types used here. MAT2 and MAT3 are not in
        // the table and give 0 like an unknown name, so an accessor of that type fails the layout
        // test.
        uint32_t ComponentCount(const std::string& type)
        {
            const std::map<std::string, uint32_t> counts = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT4", 16}};
            const auto it = counts.find(type);
            return it == counts.end() ? 0 : it->second;
        }

        // The scene is written once for the whole suite; the tests read it back from disk.
        class TestSceneTest : public ::testing::Test
        {
        protected:
            // The order matters: the scene must be on disk before it can be parsed, and the parsed
            // document names the buffer files to load.
            static void SetUpTestSuite()
            {
                s_root = MakeScratchFolder("test_scene");
                s_stats = WriteTestScene(s_root);
                s_folder = s_root / kTestSceneFolder;
                std::ifstream file(s_folder / kTestSceneFile);
                s_doc = json::parse(file); // throws, failing the suite, on invalid JSON
                // Buffers are loaded in document order, so s_buffers[i] holds the bytes of
                // buffers[i]. Their URIs are relative to the folder of the scene file.
                for (const json& buffer : s_doc.at("buffers"))
                    s_buffers.push_back(ReadFile(s_folder / buffer.at("uri").get<std::string>()));
            }
            static void TearDownTestSuite() { std::filesystem::remove_all(s_root); }

            // Accessor data as floats (float, or normalised unsigned bytes and shorts).
            static std::vector<float> ReadFloats(uint32_t accessorIndex)
            {
                const json& accessor = s_doc["accessors"][accessorIndex];
                const json& view = s_doc["bufferViews"][accessor["bufferView"].get<uint32_t>()];
                const auto& bytes = s_buffers.at(view["buffer"].get<size_t>());
                // Both offsets are optional in glTF and default to 0. They add up: a view at byte
                // 400 with an accessor at 96 starts reading at byte 496.
                const size_t start = view.value("byteOffset", size_t{0}) + accessor.value("byteOffset", size_t{0});
                // An accessor counts elements, not floats: 100 elements of VEC3 give 300 values.
                const size_t values = accessor["count"].get<size_t>() * ComponentCount(accessor["type"]);
                const auto type = accessor["componentType"].get<uint32_t>();
                std::vector<float> out(values);
                // A component type that none of the branches handles leaves zeros in the result
                // and records a failure for each value.
                for (size_t i = 0; i < values; ++i)
                {
                    // Steps by the component size alone, which is right only for packed data
                    // without a byteStride.
                    const char* p = bytes.data() + start + i * ComponentSize(type);
                    if (type == 5126)
                        std::memcpy(&out[i], p, 4);
                    else if (type == 5123)
                    {
                        uint16_t v;
                        std::memcpy(&v, p, 2);
                        // Maps the full range of the type onto 0 to 1, so 65535 becomes exactly 1.
                        out[i] = v / 65535.0f;
                    }
                    else if (type == 5121)
                        out[i] = static_cast<uint8_t>(*p) / 255.0f;
                    else
                        ADD_FAILURE() << "accessor " << accessorIndex << " has componentType " << type;
                }
                return out;
            }

            // Widens indices to 32 bits, so the tests can treat primitives with 16-bit and 32-bit
            // indices alike.
            static std::vector<uint32_t> ReadIndices(uint32_t accessorIndex)
            {
                const json& accessor = s_doc["accessors"][accessorIndex];
                const json& view = s_doc["bufferViews"][accessor["bufferView"].get<uint32_t>()];
                const auto& bytes = s_buffers.at(view["buffer"].get<size_t>());
                const size_t start = view.value("byteOffset", size_t{0}) + accessor.value("byteOffset", size_t{0});
                const auto size = ComponentSize(accessor["componentType"]);
                std::vector<uint32_t> out(accessor["count"].get<size_t>());
                for (size_t i = 0; i < out.size(); ++i)
                {
                    // Starts from zero because a 16-bit index overwrites just two of the four
                    // bytes. On a little-endian host those are the low ones: bytes 34 12 become
                    // 0x1234.
                    uint32_t v = 0;
                    std::memcpy(&v, bytes.data() + start + i * size, size);
                    out[i] = v;
                }
                return out;
            }

            static inline std::filesystem::path s_root;
            static inline std::filesystem::path s_folder;
            static inline SceneStats s_stats;
            static inline json s_doc;
            // Raw bytes of the buffer files, in the same order as the buffers array of s_doc.
            static inline std::vector<std::vector<char>> s_buffers;
        };

        // Goes from the outside in: file sizes confirm the buffer lengths, those bound the views,
        // and the views bound the accessors. Each step relies on the one before it.
        TEST_F(TestSceneTest, AccessorsLieInsideTheirViewsAndViewsInsideTheBuffers)
        {
            const json& buffers = s_doc.at("buffers");
            ASSERT_GE(buffers.size(), 2u);
            for (size_t b = 0; b < buffers.size(); ++b)
                EXPECT_EQ(buffers[b].at("byteLength").get<size_t>(), s_buffers[b].size()) << "buffer " << b << " file size";

            const json& views = s_doc.at("bufferViews");
            for (size_t v = 0; v < views.size(); ++v)
            {
                SCOPED_TRACE(testing::Message() << "bufferView " << v);
                const json& view = views[v];
                const auto buffer = view.at("buffer").get<size_t>();
                // An ASSERT, because the next check uses this index to look up the buffer.
                ASSERT_LT(buffer, buffers.size());
                EXPECT_LE(view.value("byteOffset", size_t{0}) + view.at("byteLength").get<size_t>(),
                          buffers[buffer]["byteLength"].get<size_t>());
                // ReadFloats and ReadIndices advance by the element size and do not look at a
                // stride.
                EXPECT_FALSE(view.contains("byteStride")) << "vertex data must be tightly packed";
            }

            const json& accessors = s_doc.at("accessors");
            for (size_t a = 0; a < accessors.size(); ++a)
            {
                SCOPED_TRACE(testing::Message() << "accessor " << a);
                const json& accessor = accessors[a];
                const auto viewIndex = accessor.at("bufferView").get<size_t>();
                ASSERT_LT(viewIndex, views.size());
                const json& view = views[viewIndex];
                const uint32_t componentSize = ComponentSize(accessor.at("componentType"));
                const uint32_t components = ComponentCount(accessor.at("type"));
                // A size of 0 marks a type the helpers do not know. Going on with it would make
                // the range check below pass for nothing.
                ASSERT_GT(componentSize, 0u);
                ASSERT_GT(components, 0u);
                const size_t offset = accessor.value("byteOffset", size_t{0});
                const size_t count = accessor.at("count").get<size_t>();
                ASSERT_GT(count, 0u);
                const size_t stride = static_cast<size_t>(componentSize) * components;
                // For example, 24 VEC3 floats at offset 96 end at 96 + 24 * 12 = 384, so the view
                // needs at least 384 bytes.
                EXPECT_LE(offset + count * stride, view.at("byteLength").get<size_t>());
                // Alignment counts from the start of the buffer, so the offsets of view and
                // accessor are added first.
                EXPECT_EQ((view.value("byteOffset", size_t{0}) + offset) % componentSize, 0u) << "misaligned components";
                // 34962 is the glTF target for vertex attributes. Byte colours have a component
                // size of 1 and would pass the check above at any offset, hence the separate rule
                // of 4 bytes. A view without a target is skipped.
                if (view.value("target", 0) == 34962)
                {
                    EXPECT_EQ((view.value("byteOffset", size_t{0}) + offset) % 4, 0u) << "vertex data must start on 4 bytes";
                }
            }
        }

        TEST_F(TestSceneTest, FilesAreRelativeAndImagesDecode)
        {
            std::set<std::string> extensions;
            // Keeps the scene folder movable. The colon test also rejects embedded data URIs, and
            // the search for two dots rejects paths that climb out of the folder.
            auto checkUri = [](const std::string& uri) {
                SCOPED_TRACE(uri);
                EXPECT_EQ(uri.find(':'), std::string::npos) << "no URI schemes or drive letters";
                EXPECT_EQ(uri.find('\\'), std::string::npos);
                EXPECT_EQ(uri.find(".."), std::string::npos);
                EXPECT_FALSE(std::filesystem::path(uri).is_absolute());
            };
            for (const json& buffer : s_doc.at("buffers"))
                checkUri(buffer.at("uri"));
            for (const json& image : s_doc.at("images"))
            {
                const std::string uri = image.at("uri");
                checkUri(uri);
                extensions.insert(std::filesystem::path(uri).extension().string());
                int w = 0;
                int h = 0;
                int channels = 0;
                const std::string path = (s_folder / uri).string();
                // stbi_info takes the size and channel count from the image header and returns 1
                // when it recognises the format.
                ASSERT_EQ(stbi_info(path.c_str(), &w, &h, &channels), 1) << path;
                EXPECT_GT(w, 0);
                EXPECT_EQ(w, h);
            }
            // Both formats have to occur somewhere in the scene, which is why the extensions are
            // gathered over the whole loop.
            EXPECT_TRUE(extensions.contains(".png"));
            EXPECT_TRUE(extensions.contains(".jpg"));
            for (const auto& file : s_stats.Files)
                EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }

        TEST_F(TestSceneTest, PrimitivesCarryEveryVertexStreamWithSoundValues)
        {
            const char* const kStreams[] = {"POSITION", "NORMAL", "TANGENT", "TEXCOORD_0", "TEXCOORD_1", "COLOR_0"};
            // Index and colour types are collected over the primitives and judged after the loop,
            // since a single primitive can use just one of each.
            std::set<uint32_t> indexTypes;
            std::set<uint32_t> colourTypes;
            const json& meshes = s_doc.at("meshes");
            ASSERT_GE(meshes.size(), 3u);
            for (size_t m = 0; m < meshes.size(); ++m)
                for (const json& primitive : meshes[m].at("primitives"))
                {
                    SCOPED_TRACE(meshes[m].at("name").get<std::string>());
                    const json& attributes = primitive.at("attributes");
                    for (const char* stream : kStreams)
                        ASSERT_TRUE(attributes.contains(stream)) << stream;

                    const json& posAccessor = s_doc["accessors"][attributes["POSITION"].get<uint32_t>()];
                    // Tested explicitly because ReadFloats would also accept normalised integers
                    // and hide a wrong type.
                    ASSERT_EQ(posAccessor["componentType"], 5126);
                    ASSERT_TRUE(posAccessor.contains("min") && posAccessor.contains("max"));
                    const std::vector<float> positions = ReadFloats(attributes["POSITION"]);
                    const std::vector<float> normals = ReadFloats(attributes["NORMAL"]);
                    const std::vector<float> tangents = ReadFloats(attributes["TANGENT"]);
                    // Positions set the reference count that the other streams are compared with.
                    const size_t vertexCount = positions.size() / 3;
                    for (int c = 0; c < 3; ++c)
                    {
                        // Starts from the first vertex, not from 0; otherwise a mesh lying wholly
                        // on one side of the origin would get a bound that none of its vertices
                        // has.
                        float lo = positions[c];
                        float hi = positions[c];
                        for (size_t v = 0; v < vertexCount; ++v)
                        {
                            lo = std::min(lo, positions[v * 3 + c]);
                            hi = std::max(hi, positions[v * 3 + c]);
                        }
                        // Exact equality: the decimal number in the JSON has to parse back to the
                        // same float that the buffer holds.
                        EXPECT_EQ(posAccessor["min"][c].get<float>(), lo);
                        EXPECT_EQ(posAccessor["max"][c].get<float>(), hi);
                    }
                    for (const char* stream : kStreams)
                        EXPECT_EQ(s_doc["accessors"][attributes[stream].get<uint32_t>()]["count"].get<size_t>(), vertexCount) << stream;
                    colourTypes.insert(s_doc["accessors"][attributes["COLOR_0"].get<uint32_t>()]["componentType"].get<uint32_t>());

                    for (size_t v = 0; v < vertexCount; ++v)
                    {
                        const Vec3 n{normals[v * 3], normals[v * 3 + 1], normals[v * 3 + 2]};
                        // Tangents have four components, hence the stride of 4. The fourth is the
                        // handedness of the bitangent and has to be +1 or -1, which the last check
                        // of this loop covers.
                        const Vec3 t{tangents[v * 4], tangents[v * 4 + 1], tangents[v * 4 + 2]};
                        ASSERT_NEAR(Length(n), 1.0f, 1e-3f) << "vertex " << v;
                        ASSERT_NEAR(Length(t), 1.0f, 1e-3f) << "vertex " << v;
                        // Normal and tangent must be perpendicular, or the frame for normal
                        // mapping is skewed.
                        ASSERT_NEAR(Dot(n, t), 0.0f, 1e-3f) << "vertex " << v;
                        ASSERT_EQ(std::fabs(tangents[v * 4 + 3]), 1.0f) << "vertex " << v;
                    }

                    const json& indexAccessor = s_doc["accessors"][primitive.at("indices").get<uint32_t>()];
                    EXPECT_EQ(indexAccessor["type"], "SCALAR");
                    indexTypes.insert(indexAccessor["componentType"].get<uint32_t>());
                    const std::vector<uint32_t> indices = ReadIndices(primitive["indices"]);
                    // The indices form a triangle list, so the loop below can read i + 1 and i + 2
                    // without running past the end.
                    ASSERT_EQ(indices.size() % 3, 0u);
                    // Counter-clockwise front faces: the face normal agrees with the vertex normals.
                    size_t agreeing = 0;
                    for (size_t i = 0; i < indices.size(); i += 3)
                    {
                        // The indices are checked before the lambdas below use them to read
                        // positions and normals.
                        for (size_t k = 0; k < 3; ++k)
                            ASSERT_LT(indices[i + k], vertexCount);
                        auto pos = [&](uint32_t v) { return Vec3{positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]}; };
                        auto nrm = [&](uint32_t v) { return Vec3{normals[v * 3], normals[v * 3 + 1], normals[v * 3 + 2]}; };
                        // The cross product of two edges points to the side from which the corners
                        // run counter-clockwise. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1),
                        // so that triangle faces +Z.
                        const Vec3 face = Cross(pos(indices[i + 1]) - pos(indices[i]), pos(indices[i + 2]) - pos(indices[i]));
                        // Only the sign matters, so neither the face normal nor the sum of vertex
                        // normals is normalised. A triangle without area gives 0 and does not
                        // count as agreeing.
                        if (Dot(face, nrm(indices[i]) + nrm(indices[i + 1]) + nrm(indices[i + 2])) > 0.0f)
                            ++agreeing;
                    }
                    // Integer form of at least 99 percent: with 1000 triangles, 990 must agree and
                    // 10 may not.
                    EXPECT_GE(agreeing * 100, (indices.size() / 3) * 99) << "triangles wound against their normals";
                }
            EXPECT_EQ(indexTypes, (std::set<uint32_t>{5123, 5125})) << "both 16- and 32-bit indices";
            EXPECT_TRUE(colourTypes.contains(5126) && colourTypes.contains(5121)) << "float and normalised byte colours";
            EXPECT_GE(s_stats.DrawnTriangles, 50000u) << "a fair benchmark scene";
        }

        TEST_F(TestSceneTest, MaterialsUseBothModelsEveryTextureClassAndEveryAlphaMode)
        {
            ASSERT_TRUE(s_doc.contains("textures")) << "the loader refuses materials without textures";
            const json& textures = s_doc["textures"];
            std::set<std::string> textureClasses;
            std::set<std::string> alphaModes;
            bool metallicRoughness = false;
            bool specularGlossiness = false;
            bool secondUvSet = false;
            // Follows a texture reference to its image and sampler. An ASSERT inside the lambda
            // leaves just the lambda, so a broken reference fails the test, its class is not
            // recorded, and the loop goes on with the next slot.
            auto reference = [&](const json& ref, const char* textureClass) {
                const auto index = ref.at("index").get<size_t>();
                ASSERT_LT(index, textures.size());
                ASSERT_LT(textures[index].at("source").get<size_t>(), s_doc["images"].size());
                // A texture may omit its sampler in glTF, so the index is checked only where one
                // is given.
                if (textures[index].contains("sampler"))
                {
                    ASSERT_LT(textures[index]["sampler"].get<size_t>(), s_doc["samplers"].size());
                }
                // A reference without texCoord uses UV set 0. One reference to set 1 in any
                // material is enough to keep the flag true.
                secondUvSet |= ref.value("texCoord", 0) == 1;
                textureClasses.insert(textureClass);
            };
            for (const json& material : s_doc.at("materials"))
            {
                SCOPED_TRACE(material.at("name").get<std::string>());
                // A missing alphaMode means OPAQUE in glTF and is counted as such.
                alphaModes.insert(material.value("alphaMode", "OPAQUE"));
                if (material.value("alphaMode", "") == "MASK")
                {
                    EXPECT_TRUE(material.contains("alphaCutoff"));
                }
                // These slots sit on the material itself and are shared by both material models;
                // the remaining textures belong to the block of one model.
                for (const char* slot : {"normalTexture", "occlusionTexture", "emissiveTexture"})
                    if (material.contains(slot))
                        reference(material[slot], slot);
                if (material.contains("pbrMetallicRoughness"))
                {
                    metallicRoughness = true;
                    const json& pbr = material["pbrMetallicRoughness"];
                    // The base colour here and the diffuse texture of the other model are both
                    // recorded as albedo, so the expected set has one name for the two.
                    if (pbr.contains("baseColorTexture"))
                        reference(pbr["baseColorTexture"], "albedo");
                    if (pbr.contains("metallicRoughnessTexture"))
                        reference(pbr["metallicRoughnessTexture"], "metallicRoughnessTexture");
                }
                else if (material.contains("extensions") && material["extensions"].contains("KHR_materials_pbrSpecularGlossiness"))
                {
                    // Read only when the metallic-roughness block is absent.
                    specularGlossiness = true;
                    const json& sg = material["extensions"]["KHR_materials_pbrSpecularGlossiness"];
                    if (sg.contains("diffuseTexture"))
                        reference(sg["diffuseTexture"], "albedo");
                    if (sg.contains("specularGlossinessTexture"))
                        reference(sg["specularGlossinessTexture"], "specularGlossinessTexture");
                }
            }
            EXPECT_TRUE(metallicRoughness);
            EXPECT_TRUE(specularGlossiness);
            EXPECT_TRUE(secondUvSet);
            // Comparing whole sets reports a missing class as well as an unexpected one.
            EXPECT_EQ(textureClasses, (std::set<std::string>{"albedo", "normalTexture", "emissiveTexture", "occlusionTexture",
                                                             "metallicRoughnessTexture", "specularGlossinessTexture"}));
            EXPECT_EQ(alphaModes, (std::set<std::string>{"OPAQUE", "MASK", "BLEND"}));
            // glTF requires an extension to be declared here as well as used in the materials.
            const json& used = s_doc.at("extensionsUsed");
            EXPECT_NE(std::find(used.begin(), used.end(), "KHR_materials_pbrSpecularGlossiness"), used.end());
        }

        // Depth first with children in order, as the loader spawns components: the sun comes
        // first, the spot before the point light.
        TEST_F(TestSceneTest, LightsArePlacedSunFirstThenSpotThenPoint)
        {
            const json& nodes  = s_doc.at("nodes");
            const json& lights = s_doc.at("extensions").at("KHR_lights_punctual").at("lights");
            std::vector<std::string> order;
            std::vector<uint32_t>    stack;
            const json&              roots = s_doc.at("scenes").at(0).at("nodes");
            // Pushed in reverse so that the first root is popped first. With roots A and B the
            // stack holds B, A; A and its whole subtree are then visited before B.
            for (auto it = roots.rbegin(); it != roots.rend(); ++it)
                stack.push_back(it->get<uint32_t>());
            while (!stack.empty())
            {
                const json& node = nodes.at(stack.back());
                stack.pop_back();
                // The node stores an index into the light list of the document, and the type is
                // looked up there.
                if (node.contains("extensions"))
                    order.push_back(lights.at(node["extensions"]["KHR_lights_punctual"]["light"].get<size_t>()).at("type"));
                // A leaf has no children key and gets an empty array, so nothing is pushed for it.
                const json children = node.value("children", json::array());
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    stack.push_back(it->get<uint32_t>());
            }
            EXPECT_EQ(order, (std::vector<std::string>{"directional", "spot", "point"}));
        }

        TEST_F(TestSceneTest, EveryNodeIsReachedOnceAndCarriesTheCameraAndNamedLights)
        {
            const json& nodes = s_doc.at("nodes");
            // Visits per node over the scenes of the document. A count of 0 means an orphan, and 2
            // means that a node has two parents or is listed twice.
            std::vector<int> visits(nodes.size(), 0);
            std::vector<uint32_t> stack;
            for (const json& scene : s_doc.at("scenes"))
                for (const json& n : scene.at("nodes"))
                    stack.push_back(n.get<uint32_t>());
            std::set<std::string> lightTypesPlaced;
            int cameraNodes = 0;
            const json& lights = s_doc.at("extensions").at("KHR_lights_punctual").at("lights");
            while (!stack.empty())
            {
                const uint32_t n = stack.back();
                stack.pop_back();
                // Has to come before the two lines that index with n.
                ASSERT_LT(n, nodes.size());
                ++visits[n];
                const json& node = nodes[n];
                // glTF allows a node either a matrix or separate transform properties, not both.
                EXPECT_FALSE(node.contains("matrix") && node.contains("translation"));
                if (node.contains("mesh"))
                {
                    EXPECT_LT(node["mesh"].get<size_t>(), s_doc["meshes"].size());
                }
                if (node.contains("camera"))
                {
                    ++cameraNodes;
                    EXPECT_LT(node["camera"].get<size_t>(), s_doc["cameras"].size());
                }
                if (node.contains("extensions"))
                {
                    const auto light = node["extensions"]["KHR_lights_punctual"]["light"].get<size_t>();
                    ASSERT_LT(light, lights.size());
                    // Records the types that nodes really place. A light that is defined but never
                    // referenced is missing from this set, though it still appears in typeCounts
                    // below.
                    lightTypesPlaced.insert(lights[light]["type"]);
                }
                for (const json& child : node.value("children", json::array()))
                    stack.push_back(child.get<uint32_t>());
            }
            for (size_t n = 0; n < nodes.size(); ++n)
                EXPECT_EQ(visits[n], 1) << "node " << n << " (" << nodes[n].value("name", "") << ")";

            // One camera definition, and further down one node that uses it, leave no doubt about
            // which view is meant.
            ASSERT_EQ(s_doc.at("cameras").size(), 1u);
            const json& camera = s_doc["cameras"][0];
            EXPECT_EQ(camera.at("type"), "perspective");
            EXPECT_FALSE(camera.value("name", "").empty());
            EXPECT_GT(camera["perspective"].at("yfov").get<float>(), 0.0f);
            EXPECT_EQ(cameraNodes, 1);

            std::map<std::string, int> typeCounts;
            for (const json& light : lights)
            {
                EXPECT_FALSE(light.value("name", "").empty()) << "the loader requires light names";
                ++typeCounts[light.at("type")];
                if (light["type"] == "spot")
                {
                    // The default of -1 makes a spot light without a range fail this check as
                    // well.
                    EXPECT_GT(light.value("range", -1.0f), 0.0f) << "a spot light needs a range for its shadow far plane";
                    EXPECT_LT(light["spot"].at("innerConeAngle").get<float>(), light["spot"].at("outerConeAngle").get<float>());
                }
            }
            // operator[] inserts 0 for a type that did not occur, so a missing type fails the
            // comparison instead of throwing.
            EXPECT_EQ(typeCounts["directional"], 1);
            EXPECT_GE(typeCounts["spot"], 1);
            EXPECT_GE(typeCounts["point"], 1);
            EXPECT_EQ(lightTypesPlaced, (std::set<std::string>{"directional", "spot", "point"}));
            const json& used = s_doc.at("extensionsUsed");
            EXPECT_NE(std::find(used.begin(), used.end(), "KHR_lights_punctual"), used.end());
        }

        TEST_F(TestSceneTest, AnimationsHaveFloatKeysAPositiveDurationAndAnimateOnlyFreeProperties)
        {
            const json& animations = s_doc.at("animations");
            ASSERT_FALSE(animations.empty());
            // Kept for the first animation alone, which has to move, rotate and scale something by
            // itself.
            std::set<std::string> firstAnimationPaths;
            for (size_t a = 0; a < animations.size(); ++a)
            {
                SCOPED_TRACE(animations[a].value("name", ""));
                const json& channels = animations[a].at("channels");
                const json& samplers = animations[a].at("samplers");
                ASSERT_FALSE(channels.empty());
                // Pairs of node and property already driven in this animation. insert reports
                // false in second when a pair comes up again.
                std::set<std::pair<uint32_t, std::string>> targets;
                float duration = 0.0f;
                for (const json& channel : channels)
                {
                    const auto nodeIndex = channel.at("target").at("node").get<uint32_t>();
                    const std::string path = channel["target"].at("path");
                    EXPECT_TRUE(targets.insert({nodeIndex, path}).second) << "two channels drive one property";
                    if (a == 0)
                        firstAnimationPaths.insert(path);

                    // The player rebuilds the whole local transform from the channels, so an
                    // animated node must not carry a static value for a property it leaves alone.
                    const json& node = s_doc["nodes"].at(nodeIndex);
                    // A matrix cannot be combined with animated translation, rotation or scale.
                    EXPECT_FALSE(node.contains("matrix"));
                    for (const char* property : {"translation", "rotation", "scale"})
                        if (node.contains(property))
                        {
                            bool animated = false;
                            // Searches the channels of the same animation. A static property is
                            // accepted when some channel of this animation replaces it on the same
                            // node.
                            for (const json& other : channels)
                                animated |= other["target"]["node"] == nodeIndex && other["target"]["path"] == property;
                            EXPECT_TRUE(animated) << "node " << nodeIndex << " keeps a static " << property;
                        }

                    const json& sampler = samplers.at(channel.at("sampler").get<size_t>());
                    // The input accessor holds the key times and the output accessor the value at
                    // each key.
                    const json& input = s_doc["accessors"].at(sampler.at("input").get<size_t>());
                    const json& output = s_doc["accessors"].at(sampler.at("output").get<size_t>());
                    EXPECT_EQ(input["componentType"], 5126);
                    EXPECT_EQ(input["type"], "SCALAR");
                    ASSERT_TRUE(input.contains("min") && input.contains("max"));
                    // An animation lasts as long as its longest channel, and the max of the time
                    // accessor is the time of the last key.
                    duration = std::max(duration, input["max"][0].get<float>());
                    EXPECT_EQ(output["componentType"], 5126) << "the player reads float outputs only";
                    // Rotations are quaternions with four components; translation and scale have
                    // three.
                    EXPECT_EQ(output["type"], path == "rotation" ? "VEC4" : "VEC3");
                    // One value per key. Cubic spline sampling would store three per key and fails
                    // here.
                    EXPECT_EQ(output["count"], input["count"]);

                    // Keys evenly spaced from 0 (the player estimates the key index that way).
                    const std::vector<float> times = ReadFloats(sampler["input"]);
                    ASSERT_GE(times.size(), 2u);
                    EXPECT_EQ(times.front(), 0.0f);
                    // The first gap sets the expected step. Keys at 0, 0.5 and 1.0 pass; 0, 0.5
                    // and 1.2 fail at the third key.
                    const float step = times[1] - times[0];
                    for (size_t k = 1; k < times.size(); ++k)
                        EXPECT_NEAR(times[k] - times[k - 1], step, 1e-5f);
                    if (path == "rotation")
                    {
                        // A quaternion represents a pure rotation only at unit length, so the
                        // squared components of each key must sum to 1.
                        const std::vector<float> q = ReadFloats(sampler["output"]);
                        for (size_t k = 0; k + 3 < q.size(); k += 4)
                            EXPECT_NEAR(q[k] * q[k] + q[k + 1] * q[k + 1] + q[k + 2] * q[k + 2] + q[k + 3] * q[k + 3], 1.0f, 1e-5f);
                    }
                }
                EXPECT_GT(duration, 0.0f);
            }
            EXPECT_EQ(firstAnimationPaths, (std::set<std::string>{"translation", "rotation", "scale"}));
        }

        TEST_F(TestSceneTest, LightsAndCameraAimWhereTheSceneAndSkyExpect)
        {
            // The explicit return type hands out a reference into s_doc; a deduced one would copy
            // the node.
            auto node = [&](const std::string& name) -> const json& {
                for (const json& n : s_doc.at("nodes"))
                    if (n.value("name", "") == name)
                        return n;
                ADD_FAILURE() << "no node " << name;
                // Static, because the returned reference has to stay valid after the lambda has
                // ended.
                static const json kEmpty = json::object();
                return kEmpty;
            };
            auto vec3 = [](const json& a) { return Vec3{a[0].get<float>(), a[1].get<float>(), a[2].get<float>()}; };
            // Lights and cameras look down their local -Z.
            auto forward = [](const json& n) {
                // A node without a rotation gets the identity. glTF orders quaternions x, y, z, w,
                // so the scalar part is the last element.
                const json r = n.value("rotation", json::array({0.0, 0.0, 0.0, 1.0}));
                const Vec3 q{r[0].get<float>(), r[1].get<float>(), r[2].get<float>()};
                const float w = r[3].get<float>();
                const Vec3 v{0.0f, 0.0f, -1.0f};
                // Rotates v by the quaternion without building a matrix: t = 2 (q x v), result = v
                // + w t + q x t. For half a turn about Y, q = (0,1,0) and w = 0, so t = (-2,0,0)
                // and (0,0,-1) becomes (0,0,1).
                const Vec3 t = Cross(q, v) * 2.0f;
                return v + t * w + Cross(q, t);
            };
            // Normalises the expected vector alone. The actual one already has unit length, since
            // it is a unit axis turned by a unit quaternion.
            auto expectAlong = [](Vec3 actual, Vec3 expected) {
                const Vec3 e = Normalize(expected);
                EXPECT_NEAR(actual.x, e.x, 1e-4f);
                EXPECT_NEAR(actual.y, e.y, 1e-4f);
                EXPECT_NEAR(actual.z, e.z, 1e-4f);
            };

            // The sun light shines from where the sky maps draw the sun.
            expectAlong(forward(node("Sun")), -SkyModel().SunDirection);
            const Vec3 knot = vec3(node("KnotAnchor").at("translation"));
            // The rotation comes from the light node but the position from SpotPivot. The check
            // uses these local values as they are and applies no parent transforms.
            expectAlong(forward(node("KeySpotLight")), knot - vec3(node("SpotPivot").at("translation")));
            const Vec3 toKnot = Normalize(knot - vec3(node("MainCamera").at("translation")));
            // A cosine of 0.99 allows about 8 degrees, so the knot has to be near the view axis
            // but not exactly on it.
            EXPECT_GT(Dot(forward(node("MainCamera")), toKnot), 0.99f) << "the camera frames the knot";
        }

        TEST_F(TestSceneTest, OutputIsDeterministic)
        {
            // The second copy goes below s_root, so the suite's tear-down removes it together with
            // the first.
            const std::filesystem::path again = s_root / "again";
            WriteTestScene(again);
            for (const auto& file : s_stats.Files)
            {
                // The path below the first root is repeated below the second: a file at s_root / x
                // is compared with again / x.
                const auto relative = std::filesystem::relative(file, s_root);
                // Compares whole files, so a timestamp, a random number or an unstable container
                // order in the output would fail here.
                EXPECT_EQ(ReadFile(file), ReadFile(again / relative)) << relative;
            }
        }

        // The upscaling scene: the test scene's content in the same places, plus the chart, the
        // fence, the crate and the camera path.
        class UpscaleSceneTest : public ::testing::Test
        {
        protected:
            // Writes both scenes below one root and parses both documents. Buffers are loaded for
            // the upscaling scene alone, because the test scene serves just as a JSON reference
            // for node placement.
            static void SetUpTestSuite()
            {
                s_root = MakeScratchFolder("upscale_scene");
                WriteTestScene(s_root);
                WriteUpscaleScene(s_root);
                std::ifstream testScene(s_root / kTestSceneFolder / kTestSceneFile);
                s_testScene = json::parse(testScene);
                std::ifstream upscaleScene(s_root / kUpscaleSceneFolder / kUpscaleSceneFile);
                s_doc = json::parse(upscaleScene);
                for (const json& buffer : s_doc.at("buffers"))
                    s_buffers.push_back(ReadFile(s_root / kUpscaleSceneFolder / buffer.at("uri").get<std::string>()));
            }
            static void TearDownTestSuite() { std::filesystem::remove_all(s_root); }

            // Returns the first node of that name, or null if there is none. The pointer refers
            // into doc and stays usable as long as doc is not modified.
            static const json* Node(const json& doc, const std::string& name)
            {
                for (const json& node : doc.at("nodes"))
                    if (node.value("name", "") == name)
                        return &node;
                return nullptr;
            }

            // Gives the index instead of the node, because animation channels name their target by
            // index. A missing name is recorded as a failure and yields UINT32_MAX, which matches
            // no channel.
            static uint32_t NodeIndex(const std::string& name)
            {
                const json& nodes = s_doc.at("nodes");
                for (uint32_t i = 0; i < nodes.size(); ++i)
                    if (nodes[i].value("name", "") == name)
                        return i;
                ADD_FAILURE() << "no node " << name;
                return UINT32_MAX;
            }

            // The float keys of a tightly packed float accessor.
            static std::vector<float> ReadFloats(uint32_t accessorIndex)
            {
                const json& accessor = s_doc["accessors"][accessorIndex];
                const json& view = s_doc["bufferViews"][accessor["bufferView"].get<uint32_t>()];
                const auto& bytes = s_buffers.at(view["buffer"].get<size_t>());
                const size_t start = view.value("byteOffset", size_t{0}) + accessor.value("byteOffset", size_t{0});
                std::vector<float> out(accessor["count"].get<size_t>() * ComponentCount(accessor["type"]));
                // Copies the values in one go without converting them, so the accessor has to hold
                // floats.
                std::memcpy(out.data(), bytes.data() + start, out.size() * sizeof(float));
                return out;
            }

            static inline std::filesystem::path s_root;
            static inline json s_testScene;
            static inline json s_doc;
            static inline std::vector<std::vector<char>> s_buffers;
        };

        TEST_F(UpscaleSceneTest, HoldsTheTestSceneInPlaceAndTheUpscalingContent)
        {
            for (const json& node : s_testScene.at("nodes"))
            {
                const std::string name = node.value("name", "");
                SCOPED_TRACE(name);
                const json* same = Node(s_doc, name);
                ASSERT_NE(same, nullptr);
                // A property missing from a node reads as JSON null, so it has to be missing from
                // both scenes or equal in both.
                for (const char* property : {"translation", "rotation", "scale"})
                    EXPECT_EQ(same->value(property, json()), node.value(property, json())) << property;
            }
            for (const char* name : {"ResolutionChart", "WireFence", "SlidingCrate"})
            {
                const json* node = Node(s_doc, name);
                ASSERT_NE(node, nullptr) << name;
                EXPECT_TRUE(node->contains("mesh")) << name;
            }
            EXPECT_EQ(s_doc["animations"][0]["name"], "SceneMotion");
        }

        TEST_F(UpscaleSceneTest, TheCameraHoldsStillThenTravelsAndComesBack)
        {
            // Keys as the player reads them: the first animation, the camera node's channels.
            const json& animation = s_doc.at("animations").at(0);
            const uint32_t camera = NodeIndex("MainCamera");
            std::vector<float> times, translations, rotations;
            for (const json& channel : animation.at("channels"))
            {
                if (channel["target"]["node"] != camera)
                    continue;
                const json& sampler = animation["samplers"].at(channel["sampler"].get<size_t>());
                // Each camera channel replaces times, and the two size checks after the loop
                // compare both outputs with the last one read. Both channels therefore need the
                // same number of keys. A path other than translation is taken as the rotation.
                times = ReadFloats(sampler["input"]);
                (channel["target"]["path"] == "translation" ? translations : rotations) = ReadFloats(sampler["output"]);
            }
            ASSERT_FALSE(times.empty());
            // Three floats per key here and four for the rotation. These ASSERTs also protect the
            // indexing in the loop below.
            ASSERT_EQ(translations.size(), times.size() * 3);
            ASSERT_EQ(rotations.size(), times.size() * 4);
            EXPECT_EQ(times.back(), 16.0f);

            // The static transform of the camera node is the pose in which it has to start and
            // end.
            const json& rest = *Node(s_doc, "MainCamera");
            float travelled = 0.0f;
            for (size_t k = 0; k < times.size(); ++k)
            {
                SCOPED_TRACE(times[k]);
                const Vec3 position{translations[3 * k], translations[3 * k + 1], translations[3 * k + 2]};
                const Vec3 start{rest["translation"][0].get<float>(), rest["translation"][1].get<float>(), rest["translation"][2].get<float>()};
                const float distance = Length(position - start);
                // The camera rests for the first four seconds, and the last key has to return to
                // the same pose so that a repeated run does not jump.
                if (times[k] <= 4.0f || k + 1 == times.size())
                {
                    EXPECT_LT(distance, 1e-5f);
                    // Compared component by component. q and -q describe the same rotation, but
                    // the keys must also have the sign of the static value to pass.
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(rotations[4 * k + c], rest["rotation"][c].get<float>(), 1e-5f);
                }
                // Largest distance from the starting pose at any key, not the length of the path.
                travelled = std::max(travelled, distance);
            }
            // A pan and dolly of a few metres, not a jump.
            EXPECT_GT(travelled, 2.0f);
            EXPECT_LT(travelled, 5.0f);
        }

        TEST(ResolutionChartTest, QuadrantsHoldTheirPatterns)
        {
            // With 256 texels each quadrant is 128 wide, so half / 2 = 64 is the centre of the
            // first one.
            constexpr uint32_t kSize = 256;
            const Image8 chart = ResolutionChart(kSize);
            ASSERT_EQ(chart.Channels, 3u);
            // Reads just the first of the three channels, which is enough to tell the patterns
            // apart.
            auto at = [&](uint32_t x, uint32_t y) { return chart.Pixels[(static_cast<size_t>(y) * kSize + x) * 3]; };
            constexpr uint32_t half = kSize / 2;
            // Zone plate: bright at its centre, alternating a texel apart near its edge.
            EXPECT_GE(at(half / 2, half / 2), 250);
            // Counts strong steps between neighbours at x = 116 to 123, close to the right edge of
            // the quadrant at 127, where the rings are finest. Half of the eight pairs must differ
            // by more than 100.
            int strongSteps = 0;
            for (uint32_t x = half / 2 + 52; x < half / 2 + 60; ++x)
                strongSteps += std::abs(at(x, half / 2) - at(x + 1, half / 2)) > 100;
            EXPECT_GE(strongSteps, 4);
            // Star: opposite colours on both sides of a spoke edge near the centre ring.
            int changes = 0;
            // Walks along row 16 of the upper right quadrant, staying 8 texels away from its
            // sides, and counts the colour changes where the row crosses spokes.
            for (uint32_t x = half + 8; x + 1 < kSize - 8; ++x)
                changes += at(x, 16) != at(x + 1, 16);
            EXPECT_GT(changes, 4);
            // Line pairs one texel wide in the first band, four in the last.
            EXPECT_NE(at(20, half + 5), at(21, half + 5));
            // x = 80 is a multiple of 4, so texels 80 and 81 belong to the same four-texel line.
            // Row 128 + 64 - 6 = 186 lies in the last band.
            EXPECT_EQ(at(20 * 4, half + half / 2 - 6), at(20 * 4 + 1, half + half / 2 - 6));
            // Checker of one texel: every neighbour differs.
            EXPECT_NE(at(half + 20, half + 20), at(half + 21, half + 20));
            EXPECT_NE(at(half + 20, half + 20), at(half + 20, half + 21));
        }

        // The slab the reflection samples load beside the test scene: glossy enough to be traced
        // (below the 0.22 roughness threshold), lying on the floor.
        TEST(ReflectionSlabTest, IsAPolishedSlabOnTheFloor)
        {
            // A plain TEST without a fixture, so it creates its own scratch folder and removes it
            // at the end.
            const std::filesystem::path root = MakeScratchFolder("reflection_slab");
            WriteReflectionSlab(root);
            std::ifstream file(root / kReflectionSlabFolder / kReflectionSlabFile);
            const json    doc = json::parse(file);
            ASSERT_EQ(doc.at("materials").size(), 1u);
            EXPECT_LT(doc["materials"][0]["pbrMetallicRoughness"]["roughnessFactor"].get<double>(), 0.22);
            ASSERT_EQ(doc.at("nodes").size(), 1u);
            // JSON numbers are compared exactly, without a tolerance, so the file has to contain
            // these very values.
            EXPECT_EQ(doc["nodes"][0]["translation"], json({0.0, 0.05, 1.5}));
            std::filesystem::remove_all(root);
        }
    }
}
