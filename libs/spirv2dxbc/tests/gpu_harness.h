#pragma once

// Small GPU jobs run on raw Vulkan (SPIR-V) or raw Direct3D 12 on vkd3d (DXBC), so one
// shader's results can be compared across the two.
//
// A compute dispatch has fixed bindings:
//   b0  constant buffer (kConstantWords words)
//   t0  input buffer (structured with InputStride, or raw when 0)
//   u0  output buffer (structured with OutputStride, or raw when 0), zeroed first
//   u1  typed R32_UINT output buffer, zeroed first
//   t1  an 8 x 8 RGBA32 float texture (TextureTexel gives its contents), s0 a linear clamp sampler
//   t2  the input buffer again, as a typed R32_UINT buffer
//   u2  an 8 x 8 RGBA32 float storage texture holding the texture's contents, read back afterwards
//   t3  an 8 x 8 32-bit depth texture holding channel 0 of the texture, s1 a linear
//       less-or-equal comparison sampler
//   t4..t6  an array of three 8 x 8 RGBA32 float textures, element k holding ArrayTexel(k, ...)
//   s2  a point clamp sampler, s3 a linear wrap sampler (an array of two)

#include <cstdint>
#include <string>
#include <vector>

namespace vessra::spirv2dxbc::test
{
    constexpr uint32_t kConstantWords = 64;
    constexpr uint32_t kTextureSize   = 8;

    // Channel c of texel (x, y) of the harness texture.
    inline float TextureTexel(uint32_t x, uint32_t y, uint32_t c)
    {
        const float values[4] = { float(x) / kTextureSize, float(y) / kTextureSize, float((x * 3 + y * 5) % 7) * 0.125f,
                                  0.5f + float(x ^ y) * 0.0625f };
        return values[c];
    }

    constexpr uint32_t kArrayTextures = 3;

    // Channel c of texel (x, y) of element k of the texture array: the harness texture moved
    // by a whole number per element, so every element reads differently.
    inline float ArrayTexel(uint32_t k, uint32_t x, uint32_t y, uint32_t c)
    {
        return TextureTexel(x, y, c) + float(k + 1);
    }

    struct ComputeJob
    {
        std::vector<uint32_t> Constants; // kConstantWords
        std::vector<uint32_t> Input;
        uint32_t              InputStride  = 0;
        uint32_t              OutputWords  = 256;
        uint32_t              OutputStride = 0;
        uint32_t              TypedWords   = 64;
        uint32_t              Groups       = 2;
        bool                  Timed        = false; // measure the dispatch with GPU timestamps
    };

    struct ComputeResult
    {
        std::vector<uint32_t> Output;
        std::vector<uint32_t> Typed;
        std::vector<uint32_t> Image;              // u2's texels, four words each, row by row
        std::string           Error;              // set when the run could not happen
        uint32_t              ValidationMessages = 0;
        double                GpuMicroseconds = 0.0; // the dispatch alone, when timed
    };

    ComputeResult RunOnVulkan(const std::vector<uint32_t>& spirv, const ComputeJob& job);
    ComputeResult RunOnD3D12(const std::vector<uint8_t>& dxbc, const ComputeJob& job);

    // A draw of one triangle list (no vertex buffers; optionally the texture) into an R32G32B32A32 float
    // target cleared to kDrawClearColor, with Direct3D's viewport orientation on both APIs.
    // Output holds the target's texels, four words each, row by row.
    constexpr float kDrawClearColor[4] = { 0.125f, 0.25f, 0.375f, 0.5f };
    struct DrawJob
    {
        uint32_t    Width       = 64;
        uint32_t    Height      = 64;
        uint32_t    VertexCount = 3;
        std::string VertexEntry = "VSMain";
        std::string PixelEntry  = "PSMain";
        bool        Textured    = false; // binds the harness texture at t0 and its sampler at s0
        // Per-vertex data, when not empty: float2 POSITION then float4 COLOR0 (locations 0 and 1).
        std::vector<float> Vertices;
    };
    constexpr uint32_t kVertexFloats = 6;

    ComputeResult DrawOnVulkan(const std::vector<uint32_t>& vertexSpirv, const std::vector<uint32_t>& pixelSpirv,
                               const DrawJob& job);
    ComputeResult DrawOnD3D12(const std::vector<uint8_t>& vertexDxbc, const std::vector<uint8_t>& pixelDxbc,
                              const DrawJob& job);
} // namespace vessra::spirv2dxbc::test
