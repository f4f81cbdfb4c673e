#pragma once

#include "vector_math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vessra::mediagen
{
    // One indexed triangle list with every vertex stream the test scene writes.
    struct MeshData
    {
        std::vector<Vec3> Positions;
        std::vector<Vec3> Normals;
        std::vector<Vec4> Tangents;   // xyz unit tangent along +u of Uv0, w = +1 or -1 (bitangent sign)
        std::vector<Vec2> Uv0;
        std::vector<Vec2> Uv1;        // a second set in 0..1, laid out like a light-map atlas
        std::vector<Vec4> Colors;     // linear RGBA in 0..1
        std::vector<uint32_t> Indices;

        size_t VertexCount() const { return Positions.size(); }
        size_t TriangleCount() const { return Indices.size() / 3; }

        void AddVertex(Vec3 position, Vec3 normal, Vec2 uv0, Vec2 uv1, Vec4 color);
        void AddTriangle(uint32_t a, uint32_t b, uint32_t c);
        // Appends another mesh, offsetting its indices.
        void Append(const MeshData& other);

        void Bounds(Vec3& min, Vec3& max) const;
    };

    // Per-vertex tangents from positions, normals and Uv0 (triangle tangents accumulated,
    // then made orthogonal to the normal); vertices whose UVs give no direction get any
    // vector perpendicular to the normal.
    void GenerateTangents(MeshData& mesh);
}
