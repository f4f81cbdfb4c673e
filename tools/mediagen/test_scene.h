#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vessra::mediagen
{
    // Below the media folder.
    inline constexpr const char* kTestSceneFolder = "scenes/vessra_testscene";
    inline constexpr const char* kTestSceneFile = "vessra_testscene.gltf";
    inline constexpr const char* kUpscaleSceneFolder = "scenes/vessra_upscalescene";
    inline constexpr const char* kUpscaleSceneFile = "vessra_upscalescene.gltf";
    inline constexpr const char* kReflectionSlabFolder = "scenes/vessra_reflectionslab";
    inline constexpr const char* kReflectionSlabFile = "vessra_reflectionslab.gltf";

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

    // Writes the test scene again with what shows an upscaler's quality: a "ResolutionChart"
    // plane (zone plate, star, line pairs, fine checkers), a thin-wire fence, a crate sliding in
    // front of the pedestal, and a camera path on "MainCamera" (4 s still, then a slow pan and
    // dolly) in a 16 s "SceneMotion" loop. The test scene itself is unchanged.
    SceneStats WriteUpscaleScene(const std::filesystem::path& mediaRoot);

    // Writes a polished steel slab (roughness 0.05) that lies on the test scene's courtyard floor
    // around the pedestal, loaded beside the test scene where glossy reflections must show.
    SceneStats WriteReflectionSlab(const std::filesystem::path& mediaRoot);
}
