/*
 * Tests the path from a material and its vertex streams to a pipeline key, and the cache that
 * groups surfaces by that key and gives their textures and samplers numbered slots. The first
 * tests feed AddMaterialDefines into BuildPipelineKey and ComputePipelineHash and compare the text
 * and the hash. The rest add and remove surfaces, then check use counts, slot reuse and what
 * WriteBindings reports while the cache lock is held. Fake textures, samplers and surfaces stand
 * in for device objects, so only addresses, indices and formats matter. One test runs loader
 * threads against a frame thread on the same cache.
 */
#include "rendermodules/material/material_pipeline_cache.h"

#include "scene/entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Turns an attribute into its mask bit. The same bit position indexes the format table, so
        // a stream mask and a VertexFormats array can be walked together.
        constexpr uint32_t Bit(VertexAttributeType type) { return 1u << static_cast<uint32_t>(type); }

        constexpr uint32_t kPosition = Bit(VertexAttributeType::Position);
        constexpr uint32_t kNormal   = Bit(VertexAttributeType::Normal);
        constexpr uint32_t kTangent  = Bit(VertexAttributeType::Tangent);
        constexpr uint32_t kUV0      = Bit(VertexAttributeType::Texcoord0);
        constexpr uint32_t kUV1      = Bit(VertexAttributeType::Texcoord1);
        constexpr uint32_t kColor0   = Bit(VertexAttributeType::Color0);
        // Bits 3 and 4 are the only clear ones below bit 11, and they are the entries Formats()
        // gives RG32_FLOAT. The expected keys below show texcoord streams entering only when a
        // texture reads them.
        constexpr uint32_t kGBufferBase = 0x7E7;

        // Cuts each UTF-16 unit to one char, so gtest can print the key. The length in code units
        // is kept, but the text is faithful only for ASCII.
        std::string Narrow(const std::u16string& text)
        {
            return std::string(text.begin(), text.end());
        }

        // One fixed format per stream index, Unknown for the rest. The expected keys print these
        // as numbers: RGB32_FLOAT as 42, RGBA32_FLOAT as 45 and RG32_FLOAT as 39, so changing an
        // entry changes those strings.
        VertexFormats Formats()
        {
            VertexFormats formats;
            formats.fill(ResourceFormat::Unknown);
            formats[0] = ResourceFormat::RGB32_FLOAT;
            formats[1] = ResourceFormat::RGB32_FLOAT;
            formats[2] = ResourceFormat::RGBA32_FLOAT;
            formats[3] = ResourceFormat::RG32_FLOAT;
            formats[4] = ResourceFormat::RG32_FLOAT;
            formats[5] = ResourceFormat::RGBA32_FLOAT;
            return formats;
        }

        // Texture pointers are only compared, never read: distinct addresses serve.
        const Texture* FakeTexture(int i)
        {
            // Static storage gives the same index the same address on every call, which lets two
            // materials share a texture. Indices must stay within 0 to 15.
            static char storage[16];
            return reinterpret_cast<const Texture*>(&storage[i]);
        }

        // Attaches a fake texture to a material. The address mode is the one sampler setting that
        // varies here, so passing Wrap instead of the default Clamp is how a test asks for a
        // second sampler.
        void SetTexture(Material& material, TextureClass textureClass, int texture, uint32_t uvSet = 0,
                        AddressMode address = AddressMode::Clamp)
        {
            TextureInfo* pInfo             = material.CreateTextureInfo(textureClass);
            pInfo->pTexture                = FakeTexture(texture);
            pInfo->UVSet                   = uvSet;
            pInfo->TexSamplerDesc.AddressU = address;
        }

        // Carries only a name and a description; GetImpl returns null because no test reaches a
        // device through it.
        class FakeSampler final : public Sampler
        {
        public:
            FakeSampler(const wchar_t* name, const SamplerDesc& desc) : Sampler(name, desc) {}
            SamplerInternal*       GetImpl() override { return nullptr; }
            const SamplerInternal* GetImpl() const override { return nullptr; }
        };

        // Records what the cache writes into a set.
        struct RecordedBindings
        {
            void Write(MaterialPipelineCache& cache)
            {
                // WriteBindings takes the lock as an argument, so the caller must already hold it.
                // It stays held while both callbacks run and is released when this function
                // returns.
                const std::unique_lock<std::mutex> lock = cache.Lock();
                cache.WriteBindings([&](uint32_t slot, const Texture* pTexture) { Textures.emplace_back(slot, pTexture); },
                                    [&](uint32_t slot, const Sampler*) { Samplers.push_back(slot); }, lock);
            }
            // Both lists grow across calls to Write and are not cleared by it, so a test sees a
            // repeated write as an extra entry.
            std::vector<std::pair<uint32_t, const Texture*>> Textures;
            std::vector<uint32_t>                            Samplers;
        };

        // Default limits are far above what most tests use; the tests about limits and fallbacks
        // pass smaller ones.
        MaterialPipelineCacheDesc CacheDesc(uint32_t slotLimit = 1000)
        {
            MaterialPipelineCacheDesc desc;
            desc.SamplerName       = L"TestSampler";
            desc.TextureSlotLimit  = slotLimit;
            desc.SamplerLimit      = 20;
            desc.BaseAttributeMask = kGBufferBase;
            // Stands in for device sampler creation. The unique_ptr hands ownership of the new
            // sampler to the caller.
            desc.CreateSampler     = [](const wchar_t* name, const SamplerDesc& samplerDesc) {
                return std::make_unique<FakeSampler>(name, samplerDesc);
            };
            return desc;
        }

        // A surface whose stream formats are set; the cache reads its streams through the mask it
        // is given, so no buffers are needed.
        struct TestSurface
        {
            explicit TestSurface(uint32_t streams)
            {
                const VertexFormats formats = Formats();
                for (uint32_t i = 0; i < kVertexAttributeCount; ++i)
                    if (streams & (1u << i))
                        surface.VertexBuffers[i].Format = formats[i];
                // The surface points at the material in this same object, so a TestSurface must
                // stay where it was built. A copy would still refer to the first object's
                // material.
                surface.pMaterial = &material;
            }
            Material material;
            Surface  surface;
        };
    } // namespace

    TEST(MaterialDefinesTest, DefineSetsKeysAndHashes)
    {
        struct Case
        {
            const char* Name;
            uint32_t    Streams;
            void (*Setup)(Material&);
            // Expected text: each define as name;value; in name order, with nothing between the
            // semicolons for an empty value, then the format number of each stream in the mask
            // from the lowest bit up. Position, normal and UV0 end the key with 42;42;39;.
            const char* Key;
        };
        const Case cases[] = {
            { "metallic-roughness with an albedo texture", kPosition | kNormal | kUV0,
              [](Material& m) {
                  // The model flag is what brings in the albedo defines and, through them, the UV0
                  // stream. The third case sets an albedo texture without a flag and gets neither.
                  m.MetallicRoughness = true;
                  SetTexture(m, TextureClass::Albedo, 0);
              },
              "HAS_NORMAL;1;HAS_POSITION;1;HAS_TEXCOORD_0;1;ID_albedoTexCoord;0;ID_albedoTexture;;MATERIAL_METALLICROUGHNESS;;42;42;39;" },
            { "specular-glossiness, double-sided mask, every texture", kPosition | kNormal | kTangent | kUV0 | kColor0,
              [](Material& m) {
                  m.SpecularGlossiness = true;
                  m.DoubleSided        = true;
                  // Mask blending shows up in the key as ID_alphaMask, and the double-sided flag
                  // as ID_doublesided, both with empty values.
                  m.BlendMode          = static_cast<uint32_t>(MaterialBlendMode::Mask);
                  SetTexture(m, TextureClass::Albedo, 0);
                  SetTexture(m, TextureClass::SpecGloss, 1);
                  SetTexture(m, TextureClass::Normal, 2);
                  SetTexture(m, TextureClass::Emissive, 3);
                  SetTexture(m, TextureClass::Occlusion, 4);
              },
              "HAS_COLOR_0;1;HAS_NORMAL;1;HAS_POSITION;1;HAS_TANGENT;1;HAS_TEXCOORD_0;1;ID_albedoTexCoord;0;ID_albedoTexture;;"
              "ID_alphaMask;;ID_doublesided;;ID_emissiveTexCoord;0;ID_emissiveTexture;;ID_normalTexCoord;0;ID_normalTexture;;"
              "ID_occlusionTexCoord;0;ID_occlusionTexture;;ID_specularGlossinessTexCoord;0;ID_specularGlossinessTexture;;"
              "MATERIAL_SPECULARGLOSSINESS;;42;42;45;39;45;" },
            // Neither model: not even the albedo pair, though the material has the texture.
            { "neither model", kPosition | kUV0,
              [](Material& m) { SetTexture(m, TextureClass::Albedo, 0); }, "HAS_POSITION;1;42;" },
            // UV set 1 without a second texcoord stream: the define says 1, no stream is read.
            { "occlusion on UV1 without the stream", kPosition | kUV0,
              [](Material& m) { SetTexture(m, TextureClass::Occlusion, 0, 1); },
              "HAS_POSITION;1;ID_occlusionTexCoord;1;ID_occlusionTexture;;42;" },
            { "occlusion on UV1 with the stream", kPosition | kUV0 | kUV1,
              [](Material& m) { SetTexture(m, TextureClass::Occlusion, 0, 1); },
              "HAS_POSITION;1;HAS_TEXCOORD_1;1;ID_occlusionTexCoord;1;ID_occlusionTexture;;42;39;" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            TestSurface test(c.Streams);
            c.Setup(test.material);
            DefineList     defines;
            // The returned mask can be narrower than the streams passed in. In the "neither model"
            // case position and UV0 go in, but only position comes back, so the key ends in a
            // single 42;.
            const uint32_t mask = AddMaterialDefines(defines, test.material, c.Streams, kGBufferBase);
            const std::u16string key = BuildPipelineKey(defines, mask, GetVertexFormats(test.surface));
            EXPECT_EQ(Narrow(key), c.Key);
            // The hash computed from the defines must equal the hash of the finished key text, so
            // the two functions have to agree on order, separators and formats.
            EXPECT_EQ(ComputePipelineHash(defines, mask, GetVertexFormats(test.surface)), HashUtf16(key));
        }
    }

    TEST(MaterialDefinesTest, HashIsFnv1aOverUtf16CodeUnits)
    {
        // Empty key: the offset basis.
        EXPECT_EQ(ComputePipelineHash({}, 0, Formats()), 0xcbf29ce484222325ull);
        // "a" is the bytes 0x61 0x00.
        uint64_t expected = 0xcbf29ce484222325ull;
        // Each byte is XORed in before the multiply, which is the FNV-1a order, and the low byte
        // of a code unit comes first.
        for (const uint8_t byte : { 0x61, 0x00 })
            expected = (expected ^ byte) * 0x100000001b3ull;
        EXPECT_EQ(HashUtf16(u"a"), expected);
        // A character above the basic plane hashes as its surrogate pair, not as 4-byte wchar_t.
        uint64_t pair = 0xcbf29ce484222325ull;
        // U+1F600 is the pair 0xD83D 0xDE00, so low byte first it reads 3D D8 00 DE.
        for (const uint8_t byte : { 0x3D, 0xD8, 0x00, 0xDE })
            pair = (pair ^ byte) * 0x100000001b3ull;
        // Four units: the two surrogates plus the two semicolons around an empty value. The zero
        // mask adds no formats.
        EXPECT_EQ(Narrow(BuildPipelineKey({ { L"\U0001F600", L"" } }, 0, Formats())).size(), 4u);
        EXPECT_EQ(HashUtf16(u"\U0001F600"), pair);
        // Names sort by UTF-16 code units: a surrogate (0xD83D) before U+E000, unlike UTF-32.
        const std::u16string key = BuildPipelineKey({ { L"\U0001F600", L"" }, { L"\uE000", L"" } }, 0, Formats());
        EXPECT_EQ(key, u"\U0001F600;;\uE000;;");
    }

    // Sets 0 and 1 are accepted in the cases above; set 2 must be refused. The critical error
    // reaches the test as a thrown int.
    TEST(MaterialDefinesTest, UnsupportedUVSetIsCritical)
    {
        TestSurface test(kPosition | kUV0);
        SetTexture(test.material, TextureClass::Normal, 0, 2);
        DefineList defines;
        EXPECT_THROW(AddMaterialDefines(defines, test.material, kPosition | kUV0, kGBufferBase), int);
    }

    TEST(MaterialPipelineCacheTest, SlotsCountUsesAndAreReusedLowestFirst)
    {
        MaterialPipelineCache cache(CacheDesc());
        Entity owner(L"Owner", nullptr);

        // a: albedo 0 + normal 1; b: albedo 0 (shared) + normal 2 with another sampler.
        TestSurface a(kPosition | kNormal | kUV0), b(kPosition | kNormal | kUV0), c(kPosition | kNormal | kUV0);
        a.material.MetallicRoughness = b.material.MetallicRoughness = c.material.MetallicRoughness = true;
        SetTexture(a.material, TextureClass::Albedo, 0);
        SetTexture(a.material, TextureClass::Normal, 1);
        SetTexture(b.material, TextureClass::Albedo, 0);
        // Wrap makes this sampler description differ from the Clamp one used so far, so it takes
        // sampler index 1.
        SetTexture(b.material, TextureClass::Normal, 2, 0, AddressMode::Wrap);
        // Factors only differ: same pipeline group.
        b.material.AlbedoFactor = Vec4{ 0.5f, 0.5f, 0.5f, 1.0f };
        SetTexture(c.material, TextureClass::Albedo, 3);

        cache.AddSurface(&owner, a.surface);
        cache.AddSurface(&owner, b.surface);
        // Slots after both adds: texture 0 in slot 0 with two uses, texture 1 in slot 1, texture 2
        // in slot 2. ASSERT stops the test here because the next lines index the table.
        ASSERT_EQ(cache.GetTextureSlots().size(), 3u);
        EXPECT_EQ(cache.GetTextureSlots()[0].RefCount, 2u);
        EXPECT_EQ(cache.GetSamplerCount(), 2u);
        ASSERT_EQ(cache.GetGroups().size(), 1u);
        // Entry 1 is b, the second surface filed. The reference reaches into the cache's own list,
        // so it is read before the removals below change that list.
        const TextureIndices& indices = cache.GetGroups()[0].RenderSurfaces[1].Indices;
        EXPECT_EQ(indices.AlbedoTexture, 0);
        EXPECT_EQ(indices.NormalTexture, 2);
        EXPECT_EQ(indices.NormalSampler, 1);
        // A texture class the material lacks gets index -1, which cannot be confused with slot 0.
        EXPECT_EQ(indices.MetalRoughGlossTexture, -1);
        EXPECT_EQ(indices.EmissiveTexture, -1);

        // Unloading a keeps the shared albedo, frees its normal (slot 1).
        cache.RemoveSurface(&owner, a.surface);
        EXPECT_EQ(cache.GetTextureSlots()[0].RefCount, 1u);
        EXPECT_EQ(cache.GetTextureSlots()[1].pTexture, nullptr);
        EXPECT_EQ(cache.GetTextureSlots()[1].RefCount, 0u);
        // The next texture takes the freed slot; the table does not shrink; samplers stay.
        cache.AddSurface(&owner, c.surface);
        EXPECT_EQ(cache.GetTextureSlots()[1].pTexture, FakeTexture(3));
        EXPECT_EQ(cache.GetTextureSlots().size(), 3u);
        EXPECT_EQ(cache.GetSamplerCount(), 2u);

        cache.RemoveSurface(&owner, b.surface);
        cache.RemoveSurface(&owner, c.surface);
        for (const BoundTexture& slot : cache.GetTextureSlots())
            EXPECT_EQ(slot.RefCount, 0u);
        // Removing a surface that is not filed changes nothing.
        cache.RemoveSurface(&owner, a.surface);
    }

    TEST(MaterialPipelineCacheTest, LoadsOnlyRecordAndTheMainThreadWritesTheSet)
    {
        MaterialPipelineCache cache(CacheDesc());
        Entity owner(L"Owner", nullptr);
        TestSurface a(kPosition | kUV0), b(kPosition | kUV0);
        a.material.MetallicRoughness = b.material.MetallicRoughness = true;
        SetTexture(a.material, TextureClass::Albedo, 0);
        SetTexture(b.material, TextureClass::Albedo, 1);

        RecordedBindings set;
        cache.AddSurface(&owner, a.surface);
        // Nothing reaches the set from the loading thread.
        EXPECT_TRUE(set.Textures.empty());
        set.Write(cache);
        ASSERT_EQ(set.Textures.size(), 1u);
        EXPECT_EQ(set.Textures[0], std::make_pair(0u, FakeTexture(0)));
        EXPECT_EQ(set.Samplers, std::vector<uint32_t>{ 0 });

        // Only what changed since is written again.
        cache.AddSurface(&owner, b.surface);
        set.Write(cache);
        ASSERT_EQ(set.Textures.size(), 2u);
        EXPECT_EQ(set.Textures[1], std::make_pair(1u, FakeTexture(1)));
        // Both materials describe the same sampler, so b reuses index 0 and causes no new sampler
        // write.
        EXPECT_EQ(set.Samplers.size(), 1u);
        // With no change since the last write, this one must add nothing.
        set.Write(cache);
        EXPECT_EQ(set.Textures.size(), 2u);

        cache.RemoveSurface(&owner, a.surface);
        cache.RemoveSurface(&owner, b.surface);
    }

    // With a fallback set, the first write covers the whole range up to the limits, here 4
    // textures and 3 samplers, instead of only the slots in use.
    TEST(MaterialPipelineCacheTest, WithoutPartialBindingEveryFreeRegisterHoldsTheFallback)
    {
        MaterialPipelineCacheDesc desc = CacheDesc(4);
        desc.SamplerLimit              = 3;
        MaterialPipelineCache cache(std::move(desc));
        const FakeSampler     fallbackSampler(L"Fallback", SamplerDesc{});
        cache.SetFreeSlotFallback(FakeTexture(9), &fallbackSampler);

        Entity      owner(L"Owner", nullptr);
        TestSurface a(kPosition | kUV0);
        a.material.MetallicRoughness = true;
        SetTexture(a.material, TextureClass::Albedo, 0);
        cache.AddSurface(&owner, a.surface);

        RecordedBindings set;
        set.Write(cache);
        const std::vector<std::pair<uint32_t, const Texture*>> all = {
            { 0, FakeTexture(0) }, { 1, FakeTexture(9) }, { 2, FakeTexture(9) }, { 3, FakeTexture(9) } };
        EXPECT_EQ(set.Textures, all);
        // Sampler 0 is the material's, 1 and 2 the fallback: every register written once.
        std::sort(set.Samplers.begin(), set.Samplers.end());
        EXPECT_EQ(set.Samplers, (std::vector<uint32_t>{ 0, 1, 2 }));

        // An unloaded texture's register goes back to the fallback.
        cache.RemoveSurface(&owner, a.surface);
        // Emptied so that the comparison sees only the write after the removal: slot 0 alone, as
        // slots 1 to 3 already hold the fallback.
        set.Textures.clear();
        set.Write(cache);
        EXPECT_EQ(set.Textures, (std::vector<std::pair<uint32_t, const Texture*>>{ { 0, FakeTexture(9) } }));
    }

    // Loader threads file and remove surfaces while the main thread walks the groups and writes
    // the tables; run under the sanitizers this shows any unguarded access.
    TEST(MaterialPipelineCacheTest, LoadersAndTheFrameShareTheCache)
    {
        constexpr int kLoaders = 4;
        constexpr int kRounds  = 200;
        MaterialPipelineCache cache(CacheDesc());
        Entity                owner(L"Owner", nullptr);
        std::vector<std::unique_ptr<TestSurface>> surfaces;
        for (int i = 0; i < kLoaders; ++i)
        {
            // Held by pointer so that growth of the vector does not move a surface away from the
            // address its material link and the cache rely on.
            surfaces.push_back(std::make_unique<TestSurface>(kPosition | kUV0));
            surfaces.back()->material.MetallicRoughness = true;
            // Each loader has its own albedo texture, but texture 8 is shared by the four
            // surfaces, so its use count is changed from several threads.
            SetTexture(surfaces.back()->material, TextureClass::Albedo, i);
            SetTexture(surfaces.back()->material, TextureClass::Normal, 8);
        }

        std::atomic<bool>        done = false;
        std::vector<std::thread> loaders;
        for (int i = 0; i < kLoaders; ++i)
        {
            // The index is copied because the loop variable changes while the threads run. Each
            // loader touches only its own surface.
            loaders.emplace_back([&, i]() {
                for (int round = 0; round < kRounds; ++round)
                {
                    cache.AddSurface(&owner, surfaces[i]->surface);
                    cache.RemoveSurface(&owner, surfaces[i]->surface);
                }
            });
        }
        std::thread frame([&]() {
            RecordedBindings set;
            while (!done.load())
            {
                set.Write(cache);
                // Write has released its lock by now; std::mutex is not recursive, so taking this
                // one earlier would lock the thread against itself. Holding it keeps the groups
                // unchanged during the walk.
                const std::unique_lock<std::mutex> lock = cache.Lock();
                for (const PipelineSurfaceGroup& group : cache.GetGroups())
                    for (const PipelineSurfaceInfo& info : group.RenderSurfaces)
                        EXPECT_GE(info.Indices.AlbedoTexture, 0);
            }
        });
        for (std::thread& loader : loaders)
            loader.join();
        // Set only after the loaders have finished, so the frame thread keeps reading for as long
        // as they add and remove. Joining it next makes the unlocked reads below possible.
        done = true;
        frame.join();

        // Every use released: the shared normal map and each albedo slot are free again.
        for (const BoundTexture& slot : cache.GetTextureSlots())
            EXPECT_EQ(slot.RefCount, 0u);
        // The four materials differ only in which albedo texture they use, so they share one
        // group, and that group remains after its last surface has left.
        ASSERT_EQ(cache.GetGroups().size(), 1u);
        EXPECT_TRUE(cache.GetGroups()[0].RenderSurfaces.empty());
    }

    // With a limit of 2, surface a fills slots 0 and 1, so the texture of b would need a third and
    // the add throws.
    TEST(MaterialPipelineCacheTest, TooManyTexturesIsCritical)
    {
        MaterialPipelineCache cache(CacheDesc(2));
        Entity owner(L"Owner", nullptr);
        TestSurface a(kPosition | kUV0), b(kPosition | kUV0);
        a.material.MetallicRoughness = b.material.MetallicRoughness = true;
        SetTexture(a.material, TextureClass::Albedo, 0);
        SetTexture(a.material, TextureClass::MetalRough, 1);
        SetTexture(b.material, TextureClass::Albedo, 2);
        cache.AddSurface(&owner, a.surface);
        EXPECT_THROW(cache.AddSurface(&owner, b.surface), int);
        cache.RemoveSurface(&owner, a.surface);
        // Removal must also be accepted for b, whose add ended in the throw.
        cache.RemoveSurface(&owner, b.surface);
    }

} // namespace vessra
