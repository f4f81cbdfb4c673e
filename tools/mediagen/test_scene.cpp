/*
 * Writes glTF test scenes to disk: a courtyard, the same courtyard with extra content for judging
 * upscalers, and a single polished slab. SceneBuilder wraps one GltfWriter and keeps the file list
 * and triangle counts, while the scene functions describe the content. Entries refer to each other
 * by the index returned when they were added, so the work runs from samplers and textures through
 * materials, geometry and meshes to nodes and animations. Images reach the disk as they are added,
 * and the document follows with the final Save.
 */
#include "test_scene.h"

#include "gltf_writer.h"
#include "procedural_geometry.h"
#include "procedural_textures.h"
#include "seeded_random.h"
#include "sky_model.h"

#include <cmath>
#include <string>

namespace vessra::mediagen
{
    namespace
    {
        using json = nlohmann::ordered_json;

        // Fixed, so that repeated runs start the foliage from the same random state.
        constexpr uint64_t kFoliageSeed = 0x5EED'F011'A6E5ull;
        constexpr int kJpegQuality = 90;

        // glTF sampler codes.
        constexpr uint32_t kNearest = 9728;
        constexpr uint32_t kLinear = 9729;
        constexpr uint32_t kLinearMipmapLinear = 9987;
        constexpr uint32_t kRepeat = 10497;
        constexpr uint32_t kMirroredRepeat = 33648;
        constexpr uint32_t kClampToEdge = 33071;

        // The courtyard is flat inside this half-size and rises into low banks outside it.
        constexpr float kFlatHalfSize = 11.0f;
        // Half of this, 20, is also the distance at which the banks reach their full height.
        constexpr float kTerrainSize = 40.0f;

        constexpr float kAnimationLength = 4.0f;      // seconds, one loop of the objects' motion
        // Must stay a whole multiple of kAnimationLength (here four loops), or the objects would
        // jump when the animation wraps.
        constexpr float kUpscaleLoopLength = 16.0f;   // seconds, one loop of the upscale scene's "SceneMotion"
        constexpr float kCameraHold = 4.0f;           // seconds the upscale scene's camera holds still first
        // Has to divide both loop lengths, since the key count comes from a truncating division
        // and the last key must land on the loop's end.
        constexpr float kAnimationKeyStep = 0.5f;     // evenly spaced keys, as the player assumes
        // Keys are placed at whole seconds, so this must be a whole number for the last key to
        // close the loop.
        constexpr float kSweepLength = 6.0f;          // seconds, one loop of "SpotSweep"

        // Rotation quaternion in glTF's component order, x, y, z, w. The defaults are the
        // identity.
        struct Quat
        {
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            float w = 1.0f;
        };

        // The axis may have any length except zero. The angle is in radians and is not wrapped: a
        // full turn gives w = -1, which is the same rotation as the identity with the opposite
        // sign.
        Quat AxisAngle(Vec3 axis, float angle)
        {
            const Vec3 a = Normalize(axis);
            const float s = std::sin(angle * 0.5f);
            return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
        }

        // Hamilton product a * b, which applies b first and then a. The order matters where a
        // swing is added on top of an existing aim.
        Quat Multiply(Quat a, Quat b)
        {
            return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
        }

        // Rotation taking unit vector from onto unit vector to (not for opposite vectors).
        Quat FromTo(Vec3 from, Vec3 to)
        {
            // The cross product has length sin(angle) and w is 1 + cos(angle), so normalising the
            // four numbers gives the quaternion of half the angle without any trigonometry. For
            // opposite vectors both parts vanish and the division has no meaning.
            const Vec3 c = Cross(from, to);
            const float w = 1.0f + Dot(from, to);
            const float len = std::sqrt(Dot(c, c) + w * w);
            return {c.x / len, c.y / len, c.z / len, w / len};
        }

        // Cameras, spot and directional lights look down their local -Z.
        Quat LookRotation(Vec3 direction)
        {
            // This takes the shortest arc from -Z and has no up vector, so a direction that is
            // both turned and tilted can bring some roll with it. The direction must not be zero
            // or point straight along +Z.
            return FromTo({0.0f, 0.0f, -1.0f}, Normalize(direction));
        }

        // Node transforms are written with 7 significant digits (all a float holds) instead of the
        // float's exact binary value, which keeps the document readable.
        double Tidy(float v)
        {
            constexpr double kDigits = 1e6; // after the leading digit
            // Zero has no logarithm, so it can't go through the scaling below.
            if (v == 0.0f)
                return 0.0;
            // The power of ten of the leading digit. For 0.123456789 it is 0.1; the quotient
            // 1.23456789 rounds to 1.234568, and scaling back gives 0.1234568.
            const double magnitude = std::pow(10.0, std::floor(std::log10(std::fabs(static_cast<double>(v)))));
            return std::round(static_cast<double>(v) / magnitude * kDigits) / kDigits * magnitude;
        }

        json ToJson(Vec3 v) { return json::array({Tidy(v.x), Tidy(v.y), Tidy(v.z)}); }
        json ToJson(Quat q) { return json::array({Tidy(q.x), Tidy(q.y), Tidy(q.z), Tidy(q.w)}); }

        float TerrainHeight(float x, float z)
        {
            // The larger of the two distances makes the flat area a square, not a circle.
            const float edge = std::max(std::fabs(x), std::fabs(z));
            const float bank = SmoothStep(kFlatHalfSize, kTerrainSize * 0.5f, edge);
            // Stays within 0..1, so at the outer edge, where bank is 1, the height lies between
            // 0.6 and 2.0.
            const float hills = 0.5f + 0.5f * std::sin(x * 0.35f) * std::cos(z * 0.3f);
            return bank * (0.6f + 1.4f * hills);
        }

        // How a mesh's vertex streams are stored: float everywhere, or normalised integers for
        // the second UV set and the colours (the loader converts those to float).
        enum class StreamPacking
        {
            Float,
            Normalized,
        };

        // Collects one scene and its statistics. Geometry and animation data go to separate binary
        // buffers, and the Add methods return the index that later entries use to refer to the new
        // one. Meshes and nodes should be added through this class and not through Writer(),
        // because the triangle counts are kept here.
        class SceneBuilder
        {
        public:
            // The parameter is copied into m_stem, not moved, because the body still needs it for
            // the buffer names: stem "a" gives a.bin and a_animation.bin.
            SceneBuilder(std::filesystem::path folder, const std::string& stem) : m_folder(std::move(folder)), m_stem(stem)
            {
                m_geometry = m_writer.AddBuffer(stem + ".bin");
                m_animation = m_writer.AddBuffer(stem + "_animation.bin");
            }

            uint32_t AddSampler(const char* name, uint32_t mag, uint32_t min, uint32_t wrapS, uint32_t wrapT)
            {
                return m_writer.Add("samplers", {{"name", name}, {"magFilter", mag}, {"minFilter", min}, {"wrapS", wrapS}, {"wrapT", wrapT}});
            }

            // Writes the image file and returns the index of a texture showing it.
            uint32_t AddTexture(const std::string& name, const Image8& image, bool jpeg, int sampler)
            {
                // The URI is a bare file name, which resolves because the document is saved in the
                // same folder as the images.
                const std::string uri = name + (jpeg ? ".jpg" : ".png");
                if (jpeg)
                    WriteJpeg(m_folder / uri, image, kJpegQuality);
                else
                    WritePng(m_folder / uri, image);
                m_stats.Files.push_back(m_folder / uri);
                const uint32_t source = m_writer.Add("images", {{"name", name}, {"uri", uri}});
                json texture = {{"name", name}, {"source", source}};
                // A negative sampler means none: the key is left out, since glTF has no index that
                // stands for "no sampler".
                if (sampler >= 0)
                    texture["sampler"] = sampler;
                return m_writer.Add("textures", std::move(texture));
            }

            uint32_t AddMaterial(json material) { return m_writer.Add("materials", std::move(material)); }

            // Stores the vertex streams and indices once; the result can back several primitives.
            json AddGeometry(const MeshData& mesh, ComponentType indexType, StreamPacking packing)
            {
                // The keys are the glTF attribute names, each holding the accessor index returned
                // by the writer.
                json attributes = json::object();
                attributes["POSITION"] = m_writer.AddVec3(m_geometry, mesh.Positions, true);
                attributes["NORMAL"] = m_writer.AddVec3(m_geometry, mesh.Normals, false);
                attributes["TANGENT"] = m_writer.AddVec4(m_geometry, mesh.Tangents);
                attributes["TEXCOORD_0"] = m_writer.AddVec2(m_geometry, mesh.Uv0);
                // Normalised storage takes 4 + 4 bytes per vertex for these two streams instead of
                // 8 + 16. It can represent only 0..1, so a mesh whose second UVs or colours leave
                // that range needs Float.
                if (packing == StreamPacking::Normalized)
                {
                    attributes["TEXCOORD_1"] = m_writer.AddVec2UShortNormalized(m_geometry, mesh.Uv1);
                    attributes["COLOR_0"] = m_writer.AddVec4UByteNormalized(m_geometry, mesh.Colors);
                }
                else
                {
                    attributes["TEXCOORD_1"] = m_writer.AddVec2(m_geometry, mesh.Uv1);
                    attributes["COLOR_0"] = m_writer.AddVec4(m_geometry, mesh.Colors);
                }
                // Counted once per stored geometry, however many meshes or nodes use it.
                // DrawnTriangles counts the uses.
                m_stats.StoredTriangles += mesh.TriangleCount();
                // A working record and not a glTF object: "triangles" is there for AddMesh, which
                // reads it and leaves it out of the primitive.
                return {{"attributes", std::move(attributes)},
                        {"indices", m_writer.AddIndices(m_geometry, mesh.Indices, indexType)},
                        {"triangles", mesh.TriangleCount()}};
            }

            // Takes pairs of an AddGeometry result and a material index, one pair per primitive.
            uint32_t AddMesh(const char* name, std::initializer_list<std::pair<json, uint32_t>> primitives)
            {
                json list = json::array();
                size_t triangles = 0;
                for (const auto& [geometry, material] : primitives)
                {
                    // Only accessor indices are copied, so meshes that share a geometry share its
                    // buffer data too. Mode 4 is glTF's triangle list.
                    list.push_back({{"attributes", geometry["attributes"]}, {"indices", geometry["indices"]},
                                    {"material", material}, {"mode", 4}});
                    triangles += geometry["triangles"].get<size_t>();
                }
                // Pushed in step with the "meshes" array, so that a mesh index also finds its
                // triangle count here.
                m_meshTriangles.push_back(triangles);
                return m_writer.Add("meshes", {{"name", name}, {"primitives", std::move(list)}});
            }

            uint32_t AddNode(json node)
            {
                // The mesh has to exist before a node draws it: at() throws for an index that
                // AddMesh has not recorded. Two nodes with the same mesh count its triangles
                // twice, as with the two columns.
                if (node.contains("mesh"))
                    m_stats.DrawnTriangles += m_meshTriangles.at(node["mesh"].get<size_t>());
                return m_writer.Add("nodes", std::move(node));
            }

            // Assigns the whole list, so a second call for the same parent replaces the first. To
            // add children later, push onto the node's "children" array instead.
            void SetChildren(uint32_t parent, std::initializer_list<uint32_t> children)
            {
                m_writer.Element("nodes", parent)["children"] = json(std::vector<uint32_t>(children));
            }

            // Direct access for entries that need no statistics, such as lights, cameras, scenes
            // and animations.
            GltfWriter& Writer() { return m_writer; }
            uint32_t AnimationBuffer() const { return m_animation; }

            // Meant as the last call, once. The paths the writer reports are appended after the
            // images, so a second call would list them again.
            SceneStats Save()
            {
                for (auto& path : m_writer.Save(m_folder, m_stem + ".gltf"))
                    m_stats.Files.push_back(std::move(path));
                return m_stats;
            }

        private:
            std::filesystem::path m_folder;
            std::string m_stem;
            GltfWriter m_writer;
            // Buffer indices from the writer, set in the constructor.
            uint32_t m_geometry = 0;
            uint32_t m_animation = 0;
            // Triangles per mesh, indexed by mesh.
            std::vector<size_t> m_meshTriangles;
            // Grows while the scene is being built and is complete after Save.
            SceneStats m_stats;
        };

        // Leaves out texCoord, which glTF then takes as 0.
        json TextureRef(uint32_t texture) { return {{"index", texture}}; }

        json TextureRef(uint32_t texture, uint32_t texCoord) { return {{"index", texture}, {"texCoord", texCoord}}; }
    }

    namespace
    {
    // The courtyard; with upscaleContent also what shows an upscaler's quality (see
    // WriteUpscaleScene).
    SceneStats WriteScene(const std::filesystem::path& folder, const std::string& stem, bool upscaleContent)
    {
        // Must come first, because AddTexture writes its image into this folder straight away.
        std::filesystem::create_directories(folder);
        SceneBuilder scene(folder, stem);

        // [Samplers] repeat/trilinear, clamp/linear, and mirror with point magnification.
        const auto repeat = static_cast<int>(scene.AddSampler("RepeatTrilinear", kLinear, kLinearMipmapLinear, kRepeat, kRepeat));
        // The indices are cast to int because AddTexture takes a signed sampler, with negative
        // values meaning none.
        const auto clamp = static_cast<int>(scene.AddSampler("ClampLinear", kLinear, kLinear, kClampToEdge, kClampToEdge));
        // Mirrors along S only; along T it repeats.
        const auto mirror = static_cast<int>(scene.AddSampler("MirrorPointMag", kNearest, kLinearMipmapLinear, kMirroredRepeat, kRepeat));
        constexpr int kNoSampler = -1; // falls back to the loader's default sampler

        // [Textures]
        const uint32_t groundAlbedo = scene.AddTexture("ground_albedo", GroundAlbedo(512), true, repeat);
        // Stored as PNG, because JPEG's lossy compression would disturb the directions held in a
        // normal map.
        const uint32_t groundNormal = scene.AddTexture("ground_normal", GroundNormal(512), false, repeat);
        const uint32_t groundMetalRough = scene.AddTexture("ground_metallic_roughness", GroundMetallicRoughness(256), false, repeat);
        // Clamped, as this map is sampled with the second UV set and is not meant to tile like the
        // ground's other textures.
        const uint32_t terrainOcclusion = scene.AddTexture("terrain_occlusion", TerrainOcclusion(256), false, clamp);
        const uint32_t marbleDiffuse = scene.AddTexture("marble_diffuse", MarbleDiffuse(256), true, mirror);
        const uint32_t marbleSpecGloss = scene.AddTexture("marble_specular_glossiness", MarbleSpecularGlossiness(256), false, mirror);
        const uint32_t marbleNormal = scene.AddTexture("marble_normal", MarbleNormal(256), false, mirror);
        const uint32_t bronzeDiffuse = scene.AddTexture("bronze_diffuse", BronzeDiffuse(256), true, repeat);
        const uint32_t bronzeSpecGloss = scene.AddTexture("bronze_specular_glossiness", BronzeSpecularGlossiness(256), false, repeat);
        const uint32_t bronzeOcclusion = scene.AddTexture("bronze_occlusion", BronzeOcclusion(64), false, kNoSampler);
        const uint32_t knotEmissive = scene.AddTexture("knot_emissive", KnotEmissive(256), false, repeat);
        // The alpha channel carries the leaf shape for the cutout material, and JPEG can't store
        // alpha.
        const uint32_t leafAlbedo = scene.AddTexture("leaf_albedo", LeafAlbedo(256), false, clamp);
        const uint32_t glassAlbedo = scene.AddTexture("frosted_glass", FrostedGlass(256), false, repeat);

        // [Materials] metallic-roughness and specular-glossiness, every texture class, the three alpha modes.
        const uint32_t muddyTiles = scene.AddMaterial(
            {{"name", "MuddyTiles"},
             {"pbrMetallicRoughness",
              {{"baseColorTexture", TextureRef(groundAlbedo)},
               {"metallicFactor", 1.0},
               {"roughnessFactor", 1.0},
               {"metallicRoughnessTexture", TextureRef(groundMetalRough)}}},
             {"normalTexture", {{"index", groundNormal}, {"scale", 1.0}}},
             {"occlusionTexture", {{"index", terrainOcclusion}, {"texCoord", 1}, {"strength", 0.8}}}});
        // Has no pbrMetallicRoughness block, so a loader must read the extension to see this
        // material. The factors of 1 leave the texture values unchanged.
        const uint32_t polishedMarble = scene.AddMaterial(
            {{"name", "PolishedMarble"},
             {"normalTexture", {{"index", marbleNormal}, {"scale", 0.6}}},
             {"extensions",
              {{"KHR_materials_pbrSpecularGlossiness",
                {{"diffuseFactor", {1.0, 1.0, 1.0, 1.0}},
                 {"diffuseTexture", TextureRef(marbleDiffuse)},
                 {"specularFactor", {1.0, 1.0, 1.0}},
                 {"glossinessFactor", 1.0},
                 {"specularGlossinessTexture", TextureRef(marbleSpecGloss)}}}}}});
        // Leaves out the extension's factors, which default to 1, where the marble spells them
        // out. It borrows the marble's normal map at half the strength, 0.3 against 0.6.
        const uint32_t weatheredBronze = scene.AddMaterial(
            {{"name", "WeatheredBronze"},
             {"normalTexture", {{"index", marbleNormal}, {"scale", 0.3}}},
             {"occlusionTexture", {{"index", bronzeOcclusion}, {"texCoord", 1}}},
             {"extensions",
              {{"KHR_materials_pbrSpecularGlossiness",
                {{"diffuseTexture", TextureRef(bronzeDiffuse)},
                 {"specularGlossinessTexture", TextureRef(bronzeSpecGloss)}}}}}});
        // The emissive factor has to be written: glTF defaults it to black, and the factor
        // multiplies the texture, so the knot would not glow without it.
        const uint32_t glowingKnot = scene.AddMaterial(
            {{"name", "GlowingKnot"},
             {"pbrMetallicRoughness", {{"baseColorFactor", {0.06, 0.06, 0.07, 1.0}}, {"metallicFactor", 0.2}, {"roughnessFactor", 0.35}}},
             {"emissiveTexture", TextureRef(knotEmissive)},
             {"emissiveFactor", {1.0, 1.0, 1.0}}});
        const uint32_t chrome = scene.AddMaterial(
            {{"name", "Chrome"},
             {"pbrMetallicRoughness", {{"baseColorFactor", {0.95, 0.95, 0.97, 1.0}}, {"metallicFactor", 1.0}, {"roughnessFactor", 0.08}}}});
        // The extension with factors alone and no textures.
        const uint32_t redLacquer = scene.AddMaterial(
            {{"name", "RedLacquer"},
             {"extensions",
              {{"KHR_materials_pbrSpecularGlossiness",
                {{"diffuseFactor", {0.5, 0.03, 0.02, 1.0}}, {"specularFactor", {0.08, 0.08, 0.08}}, {"glossinessFactor", 0.85}}}}}});
        // Alpha below 0.4 is cut away and the rest is drawn opaque. Double-sided, so that the
        // leaves also show from behind.
        const uint32_t leafCutout = scene.AddMaterial(
            {{"name", "LeafCutout"},
             {"pbrMetallicRoughness", {{"baseColorTexture", TextureRef(leafAlbedo)}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.8}}},
             {"alphaMode", "MASK"},
             {"alphaCutoff", 0.4},
             {"doubleSided", true}});
        // The texture's alpha is multiplied by the factor's 0.6, so even its most opaque parts let
        // some background through. The explicit texCoord of 0 equals the default and puts the
        // written-out form in the document as well.
        const uint32_t frostedGlass = scene.AddMaterial(
            {{"name", "FrostedGlass"},
             {"pbrMetallicRoughness",
              {{"baseColorFactor", {0.85, 0.95, 1.0, 0.6}}, {"baseColorTexture", TextureRef(glassAlbedo, 0)}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.15}}},
             {"alphaMode", "BLEND"},
             {"doubleSided", true}});
        // OPAQUE is the default mode; writing it out makes all three alpha modes appear by name.
        const uint32_t lanternGlow = scene.AddMaterial(
            {{"name", "LanternGlow"},
             {"pbrMetallicRoughness", {{"baseColorFactor", {1.0, 0.8, 0.5, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.5}}},
             {"emissiveFactor", {1.0, 0.6, 0.25}},
             {"alphaMode", "OPAQUE"}});

        // [Geometry] 16-bit indices, except the knot and the bench legs, which use 32-bit ones so
        // that both index paths of the loader are exercised.
        SeededRandom random(kFoliageSeed);
        // TerrainHeight shapes the grid. The colours and second UVs are packed as integers here
        // and for the foliage, while the other geometries keep floats.
        const json ground = scene.AddGeometry(MakeTerrain(kTerrainSize, kTerrainSize, 128, 128, 10.0f, TerrainHeight),
                                              ComponentType::UnsignedShort, StreamPacking::Normalized);
        const json pedestal = scene.AddGeometry(MakeBox({2.4f, 0.6f, 2.4f}, 0.5f), ComponentType::UnsignedShort, StreamPacking::Float);
        const json column = scene.AddGeometry(MakeCylinder(0.35f, 4.0f, 64, 16), ComponentType::UnsignedShort, StreamPacking::Float);
        const json knot = scene.AddGeometry(MakeTorusKnot(2, 3, 1.2f, 0.28f, 512, 40), ComponentType::UnsignedInt, StreamPacking::Float);
        const json sphere = scene.AddGeometry(MakeUvSphere(1.0f, 96, 48, {0.6f, 0.6f, 0.65f, 1.0f}, {1, 1, 1, 1}),
                                              ComponentType::UnsignedShort, StreamPacking::Float);
        const json foliage = scene.AddGeometry(MakeFoliage(180, 7.0f, 0.6f, random), ComponentType::UnsignedShort, StreamPacking::Normalized);
        const json glass = scene.AddGeometry(MakeBox({3.0f, 2.0f, 0.04f}, 0.33f), ComponentType::UnsignedShort, StreamPacking::Float);
        // The bench is modelled around its own origin with its feet at y = 0: a leg 0.45 high is
        // raised by half of that, 0.225.
        MeshData legs = MakeBox({0.2f, 0.45f, 0.5f}, 1.0f);
        // Copied before the left leg is moved, so both offsets start from the same centred box.
        MeshData rightLeg = legs;
        for (Vec3& p : legs.Positions)
            p = p + Vec3{-0.9f, 0.225f, 0.0f};
        for (Vec3& p : rightLeg.Positions)
            p = p + Vec3{0.9f, 0.225f, 0.0f};
        // Both legs become one geometry and so one primitive. They were only translated, which
        // leaves normals and tangents valid.
        legs.Append(rightLeg);
        // The seat rests on the legs: 0.45 plus half its thickness of 0.12 gives the centre height
        // 0.51.
        MeshData seat = MakeBox({2.4f, 0.12f, 0.7f}, 0.5f);
        for (Vec3& p : seat.Positions)
            p = p + Vec3{0.0f, 0.51f, 0.0f};
        const json benchSeat = scene.AddGeometry(seat, ComponentType::UnsignedShort, StreamPacking::Float);
        const json benchLegs = scene.AddGeometry(legs, ComponentType::UnsignedInt, StreamPacking::Float);

        // [Meshes] shared geometry: three meshes draw the same sphere with different materials.
        const uint32_t groundMesh = scene.AddMesh("Ground", {{ground, muddyTiles}});
        const uint32_t pedestalMesh = scene.AddMesh("Pedestal", {{pedestal, polishedMarble}});
        const uint32_t columnMesh = scene.AddMesh("Column", {{column, weatheredBronze}});
        const uint32_t knotMesh = scene.AddMesh("TorusKnot", {{knot, glowingKnot}});
        const uint32_t chromeMesh = scene.AddMesh("ChromeSphere", {{sphere, chrome}});
        const uint32_t lacquerMesh = scene.AddMesh("LacquerSphere", {{sphere, redLacquer}});
        // The sphere is shrunk to lantern size by the node's scale, not by a geometry of its own.
        const uint32_t lanternMesh = scene.AddMesh("Lantern", {{sphere, lanternGlow}});
        const uint32_t foliageMesh = scene.AddMesh("Foliage", {{foliage, leafCutout}});
        const uint32_t glassMesh = scene.AddMesh("GlassPanel", {{glass, frostedGlass}});
        // Two primitives in one mesh, with different materials and different index widths.
        const uint32_t benchMesh = scene.AddMesh("Bench", {{benchSeat, polishedMarble}, {benchLegs, weatheredBronze}});

        // [Lights]
        const Vec3 sunDirection = SkyModel{}.SunDirection; // the sun light comes from the sky maps' sun
        // A reference into the writer's document. Adding a member to an ordered_json object can
        // move its neighbours, so the lights are filled in before the next top-level member is
        // requested.
        json& lights = scene.Writer().Member("extensions")["KHR_lights_punctual"]["lights"];
        lights = json::array();
        // The order of these entries matters: the nodes below refer to the sun as light 0, the
        // spot as 1 and the lantern as 2.
        lights.push_back({{"name", "Sun"}, {"type", "directional"}, {"color", {1.0, 0.95, 0.85}}, {"intensity", 4.0}});
        // Cone angles are in radians, measured from the axis; glTF requires the inner one to be
        // smaller than the outer.
        lights.push_back({{"name", "KeySpotLight"}, {"type", "spot"}, {"color", {1.0, 1.0, 1.0}}, {"intensity", 30.0},
                          {"range", 25.0}, {"spot", {{"innerConeAngle", 0.3}, {"outerConeAngle", 0.55}}}});
        lights.push_back({{"name", "LanternPointLight"}, {"type", "point"}, {"color", {1.0, 0.65, 0.3}}, {"intensity", 8.0}, {"range", 12.0}});
        // glTF wants each extension that a document uses to be listed here.
        scene.Writer().Member("extensionsUsed") = {"KHR_lights_punctual", "KHR_materials_pbrSpecularGlossiness"};

        // [Camera]
        scene.Writer().Add("cameras", {{"name", "MainCamera"},
                                       {"type", "perspective"},
                                       {"perspective", {{"aspectRatio", 16.0 / 9.0}, {"yfov", 0.8}, {"znear", 0.1}, {"zfar", 200.0}}}});

        // [Nodes] Animated nodes carry only the animated property: the player rebuilds the whole
        // local transform from the channels, so the rest of the placement sits on a parent.
        const Vec3 cameraPosition{0.0f, 3.2f, 12.0f};
        // Shared by the knot's anchor, the spot's aim and the camera's aim, so moving the knot
        // takes all three along.
        const Vec3 knotCentre{0.0f, 2.2f, 0.0f};
        const Vec3 spotPosition{4.0f, 5.0f, 4.0f};
        // The rest rotation of the spot and also the base that "SpotSweep" swings around, so the
        // two can't drift apart.
        const Quat spotAim = LookRotation(knotCentre - spotPosition);
        // Used for the lantern's node and its scale keys, so that the still pose matches the
        // animation's first key.
        constexpr float kLanternScale = 0.25f;

        // Created without children; SetChildren links the hierarchy once the nodes have their
        // indices.
        const uint32_t root = scene.AddNode({{"name", "SceneRoot"}});
        const uint32_t groundNode = scene.AddNode({{"name", "Ground"}, {"mesh", groundMesh}});
        // Half the box height of 0.6, so the pedestal stands on the ground.
        const uint32_t pedestalNode = scene.AddNode({{"name", "Pedestal"}, {"mesh", pedestalMesh}, {"translation", {0.0, 0.3, 0.0}}});
        // Holds the position, because the spinner below it has its rotation animated and would
        // lose a translation of its own.
        const uint32_t knotAnchor = scene.AddNode({{"name", "KnotAnchor"}, {"translation", ToJson(knotCentre)}});
        const uint32_t knotSpinner = scene.AddNode({{"name", "KnotSpinner"}, {"mesh", knotMesh}});
        const uint32_t columnLeft = scene.AddNode({{"name", "ColumnLeft"}, {"mesh", columnMesh}, {"translation", {-6.0, 0.0, -4.0}}});
        const uint32_t columnRight = scene.AddNode({{"name", "ColumnRight"}, {"mesh", columnMesh}, {"translation", {6.0, 0.0, -4.0}}});
        const uint32_t chromeNode = scene.AddNode({{"name", "ChromeSphere"}, {"mesh", chromeMesh}, {"translation", {-3.0, 1.0, 1.5}}});
        // Needs no anchor: its translation is the animated property, and this value equals the
        // first key.
        const uint32_t floatingNode = scene.AddNode({{"name", "FloatingSphere"}, {"mesh", lacquerMesh}, {"translation", {3.0, 1.5, 1.5}}});
        const uint32_t lanternAnchor = scene.AddNode({{"name", "LanternAnchor"}, {"translation", {-4.0, 1.6, 3.0}}});
        const uint32_t lanternNode = scene.AddNode(
            {{"name", "PulsingLantern"}, {"mesh", lanternMesh}, {"scale", {kLanternScale, kLanternScale, kLanternScale}}});
        // A sibling of the lantern, not its child, so the pulsing scale does not reach the light's
        // transform.
        const uint32_t pointLightNode = scene.AddNode(
            {{"name", "LanternPointLight"}, {"extensions", {{"KHR_lights_punctual", {{"light", 2}}}}}});
        const uint32_t foliageNode = scene.AddNode({{"name", "FoliagePatch"}, {"mesh", foliageMesh}, {"translation", {6.0, 0.0, 4.5}}});
        const uint32_t glassNode = scene.AddNode({{"name", "GlassPanel"}, {"mesh", glassMesh}, {"translation", {1.5, 1.0, 4.5}},
                                                 {"rotation", ToJson(AxisAngle({0, 1, 0}, 0.35f))}});
        const uint32_t benchNode = scene.AddNode({{"name", "Bench"}, {"mesh", benchMesh}, {"translation", {-2.5, 0.0, -5.0}}});
        // SunDirection points towards the sun while a light shines along its -Z, hence the minus
        // sign.
        const uint32_t sunNode = scene.AddNode({{"name", "Sun"},
                                                {"rotation", ToJson(LookRotation(-sunDirection))},
                                                {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
        // Carries the spot's position for the same reason as the knot's anchor: "SpotSweep"
        // animates the rotation of the node below.
        const uint32_t spotPivot = scene.AddNode({{"name", "SpotPivot"}, {"translation", ToJson(spotPosition)}});
        const uint32_t spotNode = scene.AddNode({{"name", "KeySpotLight"},
                                                 {"rotation", ToJson(spotAim)},
                                                 {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}});
        // Looks at a point 0.7 below the knot's centre, (0, 1.5, 0). The upscale scene's camera
        // track starts from this same pose.
        const uint32_t cameraNode = scene.AddNode(
            {{"name", "MainCamera"},
             {"camera", 0},
             {"translation", ToJson(cameraPosition)},
             {"rotation", ToJson(LookRotation(knotCentre - Vec3{0.0f, 0.7f, 0.0f} - cameraPosition))}});

        // The loader spawns lights in depth-first node order and samples take the first light as
        // the sun: the sun goes first, then the spot, the point light after them.
        scene.SetChildren(root, {cameraNode, sunNode, spotPivot, groundNode, pedestalNode, knotAnchor, columnLeft, columnRight,
                                 chromeNode, floatingNode, lanternAnchor, foliageNode, glassNode, benchNode});
        scene.SetChildren(knotAnchor, {knotSpinner});
        // The light shares the lantern's position through the anchor.
        scene.SetChildren(lanternAnchor, {lanternNode, pointLightNode});
        scene.SetChildren(spotPivot, {spotNode});
        // Index of the scene to show by default, the one added next.
        scene.Writer().Member("scene") = 0;
        scene.Writer().Add("scenes", {{"name", "VessraTestScene"}, {"nodes", {root}}});

        // [Upscaling content] Detail finer than a render pixel, thin geometry, and motion that
        // uncovers the background.
        uint32_t crateNode = 0;
        // This block comes after the shared nodes, meshes and materials, so those keep the same
        // indices in both scenes. crateNode is set here and read again under the same condition in
        // the animation part.
        if (upscaleContent)
        {
            // PNG keeps the fine lines free of compression artefacts that could be mistaken for
            // the upscaler's.
            const uint32_t chartTexture = scene.AddTexture("resolution_chart", ResolutionChart(1024), false, repeat);
            // The chart also feeds the emission at 0.4, so its pattern stays visible where little
            // light falls on it.
            const uint32_t chartMaterial = scene.AddMaterial(
                {{"name", "ResolutionChart"},
                 {"pbrMetallicRoughness", {{"baseColorTexture", TextureRef(chartTexture)}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}},
                 {"emissiveTexture", TextureRef(chartTexture)},
                 {"emissiveFactor", {0.4, 0.4, 0.4}}});
            const uint32_t wireMaterial = scene.AddMaterial(
                {{"name", "FenceWire"},
                 {"pbrMetallicRoughness", {{"baseColorFactor", {0.12, 0.12, 0.13, 1.0}}, {"metallicFactor", 0.8}, {"roughnessFactor", 0.4}}}});

            // A 3 m square whose front face carries the whole chart.
            constexpr float kChartSize = 3.0f;
            // The last argument scales metres to UV: 3 m times 1/3 is 1, so the texture spans the
            // face exactly once.
            const json chart = scene.AddGeometry(MakeBox({kChartSize, kChartSize, 0.05f}, 1.0f / kChartSize), ComponentType::UnsignedShort,
                                                 StreamPacking::Float);

            // Posts every 1.5 m, five horizontal wires and upright wires every 0.25 m; the wires
            // are about a pixel thick at 720 lines from the camera.
            constexpr float kFenceLength = 4.5f;
            constexpr float kFenceHeight = 1.6f;
            // Posts and wires are gathered in one mesh, so the fence becomes a single primitive.
            MeshData fence;
            // The small margin makes sure that the end post at 4.5 is included: posts stand at 0,
            // 1.5, 3 and 4.5.
            for (float x = 0.0f; x <= kFenceLength + 0.01f; x += 1.5f)
            {
                MeshData post = MakeCylinder(0.035f, kFenceHeight, 12, 1);
                for (Vec3& p : post.Positions)
                    p = p + Vec3{x, 0.0f, 0.0f};
                fence.Append(post);
            }
            // Starts one step in and stops before the end post, which gives 17 wires from 0.25 to
            // 4.25.
            for (float x = 0.25f; x < kFenceLength; x += 0.25f)
            {
                MeshData wire = MakeCylinder(0.004f, kFenceHeight, 6, 1);
                for (Vec3& p : wire.Positions)
                    p = p + Vec3{x, 0.0f, 0.0f};
                fence.Append(wire);
            }
            for (float y : {0.3f, 0.6f, 0.9f, 1.2f, 1.5f})
            {
                // An upright cylinder laid along +X: (x, y, z) -> (y, -x, z) turns +Y into +X.
                MeshData wire = MakeCylinder(0.004f, kFenceLength, 6, 1);
                // A quarter turn about Z and not a mirroring, so the triangles keep their winding
                // and the tangents their handedness.
                auto lay = [](Vec3 v) { return Vec3{v.y, -v.x, v.z}; };
                // Turned first and then raised; the other way round the height would become a
                // shift along X.
                for (Vec3& p : wire.Positions)
                    p = lay(p) + Vec3{0.0f, y, 0.0f};
                // Directions are turned but not shifted.
                for (Vec3& n : wire.Normals)
                    n = lay(n);
                for (Vec4& t : wire.Tangents)
                {
                    // Only the direction part is turned. w holds the sign of the bitangent and is
                    // carried over.
                    const Vec3 laid = lay({t.x, t.y, t.z});
                    t = {laid.x, laid.y, laid.z, t.w};
                }
                fence.Append(wire);
            }
            // The whole fence shares one set of 16-bit indices, so its 26 cylinders together must
            // stay within what 16 bits can address. Denser wires or rounder posts may call for
            // 32-bit indices.
            const json fenceGeometry = scene.AddGeometry(fence, ComponentType::UnsignedShort, StreamPacking::Float);
            const json crate = scene.AddGeometry(MakeBox({0.8f, 0.8f, 0.8f}, 1.0f), ComponentType::UnsignedShort, StreamPacking::Float);

            const uint32_t chartMesh = scene.AddMesh("ResolutionChart", {{chart, chartMaterial}});
            const uint32_t fenceMesh = scene.AddMesh("WireFence", {{fenceGeometry, wireMaterial}});
            const uint32_t crateMesh = scene.AddMesh("SlidingCrate", {{crate, polishedMarble}});

            const Vec3 chartPosition{4.5f, 2.6f, -1.5f};
            // Turns the face from +Z towards the camera's rest position, about the vertical axis
            // only, so the chart stays upright. With offsets of -4.5 in x and 13.5 in z the angle
            // is about -0.32 radians.
            const uint32_t chartNode = scene.AddNode({{"name", "ResolutionChart"},
                                                      {"mesh", chartMesh},
                                                      {"translation", ToJson(chartPosition)},
                                                      {"rotation", ToJson(AxisAngle({0, 1, 0}, std::atan2(cameraPosition.x - chartPosition.x,
                                                                                                      cameraPosition.z - chartPosition.z)))}});
            // Stands between the camera and the knot, reaching from x = -1 to 3.5, so the
            // courtyard is seen through the wires.
            const uint32_t fenceNode = scene.AddNode({{"name", "WireFence"}, {"mesh", fenceMesh}, {"translation", {-1.0, 0.0, 6.0}}});
            // Its translation is animated (see SceneMotion).
            crateNode = scene.AddNode({{"name", "SlidingCrate"}, {"mesh", crateMesh}, {"translation", {0.0, 0.4, 3.2}}});
            // The root's child list already exists, so the new nodes are pushed onto it.
            // SetChildren would drop the others.
            for (uint32_t node : {chartNode, fenceNode, crateNode})
                scene.Writer().Element("nodes", root)["children"].push_back(node);
        }

        // [Animations] "SceneMotion" (played first): translation, rotation and scale on one clock.
        GltfWriter& writer = scene.Writer();
        const uint32_t animBuffer = scene.AnimationBuffer();
        std::vector<float> times;
        std::vector<Vec3> bob;
        std::vector<Vec4> spin;
        std::vector<Vec3> pulse;
        // The upscale scene repeats the objects' motion over its longer loop.
        const float loopLength = upscaleContent ? kUpscaleLoopLength : kAnimationLength;
        // One extra key closes the loop by repeating the first pose: 4 / 0.5 + 1 = 9 keys, or 33
        // for the upscale scene.
        const auto keyCount = static_cast<uint32_t>(loopLength / kAnimationKeyStep) + 1;
        for (uint32_t k = 0; k < keyCount; ++k)
        {
            const float t = static_cast<float>(k) * kAnimationKeyStep;
            // Divided by the objects' own loop and not by loopLength, so the upscale scene runs
            // through the same motion four times at the same speed.
            const float phase = 2.0f * kPi * t / kAnimationLength;
            times.push_back(t);
            bob.push_back({3.0f, 1.5f + 0.4f * std::sin(phase), 1.5f});
            // The angle keeps growing from key to key instead of wrapping. Neighbouring keys are
            // 45 degrees apart and never flip sign, so interpolating between them takes the short
            // way round.
            const Quat q = AxisAngle({0, 1, 0}, phase);
            spin.push_back({q.x, q.y, q.z, q.w});
            // Twice the phase gives two pulses per loop, with the scale moving between 0.25 and
            // 0.3.
            const float s = kLanternScale * (1.0f + 0.1f * (1.0f - std::cos(2.0f * phase)));
            pulse.push_back({s, s, s});
        }
        // The channels of "SceneMotion" share this one time accessor, so each of its tracks needs
        // exactly one value per entry in times.
        const uint32_t keyTimes = writer.AddKeyTimes(animBuffer, times);
        // Channels refer to samplers by their position within this animation, so the two lists
        // must be kept in step.
        const uint32_t sceneMotion = writer.Add("animations",
                   {{"name", "SceneMotion"},
                    {"channels",
                     {{{"sampler", 0}, {"target", {{"node", floatingNode}, {"path", "translation"}}}},
                      {{"sampler", 1}, {"target", {{"node", knotSpinner}, {"path", "rotation"}}}},
                      {{"sampler", 2}, {"target", {{"node", lanternNode}, {"path", "scale"}}}}}},
                    {"samplers",
                     {{{"input", keyTimes}, {"output", writer.AddAnimationVec3(animBuffer, bob)}, {"interpolation", "LINEAR"}},
                      {{"input", keyTimes}, {"output", writer.AddAnimationVec4(animBuffer, spin)}, {"interpolation", "LINEAR"}},
                      {{"input", keyTimes}, {"output", writer.AddAnimationVec3(animBuffer, pulse)}, {"interpolation", "LINEAR"}}}}});

        if (upscaleContent)
        {
            // The crate slides across in front of the pedestal and back, once per objects' loop.
            // The camera holds still, then drifts sideways and in while its aim sweeps the other
            // way (a pan), and comes back to where it started.
            std::vector<Vec3> slide;
            std::vector<Vec3> cameraTrack;
            std::vector<Vec4> cameraAim;
            // The same point the camera node looks at, so playback starts without a jump.
            const Vec3 aimAtRest = knotCentre - Vec3{0.0f, 0.7f, 0.0f};
            // Runs over the same key times as the objects, because the new samplers reuse keyTimes
            // as their input.
            for (const float t : times)
            {
                // From x = -2 at the start to +2 after two seconds and back to -2 after four.
                slide.push_back({-2.0f * std::cos(2.0f * kPi * t / kAnimationLength), 0.4f, 3.2f});
                // Zero during the hold, then 0 to 1 over the remaining 12 seconds; at t = 10 it is
                // (10 - 4) / 12 = 0.5.
                const float path = t <= kCameraHold ? 0.0f : (t - kCameraHold) / (loopLength - kCameraHold);
                // Goes out to one side, through the middle and out to the other, and is back at
                // zero at the end.
                const float swing = std::sin(2.0f * kPi * path);
                // Rises from 0 to 1 at the halfway point and falls back, starting and ending with
                // zero speed.
                const float dolly = 0.5f - 0.5f * std::cos(2.0f * kPi * path);
                // At t = 7 the eye is at x = 2.5, z = 10.5; at t = 10 it is back on the centre
                // line and closest, at z = 9.
                const Vec3 eye = cameraPosition + Vec3{2.5f * swing, 0.0f, -3.0f * dolly};
                const Vec3 aim = aimAtRest + Vec3{-1.5f * swing, 0.0f, 0.0f};
                cameraTrack.push_back(eye);
                // Recomputed for each key from the moved eye and aim, so the rotation track fits
                // the translation track.
                const Quat q = LookRotation(aim - eye);
                cameraAim.push_back({q.x, q.y, q.z, q.w});
            }
            // The extra tracks extend "SceneMotion" itself, so they run on the same clock as the
            // objects.
            json& animation = writer.Element("animations", sceneMotion);
            const auto addChannel = [&](uint32_t node, const char* path, uint32_t output) {
                // The size before the push is the index of the sampler about to be added, which
                // the channel then names.
                const auto sampler = static_cast<uint32_t>(animation["samplers"].size());
                animation["samplers"].push_back({{"input", keyTimes}, {"output", output}, {"interpolation", "LINEAR"}});
                animation["channels"].push_back({{"sampler", sampler}, {"target", {{"node", node}, {"path", path}}}});
            };
            addChannel(crateNode, "translation", writer.AddAnimationVec3(animBuffer, slide));
            // The camera needs both tracks: with a translation channel alone, the player would
            // rebuild its transform without the aim.
            addChannel(cameraNode, "translation", writer.AddAnimationVec3(animBuffer, cameraTrack));
            addChannel(cameraNode, "rotation", writer.AddAnimationVec4(animBuffer, cameraAim));
        }

        // "SpotSweep": a second animation, swinging the spot light around its aim.
        std::vector<float> sweepTimes;
        std::vector<Vec4> sweep;
        // Includes the end, giving 7 keys from 0 to 6 with the last equal to the first.
        for (uint32_t k = 0; k <= static_cast<uint32_t>(kSweepLength); ++k)
        {
            const float t = static_cast<float>(k);
            // The yaw is the left factor, so it is applied after the aim and swings the beam about
            // the vertical axis, not about the light's own tilted one. The sine peaks between
            // keys, so the widest keyed swing is 0.25 * sin(60 degrees), about 0.22 radians.
            const Quat q = Multiply(AxisAngle({0, 1, 0}, 0.25f * std::sin(2.0f * kPi * t / kSweepLength)), spotAim);
            sweepTimes.push_back(t);
            sweep.push_back({q.x, q.y, q.z, q.w});
        }
        // Sampler numbering starts again at 0, as the indices are local to an animation. This one
        // has its own key times, one second apart.
        writer.Add("animations",
                   {{"name", "SpotSweep"},
                    {"channels", {{{"sampler", 0}, {"target", {{"node", spotNode}, {"path", "rotation"}}}}}},
                    {"samplers",
                     {{{"input", writer.AddKeyTimes(animBuffer, sweepTimes)},
                       {"output", writer.AddAnimationVec4(animBuffer, sweep)},
                       {"interpolation", "LINEAR"}}}}});

        // Writes the document and buffers, so nothing may be added to the scene after this.
        return scene.Save();
    }
    } // namespace

    SceneStats WriteTestScene(const std::filesystem::path& mediaRoot)
    {
        // stem() removes the extension from the configured file name, because Save appends .gltf
        // and the buffer names are built from the bare stem.
        return WriteScene(mediaRoot / kTestSceneFolder, std::filesystem::path(kTestSceneFile).stem().string(), false);
    }

    SceneStats WriteUpscaleScene(const std::filesystem::path& mediaRoot)
    {
        // Differs from the plain test scene in folder, file name and the flag that adds the
        // upscaling content.
        return WriteScene(mediaRoot / kUpscaleSceneFolder, std::filesystem::path(kUpscaleSceneFile).stem().string(), true);
    }

    // Writes a scene of one mesh and one material, with no textures, lights, camera or animation.
    // Anything that shows it has to bring its own lighting and view.
    SceneStats WriteReflectionSlab(const std::filesystem::path& mediaRoot)
    {
        const std::filesystem::path folder = mediaRoot / kReflectionSlabFolder;
        std::filesystem::create_directories(folder);
        SceneBuilder scene(folder, std::filesystem::path(kReflectionSlabFile).stem().string());
        // Fully metallic and nearly smooth, so what is seen on the slab is almost entirely
        // reflection.
        const uint32_t steel = scene.AddMaterial(
            {{"name", "PolishedSteel"},
             {"pbrMetallicRoughness", {{"baseColorFactor", {0.9, 0.9, 0.92, 1.0}}, {"metallicFactor", 1.0}, {"roughnessFactor", 0.05}}}});
        const json slab = scene.AddGeometry(MakeBox({7.0f, 0.1f, 4.0f}, 0.5f), ComponentType::UnsignedShort, StreamPacking::Float);
        const uint32_t slabMesh = scene.AddMesh("PolishedSlab", {{slab, steel}});
        // Raised by half its thickness of 0.1, which puts the underside at y = 0 and the top at
        // 0.1.
        const uint32_t slabNode = scene.AddNode({{"name", "PolishedSlab"}, {"mesh", slabMesh}, {"translation", {0.0, 0.05, 1.5}}});
        scene.Writer().Member("scene") = 0;
        // The slab's node is the scene's root itself; a single node needs no parent.
        scene.Writer().Add("scenes", {{"name", "VessraReflectionSlab"}, {"nodes", {slabNode}}});
        return scene.Save();
    }
}
