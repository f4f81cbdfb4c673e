// What the translator refuses: each case must fail with an error that names the shader and the
// construct, never a crash or a blob.

#include "hlsl_to_spirv.h"

#include <spirv2dxbc/translator.h>

#include <gtest/gtest.h>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        struct RefusedCase
        {
            const char* Name;
            const char* Source;
            const char* Construct; // expected in the message
            bool        Enable16BitTypes = false;
            bool        VertexShader     = false;
            bool        PixelShader      = false;
        };

        const RefusedCase kRefused[] = {
            { "HalfPrecisionTypes", R"(
RWStructuredBuffer<half> Out : register(u0);
[numthreads(1, 1, 1)] void main(uint id : SV_DispatchThreadID) { half v = (half)0.5; Out[id] = v * v; })",
              "16-bit types", true },
            { "WaveOperations", R"(
RWStructuredBuffer<uint> Out : register(u0);
[numthreads(64, 1, 1)] void main(uint id : SV_DispatchThreadID) { Out[id] = WaveActiveSum(id); })",
              "wave operations" },
            { "RegisterSpace", R"(
RWStructuredBuffer<uint> Out : register(u0, space1);
[numthreads(1, 1, 1)] void main(uint id : SV_DispatchThreadID) { Out[id] = id; })",
              "register space" },
            // Arrays of textures and samplers are flattened; arrays of buffers are not.
            { "BufferArray", R"(
struct Block { float4 v; };
ConstantBuffer<Block> Blocks[2] : register(b0);
RWStructuredBuffer<float4> Out : register(u0);
[numthreads(1, 1, 1)] void main(uint id : SV_DispatchThreadID) { Out[id] = Blocks[1].v; })",
              "resource array" },
            // Every pair of a texture and a sampler picked at run time is a copy of the instruction.
            { "LargeArraysPickedAtRunTime", R"(
Texture2D Textures[1000] : register(t0);
SamplerState Samplers[20] : register(s0);
cbuffer Indices : register(b0) { int TextureIndex; int SamplerIndex; };
float4 main(float2 uv : TEXCOORD0) : SV_Target0 { return Textures[TextureIndex].Sample(Samplers[SamplerIndex], uv); })",
              "\"Textures\" (1000 elements) and \"Samplers\" (20 elements) would need 20000 copies", false, false, true },
            { "ComparisonOffsetAtAnImplicitLevel", R"(
Texture2D<float> Shadow : register(t0);
SamplerComparisonState Compare : register(s0);
float4 main(float2 uv : TEXCOORD0) : SV_Target0 { return Shadow.SampleCmp(Compare, uv, 0.5, int2(1, 0)); })",
              "texel offset", false, false, true },
            { "ClipDistance", R"(
struct Out { float4 Position : SV_Position; float Clip : SV_ClipDistance0; };
Out main(uint id : SV_VertexID) { Out o; o.Position = float4(id, 0, 0, 1); o.Clip = 1.0 - id; return o; })",
              "ClipDistance", false, true },
        };

        void PrintTo(const RefusedCase& c, std::ostream* os)
        {
            *os << c.Name;
        }

        class TranslatorRefusesTest : public ::testing::TestWithParam<RefusedCase>
        {
        };

        TEST_P(TranslatorRefusesTest, NamesTheShaderAndTheConstruct)
        {
            const RefusedCase&      c        = GetParam();
            const HlslStage stage = c.VertexShader ? HlslStage::Vertex : c.PixelShader ? HlslStage::Pixel : HlslStage::Compute;
            const HlslCompileResult compiled = CompileHlsl(c.Source, "main", stage, {}, c.Enable16BitTypes);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            const TranslateResult result = TranslateSpirvToDxbc(std::string("refused_") + c.Name + ".hlsl", compiled.Spirv);
            EXPECT_FALSE(result.Succeeded());
            EXPECT_TRUE(result.Dxbc.empty());
            EXPECT_EQ(result.Error.rfind(std::string("refused_") + c.Name + ".hlsl: ", 0), 0u) << result.Error;
            EXPECT_NE(result.Error.find(c.Construct), std::string::npos) << result.Error;
        }

        INSTANTIATE_TEST_SUITE_P(Constructs, TranslatorRefusesTest, ::testing::ValuesIn(kRefused),
                                 [](const auto& info) { return std::string(info.param.Name); });

        constexpr const char* kValidShader = R"(
struct Item { float3 a; uint b; };
cbuffer Constants : register(b0) { float4 Scale[4]; uint Count; };
StructuredBuffer<Item> In : register(t0);
RWByteAddressBuffer Out : register(u0);
groupshared float Shared[64];
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID, uint local : SV_GroupIndex)
{
    Shared[local] = In[id].a.y * Scale[id % 4].x;
    GroupMemoryBarrierWithGroupSync();
    float sum = 0;
    for (uint i = 0; i < Count; ++i)
        sum += Shared[(local + i) % 64];
    switch (In[id].b & 3) { case 0: sum *= 2; break; case 1: sum = -sum; break; default: break; }
    Out.Store(id * 4, asuint(sum));
})";

        // The project's compiler takes any Vulkan target from 1.0 to 1.3 (SPIR-V 1.0 to 1.6). From
        // 1.2 on the front end itself refuses buffers (it writes BufferBlock), so those targets get
        // a texture-only shader.
        TEST(TranslatorInput, TakesEveryTargetEnvironment)
        {
            constexpr const char* kTextureOnly = R"(
RWTexture2D<float4> Target : register(u0);
[numthreads(8, 8, 1)] void main(uint2 id : SV_DispatchThreadID) { Target[id] = float4(id, 0, 1); })";
            for (uint32_t minor = 0; minor <= 3; ++minor)
            {
                SCOPED_TRACE("Vulkan 1." + std::to_string(minor));
                const HlslCompileResult compiled =
                    CompileHlsl(minor < 2 ? kValidShader : kTextureOnly, "main", HlslStage::Compute, {}, false, minor);
                ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
                const TranslateResult result = TranslateSpirvToDxbc("main", compiled.Spirv);
                EXPECT_TRUE(result.Succeeded()) << result.Error;
            }
        }

        TEST(TranslatorInput, RefusesWhatIsNotSpirv)
        {
            const TranslateResult result = TranslateSpirvToDxbc("garbage.spv", { 1, 2, 3, 4, 5, 6 });
            EXPECT_FALSE(result.Succeeded());
            EXPECT_NE(result.Error.find("garbage.spv: "), std::string::npos);
        }

        // Every prefix of a valid module: an error each time, never a crash or an over-read
        // (the sanitizer build checks the latter).
        TEST(TranslatorInput, TruncatedModulesFailCleanly)
        {
            const HlslCompileResult compiled = CompileHlsl(kValidShader, "main", HlslStage::Compute);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            ASSERT_TRUE(TranslateSpirvToDxbc("whole", compiled.Spirv).Succeeded());
            for (size_t words = 0; words < compiled.Spirv.size(); ++words)
            {
                const std::vector<uint32_t> prefix(compiled.Spirv.begin(), compiled.Spirv.begin() + long(words));
                const TranslateResult       result = TranslateSpirvToDxbc("prefix", prefix);
                EXPECT_FALSE(result.Succeeded()) << words << " words";
            }
        }

        // Corrupting one word at a time of an already optimised module (so the translator, not the
        // optimiser, meets the damage) must give a result or an error, never a crash.
        TEST(TranslatorInput, CorruptedWordsNeverCrash)
        {
            const HlslCompileResult compiled = CompileHlsl(kValidShader, "main", HlslStage::Compute);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            TranslateOptions raw;
            raw.Optimize = false;
            constexpr uint32_t kHeaderWords = 5;
            constexpr uint32_t kDamage[]    = { 0, 1, 7, 0xFFFF, 0xFFFFFFFF };
            for (size_t i = kHeaderWords; i < compiled.Spirv.size(); ++i)
            {
                // Fixed values, and neighbouring ids (forward references, cycles between types).
                std::vector<uint32_t> damages(std::begin(kDamage), std::end(kDamage));
                damages.push_back(compiled.Spirv[i] + 1);
                damages.push_back(compiled.Spirv[i] - 1);
                for (uint32_t damage : damages)
                {
                    std::vector<uint32_t> module = compiled.Spirv;
                    module[i]                    = damage;
                    const TranslateResult result = TranslateSpirvToDxbc("corrupt", module, raw);
                    EXPECT_TRUE(result.Succeeded() != result.Dxbc.empty()) << "word " << i;
                }
            }
        }
    } // namespace
} // namespace vessra::spirv2dxbc::test
