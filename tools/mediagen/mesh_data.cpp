/*
 * Builds indexed meshes from parallel vertex streams, where entry i of each stream belongs to
 * vertex i. Vertices and triangles come first and GenerateTangents last, because it reads
 * positions, normals, Uv0 and indices. Changing those afterwards leaves the tangents stale.
 */
#include "mesh_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vessra::mediagen
{
    namespace
    {
        // Below this the UV parallelogram of a triangle is degenerate and gives no direction.
        constexpr float kMinUvArea = 1e-12f;
        constexpr float kMinTangentLength = 1e-6f;
    }

    // The normal may have any non-zero length. Tangents is not extended here; GenerateTangents
    // brings it to the full vertex count.
    void MeshData::AddVertex(Vec3 position, Vec3 normal, Vec2 uv0, Vec2 uv1, Vec4 color)
    {
        Positions.push_back(position);
        Normals.push_back(Normalize(normal));
        Uv0.push_back(uv0);
        Uv1.push_back(uv1);
        Colors.push_back(color);
    }

    // The order of the indices sets the winding.
    void MeshData::AddTriangle(uint32_t a, uint32_t b, uint32_t c)
    {
        Indices.insert(Indices.end(), {a, b, c});
    }

    void MeshData::Append(const MeshData& other)
    {
        // Must be read before Positions grows. With 4 vertices here, index 2 of the other mesh
        // becomes 6. Tangents line up only if both meshes have them or neither does.
        const auto base = static_cast<uint32_t>(VertexCount());
        Positions.insert(Positions.end(), other.Positions.begin(), other.Positions.end());
        Normals.insert(Normals.end(), other.Normals.begin(), other.Normals.end());
        Tangents.insert(Tangents.end(), other.Tangents.begin(), other.Tangents.end());
        Uv0.insert(Uv0.end(), other.Uv0.begin(), other.Uv0.end());
        Uv1.insert(Uv1.end(), other.Uv1.begin(), other.Uv1.end());
        Colors.insert(Colors.end(), other.Colors.begin(), other.Colors.end());
        for (uint32_t index : other.Indices)
            Indices.push_back(base + index);
    }

    void MeshData::Bounds(Vec3& min, Vec3& max) const
    {
        // Starts with an inverted box that the first vertex replaces; an empty mesh keeps min at
        // +infinity and max at -infinity.
        constexpr float kInf = std::numeric_limits<float>::infinity();
        min = {kInf, kInf, kInf};
        max = {-kInf, -kInf, -kInf};
        for (const Vec3& p : Positions)
        {
            min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
            max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
        }
    }

    void GenerateTangents(MeshData& mesh)
    {
        const size_t count = mesh.VertexCount();
        std::vector<Vec3> tan(count);
        std::vector<Vec3> bitan(count);
        for (size_t i = 0; i + 2 < mesh.Indices.size(); i += 3)
        {
            const uint32_t ia = mesh.Indices[i];
            const uint32_t ib = mesh.Indices[i + 1];
            const uint32_t ic = mesh.Indices[i + 2];
            const Vec3 e1 = mesh.Positions[ib] - mesh.Positions[ia];
            const Vec3 e2 = mesh.Positions[ic] - mesh.Positions[ia];
            const float du1 = mesh.Uv0[ib].x - mesh.Uv0[ia].x;
            const float dv1 = mesh.Uv0[ib].y - mesh.Uv0[ia].y;
            const float du2 = mesh.Uv0[ic].x - mesh.Uv0[ia].x;
            const float dv2 = mesh.Uv0[ic].y - mesh.Uv0[ia].y;
            // Twice the signed UV area of the triangle, negative where the UVs are mirrored.
            const float det = du1 * dv2 - du2 * dv1;
            if (std::fabs(det) < kMinUvArea)
                continue;
            const float r = 1.0f / det;
            // Solves e1 = t * du1 + b * dv1 and e2 = t * du2 + b * dv2. Edges (2,0,0) and (0,0,2)
            // with UV steps (1,0) and (0,1) give t = (2,0,0) and b = (0,0,2).
            const Vec3 t = (e1 * dv2 - e2 * dv1) * r;
            const Vec3 b = (e2 * du1 - e1 * du2) * r;
            for (uint32_t v : {ia, ib, ic})
            {
                // Added at full length, so triangles with more distance per UV unit weigh more.
                tan[v] += t;
                bitan[v] += b;
            }
        }

        mesh.Tangents.resize(count);
        for (size_t v = 0; v < count; ++v)
        {
            const Vec3 n = mesh.Normals[v];
            // Removes the part along the normal, which works only because AddVertex stored it at
            // unit length.
            Vec3 t = tan[v] - n * Dot(n, tan[v]);
            if (Length(t) < kMinTangentLength)
            {
                Vec3 unusedBitangent;
                OrthonormalBasis(n, t, unusedBitangent);
            }
            t = Normalize(t);
            // Tells whether cross(n, t) points along the accumulated bitangent. For n = +y, t = +x
            // and a bitangent of +z the cross product is -z, so w is -1.
            const float handedness = Dot(Cross(n, t), bitan[v]) < 0.0f ? -1.0f : 1.0f;
            mesh.Tangents[v] = {t.x, t.y, t.z, handedness};
        }
    }
}
