#pragma once

#include "mesh_data.h"
#include "seeded_random.h"

#include <cstdint>
#include <functional>

namespace vessra::mediagen
{
    // Shape builders for the test scene. Every builder fills all vertex streams of MeshData
    // (tangents included), winds triangles counter-clockwise seen from outside (glTF's front
    // face), and keeps Uv1 inside 0..1.

    // Terrain on the XZ plane centred at the origin; height(x, z) gives y.
    MeshData MakeTerrain(float width, float depth, uint32_t segmentsX, uint32_t segmentsZ, float uvTiling,
                         const std::function<float(float, float)>& height);

    MeshData MakeUvSphere(float radius, uint32_t segments, uint32_t rings, Vec4 bottomColor, Vec4 topColor);

    MeshData MakeBox(Vec3 size, float uvPerMetre);

    // Open tube plus two capped ends, standing on y = 0.
    MeshData MakeCylinder(float radius, float height, uint32_t segments, uint32_t rings);

    // (p, q) torus knot around the Y axis.
    MeshData MakeTorusKnot(uint32_t p, uint32_t q, float radius, float tubeRadius, uint32_t tubularSegments,
                           uint32_t radialSegments);

    // Tufts of two crossed upright quads scattered over a square, for alpha-tested foliage.
    MeshData MakeFoliage(uint32_t tuftCount, float areaSize, float tuftHeight, SeededRandom& random);
}
