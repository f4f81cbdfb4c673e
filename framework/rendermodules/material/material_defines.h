#pragma once

#include "core/math/vector_math.h"
#include "render/resource_format.h"
#include "scene/material.h"
#include "scene/mesh.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vessra
{
    // Texture slots and sampler indices of one drawn surface (48 bytes, per draw). A slot of -1
    // means the material has no texture of that class.
    struct TextureIndices
    {
        int32_t AlbedoTexture          = -1;
        int32_t AlbedoSampler          = -1;
        int32_t MetalRoughGlossTexture = -1; // metallic-roughness or specular-glossiness
        int32_t MetalRoughGlossSampler = -1;
        int32_t NormalTexture          = -1;
        int32_t NormalSampler          = -1;
        int32_t EmissiveTexture        = -1;
        int32_t EmissiveSampler        = -1;
        int32_t OcclusionTexture       = -1;
        int32_t OcclusionSampler       = -1;
        int32_t Padding[2]             = {};
    };

    // The drawn instance's matrices and material factors (192 bytes, per draw).
    struct InstanceInformation
    {
        Mat4  World;
        Mat4  PrevWorld;
        Vec4  EmissiveFactor;
        Vec4  AlbedoFactor;
        Vec4  PBRParams; // (metallic, roughness, -, -) or (specular rgb, glossiness)
        float AlphaCutoff = 0.5f;
        float Padding[3]  = {};
    };

    static_assert(sizeof(TextureIndices) == 48, "the shaders read a 48-byte block");
    static_assert(sizeof(InstanceInformation) == 192, "the shaders read a 192-byte block");
    static_assert(offsetof(InstanceInformation, PrevWorld) == 64 && offsetof(InstanceInformation, EmissiveFactor) == 128 &&
                      offsetof(InstanceInformation, AlbedoFactor) == 144 && offsetof(InstanceInformation, PBRParams) == 160 &&
                      offsetof(InstanceInformation, AlphaCutoff) == 176,
                  "field offsets are those the shaders read");

    // The instance block of a surface drawn with material's factors; materials of neither PBR
    // workflow draw with no emission, white albedo and zero PBR factors.
    InstanceInformation MakeInstanceInformation(const Mat4& world, const Mat4& prevWorld, const Material& material);

    // Vertex formats of a surface's eleven streams, Unknown where it has none.
    using VertexFormats = std::array<ResourceFormat, kVertexAttributeCount>;

    // Adds the two defines of the material's texture of textureClass (the texture define with an
    // empty value and the texcoord define with its UV set) and the stream that UV set reads when
    // the surface has it. Nothing when the material has no such texture. A UV set other than 0
    // and 1 is critical.
    void AddTextureDefines(DefineList& defines, uint32_t& attributeMask, uint32_t surfaceAttributes, const Material& material,
                           TextureClass textureClass, const wchar_t* textureDefine, const wchar_t* texCoordDefine);

    // The material block of a surface's defines (material model and textures, double-sided,
    // alpha mask, vertex streams) added to defines; returns the vertex streams the pipeline reads.
    uint32_t AddMaterialDefines(DefineList& defines, const Material& material, uint32_t surfaceAttributes,
                                uint32_t baseAttributeMask);

    // The text the pipeline key hashes: "name;value;" per define, ordered by UTF-16 code units,
    // then the decimal format value and ";" per stream of attributeMask. UTF-16.
    std::u16string BuildPipelineKey(const DefineList& defines, uint32_t attributeMask, const VertexFormats& formats);

    // 64-bit FNV-1a of the key's UTF-16 code units, low byte first.
    uint64_t ComputePipelineHash(const DefineList& defines, uint32_t attributeMask, const VertexFormats& formats);
    uint64_t HashUtf16(const std::u16string& text);

    // The surface's stream formats.
    VertexFormats GetVertexFormats(const Surface& surface);

} // namespace vessra
