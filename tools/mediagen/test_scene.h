#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // Below the media folder.
    inline constexpr const char* kTestSceneFolder = "scenes/vessra_testscene";
    inline constexpr const char* kTestSceneFile = "vessra_testscene.gltf";

    struct SceneStats
    {
        size_t DrawnTriangles = 0;   // summed over every node that shows a mesh
        size_t StoredTriangles = 0;  // in the buffers, shared geometry counted once
        std::vector<std::filesystem::path> Files;
    };

    // Writes the benchmark and loader test scene: a muddy courtyard with metallic-roughness and
    // specular-glossiness materials using every texture class, alpha-tested foliage, a blended
    // glass panel, a 32-bit-indexed torus knot, a camera, a directional, a spot and a point light,
    // and looping translation, rotation and scale animations. Throws std::runtime_error on failure.
    SceneStats WriteTestScene(const std::filesystem::path& mediaRoot);
}
