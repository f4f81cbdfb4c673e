/*
 * Generates the meshes as vertex rows or separate quads, then connects them and computes tangents
 * last, since those need the finished triangles. Surfaces swept over two parameters share one grid
 * routine, so the directions in which their rows and columns run decide which side faces outwards.
 * Vertices are duplicated along seams and hard edges, where one position needs several UVs or
 * normals.
 */
#include "procedural_geometry.h"

#include <algorithm>
#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        constexpr Vec4 kWhite = {1.0f, 1.0f, 1.0f, 1.0f};
        // Step for central differences of the terrain height.
        constexpr float kHeightEpsilon = 0.01f;

        // Does not clamp t: 0 gives a, 1 gives b, and alpha is blended as well.
        Vec4 LerpColor(Vec4 a, Vec4 b, float t)
        {
            return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
        }

        // Grid of (columns + 1) x (rows + 1) vertices already added at base, two triangles per
        // cell, counter-clockwise seen from the side cross(row direction, column direction) points to.
        void AddGridTriangles(MeshData& mesh, uint32_t base, uint32_t columns, uint32_t rows)
        {
            // A row has one vertex more than it has cells. With 4 columns and base 0, the cell at
            // row 1, column 2 has corners 7, 8, 12 and 13 and gives the triangles (7, 12, 8) and
            // (8, 12, 13).
            const uint32_t stride = columns + 1;
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < columns; ++c)
                {
                    const uint32_t i0 = base + r * stride + c;
                    const uint32_t i1 = i0 + 1;
                    const uint32_t i2 = i0 + stride;
                    const uint32_t i3 = i2 + 1;
                    mesh.AddTriangle(i0, i2, i1);
                    mesh.AddTriangle(i1, i2, i3);
                }
        }
    }

    // Calls height five times per vertex, once for the position and four times for the slope. The
    // slope samples reach slightly past the border, so height must be defined there too. Both
    // segment counts divide and must be at least 1.
    MeshData MakeTerrain(float width, float depth, uint32_t segmentsX, uint32_t segmentsZ, float uvTiling,
                         const std::function<float(float, float)>& height)
    {
        MeshData mesh;
        for (uint32_t j = 0; j <= segmentsZ; ++j)
            for (uint32_t i = 0; i <= segmentsX; ++i)
            {
                const float u = static_cast<float>(i) / static_cast<float>(segmentsX);
                const float v = static_cast<float>(j) / static_cast<float>(segmentsZ);
                // Centred on the origin: a width of 10 spans -5 to 5.
                const float x = (u - 0.5f) * width;
                const float z = (v - 0.5f) * depth;
                const float y = height(x, z);
                const float dx = (height(x + kHeightEpsilon, z) - height(x - kHeightEpsilon, z)) / (2.0f * kHeightEpsilon);
                const float dz = (height(x, z + kHeightEpsilon) - height(x, z - kHeightEpsilon)) / (2.0f * kHeightEpsilon);
                // Wetter, darker soil in the hollows.
                const float shade = std::clamp(0.8f + y * 0.4f, 0.55f, 1.0f);
                // A surface y = h(x, z) has the normal (-dh/dx, 1, -dh/dz), which AddVertex brings
                // to unit length. Uv0 repeats uvTiling times while the second set covers 0..1
                // once. The shade is 0.8 at height 0, reaches 1 at 0.5 and stays at 0.55 from
                // -0.625 downwards.
                mesh.AddVertex({x, y, z}, {-dx, 1.0f, -dz}, {u * uvTiling, v * uvTiling}, {u, v},
                               {shade, shade, shade * 0.95f, 1.0f});
            }
        // Rows run towards +z and columns towards +x: (+z) x (+x) = +y, facing up.
        AddGridTriangles(mesh, 0, segmentsX, segmentsZ);
        GenerateTangents(mesh);
        return mesh;
    }

    // Lays out rings + 1 rows from the top pole to the bottom one, each with segments + 1
    // vertices, so a pole is stored once per column.
    MeshData MakeUvSphere(float radius, uint32_t segments, uint32_t rings, Vec4 bottomColor, Vec4 topColor)
    {
        MeshData mesh;
        for (uint32_t r = 0; r <= rings; ++r)
        {
            const float v = static_cast<float>(r) / static_cast<float>(rings);
            const float theta = v * kPi; // from the top pole down
            // The last column repeats the positions of the first with u = 1 instead of 0; a shared
            // vertex would squeeze the whole texture backwards into the last segment.
            for (uint32_t s = 0; s <= segments; ++s)
            {
                const float u = static_cast<float>(s) / static_cast<float>(segments);
                const float phi = u * 2.0f * kPi;
                // Phi starts at -z and turns towards -x. On the equator at phi 0, row direction
                // (0,-1,0) x column direction (-1,0,0) = (0,0,-1), the normal there, so the grid
                // faces outwards.
                const Vec3 n{-std::sin(theta) * std::sin(phi), std::cos(theta), -std::sin(theta) * std::cos(phi)};
                // Second set: the two hemispheres side by side, each a disc seen from its pole.
                const float disc = 0.25f * (v < 0.5f ? v * 2.0f : (1.0f - v) * 2.0f);
                // The disc radius grows from 0 at a pole to 0.25 at the equator, so v = 0.25 gives
                // 0.125. The centres lie at 0.25 and 0.75.
                const Vec2 uv1{(v < 0.5f ? 0.25f : 0.75f) + disc * std::sin(phi), 0.5f + disc * std::cos(phi)};
                mesh.AddVertex(n * radius, n, {u, v}, uv1, LerpColor(bottomColor, topColor, 0.5f + 0.5f * n.y));
            }
        }
        AddGridTriangles(mesh, 0, segments, rings);
        // Drop the zero-area triangles at the poles.
        std::vector<uint32_t> kept;
        kept.reserve(mesh.Indices.size());
        for (size_t i = 0; i < mesh.Indices.size(); i += 3)
        {
            const Vec3 a = mesh.Positions[mesh.Indices[i]];
            const Vec3 e1 = mesh.Positions[mesh.Indices[i + 1]] - a;
            const Vec3 e2 = mesh.Positions[mesh.Indices[i + 2]] - a;
            // The length is twice the triangle's area, and the limit scales with the squared
            // radius just as areas do. In the first row both upper corners of a cell are the pole,
            // so its first triangle goes and its second stays.
            if (Length(Cross(e1, e2)) > 1e-9f * radius * radius)
                kept.insert(kept.end(), mesh.Indices.begin() + static_cast<std::ptrdiff_t>(i),
                            mesh.Indices.begin() + static_cast<std::ptrdiff_t>(i + 3));
        }
        // Only indices are removed. A vertex that is no longer used keeps its place in the streams
        // and gets the fallback tangent.
        mesh.Indices = std::move(kept);
        GenerateTangents(mesh);
        return mesh;
    }

    // Gives each face four vertices of its own, 24 in all, because the three faces meeting at a
    // corner need different normals. The box is centred on the origin.
    MeshData MakeBox(Vec3 size, float uvPerMetre)
    {
        struct Face
        {
            Vec3 Normal;
            Vec3 Right; // direction of growing u
            Vec3 Down;  // direction of growing v
            float Width;
            float Height;
        };
        const Vec3 h = size * 0.5f;
        // Width is measured along Right and Height along Down, which is why the x faces, whose
        // Right runs along z, take size.z as their width.
        const Face faces[6] = {
            {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}, size.z, size.y},
            {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, size.z, size.y},
            {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, size.x, size.z},
            {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, size.x, size.z},
            {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, size.x, size.y},
            {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, size.x, size.y},
        };
        MeshData mesh;
        for (uint32_t f = 0; f < 6; ++f)
        {
            const Face& face = faces[f];
            // Only one component of the normal is non-zero, so this picks the signed half extent
            // of that axis: size (2, 4, 6) puts the -y face at (0, -2, 0).
            const Vec3 centre{face.Normal.x * h.x, face.Normal.y * h.y, face.Normal.z * h.z};
            // Second set: a 3 x 2 atlas with one cell per face.
            const Vec2 cell{static_cast<float>(f % 3) / 3.0f, static_cast<float>(f / 3) / 2.0f};
            const auto base = static_cast<uint32_t>(mesh.VertexCount());
            for (uint32_t corner = 0; corner < 4; ++corner)
            {
                // Bit 0 of the corner number moves along Right and bit 1 along Down, so corners 0
                // to 3 run left to right, then down.
                const float su = (corner & 1) ? 1.0f : 0.0f;
                const float sv = (corner & 2) ? 1.0f : 0.0f;
                const Vec3 p = centre + face.Right * ((su - 0.5f) * face.Width) + face.Down * ((sv - 0.5f) * face.Height);
                // Leaves 2% of the cell free on each side, which keeps neighbouring faces apart
                // under filtering. Corner 3 of face 4 lies in cell (1/3, 1/2) and lands at (0.66,
                // 0.99).
                const Vec2 uv1{cell.x + (0.02f + su * 0.96f) / 3.0f, cell.y + (0.02f + sv * 0.96f) / 2.0f};
                // Scaling by the face's dimensions gives the texture the same density on each side
                // of the box.
                mesh.AddVertex(p, face.Normal, {su * face.Width * uvPerMetre, sv * face.Height * uvPerMetre}, uv1, kWhite);
            }
            // Down x Right = Normal for every face: (0, 2, 1) is counter-clockwise from outside.
            mesh.AddTriangle(base, base + 2, base + 1);
            mesh.AddTriangle(base + 1, base + 2, base + 3);
        }
        GenerateTangents(mesh);
        return mesh;
    }

    // Stands on y = 0. The side and the caps have separate vertices along the rim, so their
    // normals are not shared and the edge stays hard.
    MeshData MakeCylinder(float radius, float height, uint32_t segments, uint32_t rings)
    {
        MeshData mesh;
        const float circumference = 2.0f * kPi * radius;
        for (uint32_t r = 0; r <= rings; ++r)
        {
            const float v = static_cast<float>(r) / static_cast<float>(rings);
            for (uint32_t s = 0; s <= segments; ++s)
            {
                const float u = static_cast<float>(s) / static_cast<float>(segments);
                const float phi = u * 2.0f * kPi;
                const Vec3 n{std::sin(phi), 0.0f, std::cos(phi)};
                // Rows run from the top down; together with columns turning from +z to +x this
                // makes the grid face outwards.
                const float y = height * (1.0f - v);
                // Weathering collects towards the foot.
                const float grime = 0.7f + 0.3f * (1.0f - v);
                // The first set measures arc length and height in mesh units, so the texture is
                // not stretched. The second set keeps to v 0..0.75 and leaves the strip below for
                // the caps.
                mesh.AddVertex({n.x * radius, y, n.z * radius}, n, {u * circumference, v * height},
                               {u, v * 0.75f}, {grime, grime, grime, 1.0f});
            }
        }
        AddGridTriangles(mesh, 0, segments, rings);

        for (int cap = 0; cap < 2; ++cap)
        {
            const bool top = cap == 0;
            const Vec3 n{0.0f, top ? 1.0f : -1.0f, 0.0f};
            const float y = top ? height : 0.0f;
            // The cap discs have radius 0.12 around these centres, so they fit the strip from 0.75
            // to 1 and keep a gap of 0.01 between them.
            const Vec2 centreUv1{top ? 0.125f : 0.375f, 0.875f};
            const auto centre = static_cast<uint32_t>(mesh.VertexCount());
            mesh.AddVertex({0.0f, y, 0.0f}, n, {0.5f, 0.5f}, centreUv1, kWhite);
            for (uint32_t s = 0; s <= segments; ++s)
            {
                const float phi = static_cast<float>(s) / static_cast<float>(segments) * 2.0f * kPi;
                const float sx = std::sin(phi);
                const float cz = std::cos(phi);
                // The bottom cap is seen from below, where z runs the other way across the view;
                // negating cz keeps its texture from appearing mirrored.
                mesh.AddVertex({sx * radius, y, cz * radius}, n, {0.5f + 0.5f * sx, 0.5f + 0.5f * (top ? cz : -cz)},
                               {centreUv1.x + 0.12f * sx, centreUv1.y + 0.12f * cz}, kWhite);
            }
            for (uint32_t s = 0; s < segments; ++s)
            {
                // Phi turns from +z to +x, which is counter-clockwise from above. The bottom cap
                // swaps the two rim vertices to face down.
                if (top)
                    mesh.AddTriangle(centre, centre + 1 + s, centre + 2 + s);
                else
                    mesh.AddTriangle(centre, centre + 2 + s, centre + 1 + s);
            }
        }
        GenerateTangents(mesh);
        return mesh;
    }

    MeshData MakeTorusKnot(uint32_t p, uint32_t q, float radius, float tubeRadius, uint32_t tubularSegments,
                           uint32_t radialSegments)
    {
        // Circles the y axis p times while swinging q times in height and distance, the latter
        // between 0.5 and 1.5 times radius. With whole p and q the curve closes after 2 pi.
        auto curve = [&](float t) {
            const float qt = static_cast<float>(q) * t;
            const float pt = static_cast<float>(p) * t;
            const float r = radius * (2.0f + std::cos(qt)) * 0.5f;
            return Vec3{r * std::cos(pt), radius * std::sin(qt) * 0.5f, r * std::sin(pt)};
        };
        MeshData mesh;
        for (uint32_t i = 0; i <= tubularSegments; ++i)
        {
            const float u = static_cast<float>(i) / static_cast<float>(tubularSegments);
            const float t = u * 2.0f * kPi;
            const Vec3 c = curve(t);
            // A short step ahead; the difference from c approximates the tangent.
            const Vec3 next = curve(t + 0.01f);
            const Vec3 tangent = Normalize(next - c);
            // The sum points roughly away from the origin and serves only to span a plane with the
            // tangent. The two cross products then give a perpendicular frame. As it depends on
            // the position alone, the last ring meets the first without a twist.
            const Vec3 normalGuess = Normalize(next + c);
            const Vec3 binormal = Normalize(Cross(tangent, normalGuess));
            const Vec3 normal = Cross(binormal, tangent);
            // Colour bands along the knot, for the vertex-colour stream.
            const Vec4 color{0.5f + 0.5f * std::cos(t * 3.0f), 0.5f + 0.5f * std::cos(t * 3.0f + 2.1f),
                             0.5f + 0.5f * std::cos(t * 3.0f + 4.2f), 1.0f};
            for (uint32_t j = 0; j <= radialSegments; ++j)
            {
                const float v = static_cast<float>(j) / static_cast<float>(radialSegments);
                const float a = v * 2.0f * kPi;
                // Starts at the side facing -normal. There the columns run along the binormal, and
                // tangent x binormal = -normal, so the grid faces out of the tube.
                const Vec3 n = normal * -std::cos(a) + binormal * std::sin(a);
                mesh.AddVertex(c + n * tubeRadius, n, {u * 16.0f, v}, {u, v}, color);
            }
        }
        // Each ring around the tube is one grid row, hence the radial count as columns.
        AddGridTriangles(mesh, 0, radialSegments, tubularSegments);
        GenerateTangents(mesh);
        return mesh;
    }

    // Makes each tuft from two upright quads crossing at a right angle. The generator is passed by
    // reference and moves on for the caller, so adding or reordering draws changes later tufts and
    // whatever the caller draws next.
    MeshData MakeFoliage(uint32_t tuftCount, float areaSize, float tuftHeight, SeededRandom& random)
    {
        MeshData mesh;
        for (uint32_t tuft = 0; tuft < tuftCount; ++tuft)
        {
            // Braces evaluate their entries from left to right, which fixes the order of the
            // draws; the arguments of an ordinary function call would not promise that.
            const Vec3 base{random.Range(-0.5f, 0.5f) * areaSize, 0.0f, random.Range(-0.5f, 0.5f) * areaSize};
            // Half a turn covers all orientations, as a quad turned by pi lies in the same plane
            // again.
            const float angle = random.Range(0.0f, kPi);
            const float h = tuftHeight * random.Range(0.7f, 1.3f);
            const Vec4 tint{random.Range(0.75f, 1.0f), random.Range(0.85f, 1.0f), random.Range(0.6f, 0.9f), 1.0f};
            // Maps the tuft's place in the area to 0..1; its eight vertices share this one point.
            const Vec2 uv1{base.x / areaSize + 0.5f, base.z / areaSize + 0.5f};
            for (int quad = 0; quad < 2; ++quad)
            {
                const float a = angle + static_cast<float>(quad) * kPi * 0.5f;
                const Vec3 right{std::cos(a) * h * 0.5f, 0.0f, std::sin(a) * h * 0.5f};
                // Right x up is also the side towards which the triangles below wind: for right =
                // +x both give +z.
                const Vec3 n = Normalize(Cross(right, {0.0f, 1.0f, 0.0f}));
                const auto first = static_cast<uint32_t>(mesh.VertexCount());
                for (uint32_t corner = 0; corner < 4; ++corner)
                {
                    const float su = (corner & 1) ? 1.0f : 0.0f;
                    const float sv = (corner & 2) ? 1.0f : 0.0f;
                    // Right is h / 2 long, so the quad is h wide and h tall. The corners with sv =
                    // 1 stand on the ground at y = 0.
                    const Vec3 p = base + right * (su * 2.0f - 1.0f) + Vec3{0.0f, (1.0f - sv) * h, 0.0f};
                    mesh.AddVertex(p, n, {su, sv}, uv1, tint);
                }
                mesh.AddTriangle(first, first + 2, first + 1);
                mesh.AddTriangle(first + 1, first + 2, first + 3);
            }
        }
        GenerateTangents(mesh);
        return mesh;
    }
}
