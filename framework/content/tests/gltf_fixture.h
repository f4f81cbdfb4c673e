#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A small but complete glTF document for the loader tests: two meshes (one named, one not), 16-
// and 8-bit indices, float and normalised-byte attributes, two images and a sampler, two
// materials, a camera, three lights and a translation animation over a three-node hierarchy.
namespace vessra::test
{
    struct GLTFFixture
    {
        nlohmann::json       Document;
        std::vector<uint8_t> Bin;

        // Byte offsets of the views in Bin.
        static constexpr size_t kPositions   = 0;   // 3 x VEC3 float  (36)
        static constexpr size_t kNormals     = 36;  // 3 x VEC3 float  (36)
        static constexpr size_t kTexcoords   = 72;  // 3 x VEC2 ubyte  (6), padded to 80
        static constexpr size_t kIndices16   = 80;  // 3 x ushort      (6), padded to 88
        static constexpr size_t kIndices8    = 88;  // 3 x ubyte       (3), padded to 92
        static constexpr size_t kKeyTimes    = 92;  // 2 x float       (8)
        static constexpr size_t kKeyValues   = 100; // 2 x VEC3 float  (24)
        static constexpr size_t kBinSize     = 124;

        static constexpr float kPositionsData[9] = { -1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 5.0f, 0.0f, 1.0f, 0.0f };
        static constexpr uint8_t kTexcoordData[6] = { 0, 255, 255, 0, 51, 102 };

        static GLTFFixture Make()
        {
            GLTFFixture f;
            f.Bin.assign(kBinSize, 0);
            auto put = [&](size_t at, const void* data, size_t size) { std::memcpy(f.Bin.data() + at, data, size); };
            put(kPositions, kPositionsData, sizeof(kPositionsData));
            const float normals[9] = { 0, 0, 1, 0, 0, 1, 0, 0, 1 };
            put(kNormals, normals, sizeof(normals));
            put(kTexcoords, kTexcoordData, sizeof(kTexcoordData));
            const uint16_t indices16[3] = { 0, 1, 2 };
            put(kIndices16, indices16, sizeof(indices16));
            const uint8_t indices8[3] = { 2, 1, 0 };
            put(kIndices8, indices8, sizeof(indices8));
            const float times[2] = { 0.0f, 2.5f };
            put(kKeyTimes, times, sizeof(times));
            const float values[6] = { 0, 0, 0, 4, 0, 0 };
            put(kKeyValues, values, sizeof(values));

            f.Document = nlohmann::json::parse(R"({
  "asset": {"version": "2.0"},
  "extensionsUsed": ["KHR_lights_punctual"],
  "extensions": {"KHR_lights_punctual": {"lights": [
    {"name": "Sun", "type": "directional", "color": [0.5, 0.25, 1.0], "intensity": 3.0},
    {"name": "Spot", "type": "spot", "spot": {}},
    {"type": "point", "range": 7.0}
  ]}},
  "scene": 0,
  "scenes": [{"nodes": [0]}],
  "nodes": [
    {"name": "Root", "children": [1, 2], "translation": [1, 0, 0]},
    {"name": "Tri", "mesh": 0, "rotation": [0, 0, 0.7071068, 0.7071068], "scale": [2, 2, 2],
     "extensions": {"KHR_lights_punctual": {"light": 0}}},
    {"name": "Cam", "camera": 0, "mesh": 1, "children": [3]},
    {"name": "Lamp", "extensions": {"KHR_lights_punctual": {"light": 1}}}
  ],
  "cameras": [{"name": "MainCamera", "type": "perspective", "perspective": {"yfov": 1.2, "znear": 0.5, "zfar": 50, "aspectRatio": 1.0}}],
  "meshes": [
    {"name": "tri", "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}, "indices": 3, "material": 0}]},
    {"primitives": [{"attributes": {"POSITION": 0}, "indices": 4, "material": 1}]}
  ],
  "materials": [
    {"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0.0, "roughnessFactor": 0.5}},
    {"pbrMetallicRoughness": {"metallicRoughnessTexture": {"index": 1}}, "normalTexture": {"index": 2, "scale": 0.5},
     "alphaMode": "MASK", "alphaCutoff": 0.3, "doubleSided": true}
  ],
  "textures": [{"source": 0, "sampler": 0}, {"source": 0}, {"source": 1}],
  "images": [{"uri": "albedo.png"}, {"uri": "normal.png"}],
  "samplers": [{"magFilter": 9728, "wrapS": 33071, "wrapT": 33648}],
  "animations": [{"channels": [{"sampler": 0, "target": {"node": 2, "path": "translation"}}],
                  "samplers": [{"input": 5, "output": 6}]}],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [-1, -2, -3], "max": [1, 2, 5]},
    {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
    {"bufferView": 2, "componentType": 5121, "normalized": true, "count": 3, "type": "VEC2"},
    {"bufferView": 3, "componentType": 5123, "count": 3, "type": "SCALAR"},
    {"bufferView": 4, "componentType": 5121, "count": 3, "type": "SCALAR"},
    {"bufferView": 5, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [2.5]},
    {"bufferView": 6, "componentType": 5126, "count": 2, "type": "VEC3"}
  ],
  "bufferViews": [
    {"buffer": 0, "byteOffset": 0, "byteLength": 36},
    {"buffer": 0, "byteOffset": 36, "byteLength": 36},
    {"buffer": 0, "byteOffset": 72, "byteLength": 6},
    {"buffer": 0, "byteOffset": 80, "byteLength": 6},
    {"buffer": 0, "byteOffset": 88, "byteLength": 3},
    {"buffer": 0, "byteOffset": 92, "byteLength": 8},
    {"buffer": 0, "byteOffset": 100, "byteLength": 24}
  ],
  "buffers": [{"uri": "scene.bin", "byteLength": 124}]
})");
            return f;
        }

        // Writes <name>.gltf, scene.bin and the two images into folder; returns the .gltf path.
        std::wstring Write(const std::filesystem::path& folder, const std::string& name = "scene", bool images = true) const
        {
            std::ofstream(folder / (name + ".gltf")) << Document.dump(2);
            std::ofstream(folder / "scene.bin", std::ios::binary).write(reinterpret_cast<const char*>(Bin.data()), Bin.size());
            if (images)
            {
                WriteImage(folder / "albedo.png", 200);
                WriteImage(folder / "normal.png", 128);
            }
            return (folder / (name + ".gltf")).wstring();
        }

        static void WriteImage(const std::filesystem::path& path, uint8_t value);
    };

} // namespace vessra::test
