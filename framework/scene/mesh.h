#pragma once

#include "core/math/vector_math.h"
#include "render/resource_format.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class BLAS;
    class Buffer;
    struct Material;

    // Shader define names to values (the shader compiler's define list).
    using DefineList = std::map<std::wstring, std::wstring>;

    // The vertex streams of a surface: the index of its vertex-buffer record and the bit of its
    // attribute mask.
    enum class VertexAttributeType : uint32_t
    {
        Position  = 0,
        Normal    = 1,
        Tangent   = 2,
        Texcoord0 = 3,
        Texcoord1 = 4,
        Color0    = 5,
        Color1    = 6,
        Weights0  = 7,
        Weights1  = 8,
        Joints0   = 9,
        Joints1   = 10,

        Count
    };

    constexpr uint32_t kVertexAttributeCount = static_cast<uint32_t>(VertexAttributeType::Count);
    static_assert(kVertexAttributeCount == 11, "eleven vertex streams");

    // Index buffer of a surface.
    struct IndexBufferInformation
    {
        ResourceFormat          Format = ResourceFormat::Unknown; // R16_UINT, R32_UINT, or Unknown without indices
        uint32_t                Count  = 0;
        std::unique_ptr<Buffer> pBuffer;
    };

    // One vertex stream of a surface.
    struct VertexBufferInformation
    {
        uint32_t                ComponentCount = 0; // 1 .. 4 for SCALAR .. VEC4
        ResourceFormat          Format         = ResourceFormat::Unknown;
        uint32_t                Count          = 0;
        uint32_t                Stride         = 0; // bytes per element as uploaded
        std::unique_ptr<Buffer> pBuffer;
    };

    // One glTF primitive: its buffers, bounds and material.
    struct Surface
    {
        Surface();
        ~Surface();

        Surface(const Surface&)            = delete;
        Surface& operator=(const Surface&) = delete;

        // Bit i set when vertex stream i has a buffer.
        uint32_t GetVertexAttributes() const;
        // True when the material blends (mask is not translucency).
        bool     HasTranslucency() const;

        Vec4                                                   Center; // w 1 once bounds are known
        Vec4                                                   Radius; // half extent per axis, w 0
        IndexBufferInformation                                 IndexBuffer;
        std::array<VertexBufferInformation, kVertexAttributeCount> VertexBuffers;
        const Material*                                        pMaterial = nullptr; // the content block owns it
    };

    // One glTF mesh.
    struct Mesh
    {
        // Appends surfaceCount empty surfaces.
        Mesh(std::wstring name, size_t surfaceCount);
        ~Mesh();

        Mesh(const Mesh&)            = delete;
        Mesh& operator=(const Mesh&) = delete;

        uint32_t                              MeshIndex = 0;
        std::wstring                          Name;
        std::vector<std::unique_ptr<Surface>> Surfaces;
        // Bottom-level acceleration structure; inert on a device without ray tracing.
        std::unique_ptr<BLAS>                 pBLAS;
    };

    // The define name of a vertex stream ("HAS_POSITION" .. "HAS_JOINTS_1").
    const wchar_t* GetVertexAttributeDefine(VertexAttributeType type);

    // Adds (name, "1") for every set bit 0 .. 10 of attributeMask; a define already in the list
    // keeps its value. Higher bits are ignored.
    void AddVertexAttributeDefines(uint32_t attributeMask, DefineList& defines);

} // namespace vessra
