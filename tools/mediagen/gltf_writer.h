#pragma once

#include "vector_math.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vessra::mediagen
{
    enum class ComponentType : uint32_t
    {
        UnsignedByte = 5121,
        UnsignedShort = 5123,
        UnsignedInt = 5125,
        Float = 5126,
    };

    enum class BufferTarget : uint32_t
    {
        None = 0,               // animation data
        ArrayBuffer = 34962,    // vertex attributes
        ElementArrayBuffer = 34963,
    };

    // Builds a glTF 2.0 document with external ".bin" buffers. Every accessor gets its own
    // tightly packed buffer view (no byteStride), aligned to 4 bytes inside its buffer, so the
    // data is non-interleaved as the loader expects.
    class GltfWriter
    {
    public:
        GltfWriter();

        // Top-level array member (e.g. "nodes"); appends value and returns its index.
        uint32_t Add(const std::string& member, nlohmann::ordered_json value);
        nlohmann::ordered_json& Element(const std::string& member, uint32_t index);
        // Any other top-level member ("scene", "extensionsUsed", "extensions").
        nlohmann::ordered_json& Member(const std::string& member) { return m_document[member]; }

        // A new buffer stored in the file named uri (relative to the .gltf file).
        uint32_t AddBuffer(const std::string& uri);
        size_t BufferSize(uint32_t buffer) const { return m_buffers.at(buffer).size(); }

        uint32_t AddBufferView(uint32_t buffer, std::span<const std::byte> bytes, BufferTarget target);

        uint32_t AddVec3(uint32_t buffer, std::span<const Vec3> data, bool withBounds);
        uint32_t AddVec2(uint32_t buffer, std::span<const Vec2> data);
        uint32_t AddVec4(uint32_t buffer, std::span<const Vec4> data);
        // 0..1 data as normalised unsigned shorts / bytes (the loader converts both to float).
        uint32_t AddVec2UShortNormalized(uint32_t buffer, std::span<const Vec2> data);
        uint32_t AddVec4UByteNormalized(uint32_t buffer, std::span<const Vec4> data);
        // Indices as 16- or 32-bit; throws std::invalid_argument when an index does not fit.
        uint32_t AddIndices(uint32_t buffer, std::span<const uint32_t> indices, ComponentType type);
        // Animation data (no buffer-view target). Key times always get min and max.
        uint32_t AddKeyTimes(uint32_t buffer, std::span<const float> times);
        uint32_t AddAnimationVec3(uint32_t buffer, std::span<const Vec3> data);
        uint32_t AddAnimationVec4(uint32_t buffer, std::span<const Vec4> data);

        // Writes folder/fileName (JSON) and every buffer file; returns the paths written.
        std::vector<std::filesystem::path> Save(const std::filesystem::path& folder, const std::string& fileName);

        // The document as it will be written (buffers with their final byteLength).
        nlohmann::ordered_json Document() const;

    private:
        uint32_t AddAccessor(uint32_t view, ComponentType type, size_t count, const char* accessorType, bool normalized,
                             nlohmann::ordered_json min = nullptr, nlohmann::ordered_json max = nullptr);
        template <typename T>
        uint32_t AddRaw(uint32_t buffer, std::span<const T> data, BufferTarget target);

        nlohmann::ordered_json m_document;
        std::vector<std::string> m_bufferUris;
        std::vector<std::vector<std::byte>> m_buffers;
    };
}
