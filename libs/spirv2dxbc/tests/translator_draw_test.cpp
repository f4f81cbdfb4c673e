// A vertex and pixel shader pair drawn on Vulkan (SPIR-V) and on Direct3D 12 (translated DXBC):
// system values, interpolated and flat varyings linked by location, a static constant table
// indexed by the vertex id, discard, and the colour output must give the same image.

#include "gpu_harness.h"
#include "hlsl_to_spirv.h"

#include <spirv2dxbc/translator.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        constexpr uint32_t kMaxUlps = 4;

        constexpr const char* kDrawShaders = R"(
struct Varyings
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
    float2 UV : TEXCOORD0;
    nointerpolation uint Id : TEXCOORD1;
};

static const float2 kCorners[3] = { float2(-0.8, -0.9), float2(0.9, -0.6), float2(-0.3, 0.85) };

Varyings VSMain(uint vertexId : SV_VertexID)
{
    Varyings v;
    const float w = 1.0 + vertexId * 0.5; // perspective: varyings and SV_Position.w vary non-linearly
    v.Position = float4(kCorners[vertexId] * w, 0.5 * w, w);
    v.Color    = float4(vertexId == 0, vertexId == 1, vertexId == 2, 1.0);
    v.UV       = kCorners[vertexId] * 0.5 + 0.5;
    v.Id       = vertexId * 7 + 3;
    return v;
}

float4 PSMain(Varyings v) : SV_Target0
{
    if (v.UV.y > 0.8 && v.Color.r < 0.3)
        discard;
    const float stripes = frac(v.UV.x * 4.0) * ((v.Id & 1) ? 1.0 : 0.5);
    return float4(v.Color.rgb * stripes + v.Position.xyz / 256.0, v.Position.w + v.Id * 0.01);
}
)";

        // Draws with both APIs and compares the images texel by texel.
        void ExpectSameImage(const std::string& source, const DrawJob& job)
        {
            const HlslCompileResult vertex = CompileHlsl(source, job.VertexEntry, HlslStage::Vertex);
            const HlslCompileResult pixel  = CompileHlsl(source, job.PixelEntry, HlslStage::Pixel);
            ASSERT_TRUE(vertex.Error.empty()) << vertex.Error;
            ASSERT_TRUE(pixel.Error.empty()) << pixel.Error;
            const TranslateResult vertexDxbc = TranslateSpirvToDxbc(job.VertexEntry, vertex.Spirv);
            const TranslateResult pixelDxbc  = TranslateSpirvToDxbc(job.PixelEntry, pixel.Spirv);
            ASSERT_TRUE(vertexDxbc.Succeeded()) << vertexDxbc.Error;
            ASSERT_TRUE(pixelDxbc.Succeeded()) << pixelDxbc.Error;

            const ComputeResult vulkan = DrawOnVulkan(vertex.Spirv, pixel.Spirv, job);
            ASSERT_TRUE(vulkan.Error.empty()) << vulkan.Error;
            const ComputeResult d3d12 = DrawOnD3D12(vertexDxbc.Dxbc, pixelDxbc.Dxbc, job);
            ASSERT_TRUE(d3d12.Error.empty()) << d3d12.Error;
            EXPECT_EQ(vulkan.ValidationMessages, 0u);
            EXPECT_EQ(d3d12.ValidationMessages, 0u);
            ASSERT_EQ(vulkan.Output.size(), d3d12.Output.size());

            // The triangle covers a good part of the target but not all of it.
            constexpr uint32_t kAlpha = 3;
            size_t covered = 0, mismatches = 0;
            for (size_t texel = 0; texel < vulkan.Output.size() / 4; ++texel)
            {
                covered += std::bit_cast<float>(vulkan.Output[texel * 4 + kAlpha]) != kDrawClearColor[kAlpha];
                for (uint32_t c = 0; c < 4 && mismatches < 8; ++c)
                {
                    const float a = std::bit_cast<float>(vulkan.Output[texel * 4 + c]);
                    const float b = std::bit_cast<float>(d3d12.Output[texel * 4 + c]);
                    const int64_t ulps = std::llabs(int64_t(vulkan.Output[texel * 4 + c]) - int64_t(d3d12.Output[texel * 4 + c]));
                    if (ulps > kMaxUlps && !(std::isnan(a) && std::isnan(b)))
                    {
                        ++mismatches;
                        ADD_FAILURE() << "texel (" << texel % job.Width << ", " << texel / job.Width << ") channel " << c
                                      << ": Vulkan " << a << ", Direct3D 12 " << b;
                    }
                }
            }
            const size_t texels = size_t(job.Width) * job.Height;
            EXPECT_GT(covered, texels / 4);
            EXPECT_LT(covered, texels);
        }

        TEST(TranslatorDraw, TriangleMatchesVulkan)
        {
            ExpectSameImage(kDrawShaders, DrawJob{});
        }

        // The pixel shader samples with implicit derivatives, as the UI's does.
        TEST(TranslatorDraw, TexturedTriangleMatchesVulkan)
        {
            const std::string source = std::string(kDrawShaders) + R"(
Texture2D<float4> Tex : register(t0);
SamplerState Linear : register(s0);
float4 PSTextured(Varyings v) : SV_Target0
{
    return Tex.Sample(Linear, v.UV * 1.3 - 0.1) * v.Color + float4(0, 0, 0, 0.25);
}
)";
            DrawJob job;
            job.Textured   = true;
            job.PixelEntry = "PSTextured";
            ExpectSameImage(source, job);
        }
        // Vertex attributes from a vertex buffer, matched to the input layout by semantic name
        // (HLSL semantics ignore case: the shader writes them in mixed case, the layout in capitals).
        TEST(TranslatorDraw, VertexBufferTriangleMatchesVulkan)
        {
            constexpr const char* kSource = R"(
struct VertexIn { float2 Position : Position; float4 Color : Color0; };
struct VertexOut { float4 Position : SV_Position; float4 Color : COLOR0; };
VertexOut VSMain(VertexIn v)
{
    VertexOut o;
    o.Position = float4(v.Position, 0.25, 1.0);
    o.Color    = v.Color * float4(1.0, 0.5, 2.0, 1.0);
    return o;
}
float4 PSMain(VertexOut v) : SV_Target0 { return v.Color; }
)";
            DrawJob job;
            job.Vertices = { -0.9f, -0.7f, 1.0f, 0.0f, 0.0f, 1.0f,
                             0.8f,  -0.9f, 0.0f, 1.0f, 0.0f, 0.8f,
                             0.1f,  0.9f,  0.0f, 0.0f, 1.0f, 0.6f };
            ExpectSameImage(kSource, job);
        }
    } // namespace
} // namespace vessra::spirv2dxbc::test
