/*
 * Collects a glTF scene in memory and writes it as JSON plus binary buffer files. Typed data
 * passes from an Add method through AddRaw and AddBufferView, which append its bytes to a buffer,
 * and then AddAccessor, which describes them; the caller gets the accessor index to reference from
 * meshes or animations. A buffer must be created with AddBuffer before data goes into it. Buffer
 * lengths enter the JSON only when Document is built, so data can be added until Save.
 */
#include "gltf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        using json = nlohmann::ordered_json;

        // glTF requires accessor offsets to be multiples of the component size and vertex
        // elements to start on 4-byte boundaries.
        constexpr size_t kViewAlignment = 4;
        constexpr float kUShortMax = 65535.0f;
        constexpr float kUByteMax = 255.0f;

        // Written in this order, whatever order the scene builder filled them in.
        constexpr const char* kMemberOrder[] = {
            "asset", "extensionsUsed", "scene", "scenes", "nodes", "cameras", "meshes", "materials", "textures",
            "images", "samplers", "animations", "accessors", "bufferViews", "buffers", "extensions"};

        // Rounds to the nearest step instead of truncating, so 1.0 maps to 65535 and 0.5 to 32768.
        uint16_t ToUnorm16(float v) { return static_cast<uint16_t>(std::lround(Saturate(v) * kUShortMax)); }
        uint8_t ToUnorm8(float v) { return static_cast<uint8_t>(std::lround(Saturate(v) * kUByteMax)); }

        // Vertex streams are written straight from these arrays.
        static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16);
    }

    GltfWriter::GltfWriter()
    {
        m_document["asset"] = {{"version", "2.0"}, {"generator", "vessra_mediagen"}};
    }

    // The first use of a member creates it as null, which is turned into an array here. The
    // returned index is the position that other glTF objects store as their reference, so elements
    // must not be reordered or removed later.
    uint32_t GltfWriter::Add(const std::string& member, json value)
    {
        json& array = m_document[member];
        if (array.is_null())
            array = json::array();
        array.push_back(std::move(value));
        return static_cast<uint32_t>(array.size() - 1);
    }

    // Unlike Add, this never creates anything: an unknown member or an index out of range throws.
    // Do not keep the reference across an Add to the same member, because growing the array can
    // move its elements.
    json& GltfWriter::Element(const std::string& member, uint32_t index)
    {
        return m_document.at(member).at(index);
    }

    // The uri and the bytes live in parallel vectors and share one index, so both must grow
    // together.
    uint32_t GltfWriter::AddBuffer(const std::string& uri)
    {
        m_bufferUris.push_back(uri);
        m_buffers.emplace_back();
        return static_cast<uint32_t>(m_buffers.size() - 1);
    }

    uint32_t GltfWriter::AddBufferView(uint32_t buffer, std::span<const std::byte> bytes, BufferTarget target)
    {
        std::vector<std::byte>& data = m_buffers.at(buffer);
        // Rounds the current end up to a multiple of 4, filling with zero bytes: 6 becomes (6 + 3)
        // / 4 * 4 = 8. This must precede taking the offset. The padding belongs to no view, and
        // byteLength counts only the real data.
        data.resize((data.size() + kViewAlignment - 1) / kViewAlignment * kViewAlignment);
        const size_t offset = data.size();
        data.insert(data.end(), bytes.begin(), bytes.end());
        json view = {{"buffer", buffer}, {"byteOffset", offset}, {"byteLength", bytes.size()}};
        // glTF has no target value 0, so for None the property is left out altogether.
        if (target != BufferTarget::None)
            view["target"] = static_cast<uint32_t>(target);
        return Add("bufferViews", std::move(view));
    }

    // count is in elements, not components or bytes. No byteOffset is written, because each
    // accessor starts at the beginning of its own view and glTF defaults the offset to 0.
    uint32_t GltfWriter::AddAccessor(uint32_t view, ComponentType type, size_t count, const char* accessorType,
                                     bool normalized, json min, json max)
    {
        json accessor = {{"bufferView", view}, {"componentType", static_cast<uint32_t>(type)}};
        if (normalized)
            accessor["normalized"] = true;
        accessor["count"] = count;
        accessor["type"] = accessorType;
        // Only min is tested, so a caller passing min has to pass max as well.
        if (!min.is_null())
        {
            accessor["min"] = std::move(min);
            accessor["max"] = std::move(max);
        }
        return Add("accessors", std::move(accessor));
    }

    // Copies the array's memory as it stands, so T must have no padding and its layout must match
    // the component type given to AddAccessor. The static_assert above checks this for the vector
    // types.
    template <typename T>
    uint32_t GltfWriter::AddRaw(uint32_t buffer, std::span<const T> data, BufferTarget target)
    {
        return AddBufferView(buffer, std::as_bytes(data), target);
    }

    // Bounds are optional because glTF demands them for vertex positions but not for normals.
    // Empty data gets none, since there is no first element to start from.
    uint32_t GltfWriter::AddVec3(uint32_t buffer, std::span<const Vec3> data, bool withBounds)
    {
        const uint32_t view = AddRaw(buffer, data, BufferTarget::ArrayBuffer);
        if (!withBounds || data.empty())
            return AddAccessor(view, ComponentType::Float, data.size(), "VEC3", false);
        // The bounds are taken per component, so they need not be an actual vertex: (1, 5, 0) and
        // (3, 2, 0) give min (1, 2, 0) and max (3, 5, 0).
        Vec3 lo = data.front();
        Vec3 hi = data.front();
        for (const Vec3& v : data)
        {
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        }
        return AddAccessor(view, ComponentType::Float, data.size(), "VEC3", false, json::array({lo.x, lo.y, lo.z}),
                           json::array({hi.x, hi.y, hi.z}));
    }

    uint32_t GltfWriter::AddVec2(uint32_t buffer, std::span<const Vec2> data)
    {
        return AddAccessor(AddRaw(buffer, data, BufferTarget::ArrayBuffer), ComponentType::Float, data.size(), "VEC2", false);
    }

    uint32_t GltfWriter::AddVec4(uint32_t buffer, std::span<const Vec4> data)
    {
        return AddAccessor(AddRaw(buffer, data, BufferTarget::ArrayBuffer), ComponentType::Float, data.size(), "VEC4", false);
    }

    // Two shorts make 4 bytes per element, so tightly packed elements still start on 4-byte
    // boundaries. The normalized flag tells the reader to divide by 65535.
    uint32_t GltfWriter::AddVec2UShortNormalized(uint32_t buffer, std::span<const Vec2> data)
    {
        std::vector<uint16_t> packed;
        packed.reserve(data.size() * 2);
        for (const Vec2& v : data)
            packed.insert(packed.end(), {ToUnorm16(v.x), ToUnorm16(v.y)});
        const uint32_t view = AddRaw(buffer, std::span<const uint16_t>(packed), BufferTarget::ArrayBuffer);
        return AddAccessor(view, ComponentType::UnsignedShort, data.size(), "VEC2", true);
    }

    // Four bytes per element, half the size of the short version's components, while keeping the
    // 4-byte element start.
    uint32_t GltfWriter::AddVec4UByteNormalized(uint32_t buffer, std::span<const Vec4> data)
    {
        std::vector<uint8_t> packed;
        packed.reserve(data.size() * 4);
        for (const Vec4& v : data)
            packed.insert(packed.end(), {ToUnorm8(v.x), ToUnorm8(v.y), ToUnorm8(v.z), ToUnorm8(v.w)});
        const uint32_t view = AddRaw(buffer, std::span<const uint8_t>(packed), BufferTarget::ArrayBuffer);
        return AddAccessor(view, ComponentType::UnsignedByte, data.size(), "VEC4", true);
    }

    uint32_t GltfWriter::AddIndices(uint32_t buffer, std::span<const uint32_t> indices, ComponentType type)
    {
        if (type == ComponentType::UnsignedInt)
        {
            const uint32_t view = AddRaw(buffer, indices, BufferTarget::ElementArrayBuffer);
            return AddAccessor(view, type, indices.size(), "SCALAR", false);
        }
        // Bytes and floats are refused before anything is stored.
        if (type != ComponentType::UnsignedShort)
            throw std::invalid_argument("glTF writer: indices must be 16- or 32-bit");
        std::vector<uint16_t> narrow;
        narrow.reserve(indices.size());
        for (uint32_t index : indices)
        {
            // 65535 passes and 65536 throws. The narrowed copy is completed before AddRaw runs, so
            // a failing index leaves the buffer and document unchanged.
            if (index > std::numeric_limits<uint16_t>::max())
                throw std::invalid_argument("glTF writer: index " + std::to_string(index) + " does not fit 16 bits");
            narrow.push_back(static_cast<uint16_t>(index));
        }
        const uint32_t view = AddRaw(buffer, std::span<const uint16_t>(narrow), BufferTarget::ElementArrayBuffer);
        return AddAccessor(view, type, indices.size(), "SCALAR", false);
    }

    uint32_t GltfWriter::AddKeyTimes(uint32_t buffer, std::span<const float> times)
    {
        // The iterators from minmax_element are dereferenced below, which an empty range would not
        // allow.
        if (times.empty())
            throw std::invalid_argument("glTF writer: an animation sampler needs at least one key");
        const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
        const uint32_t view = AddRaw(buffer, times, BufferTarget::None);
        // glTF wants min and max as arrays even for scalars, hence the one-element arrays. A
        // single key gives equal bounds.
        return AddAccessor(view, ComponentType::Float, times.size(), "SCALAR", false, json::array({*lo}), json::array({*hi}));
    }

    // Differs from AddVec3 in leaving the view without a target, which glTF reserves for vertex
    // and index data.
    uint32_t GltfWriter::AddAnimationVec3(uint32_t buffer, std::span<const Vec3> data)
    {
        return AddAccessor(AddRaw(buffer, data, BufferTarget::None), ComponentType::Float, data.size(), "VEC3", false);
    }

    uint32_t GltfWriter::AddAnimationVec4(uint32_t buffer, std::span<const Vec4> data)
    {
        return AddAccessor(AddRaw(buffer, data, BufferTarget::None), ComponentType::Float, data.size(), "VEC4", false);
    }

    // Works on a copy, so it can be called repeatedly and between additions without changing the
    // writer's state.
    json GltfWriter::Document() const
    {
        json doc = m_document;
        json buffers = json::array();
        for (size_t i = 0; i < m_buffers.size(); ++i)
            buffers.push_back({{"uri", m_bufferUris[i]}, {"byteLength", m_buffers[i].size()}});
        // glTF does not allow empty arrays, so a document without buffers omits the member.
        if (!buffers.empty())
            doc["buffers"] = std::move(buffers);

        json ordered = json::object();
        for (const char* member : kMemberOrder)
            if (doc.contains(member))
                ordered[member] = doc[member];
        // Members outside kMemberOrder are appended after the known ones in the order they were
        // first added, so nothing is lost.
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (!ordered.contains(it.key()))
                ordered[it.key()] = it.value();
        return ordered;
    }

    // Buffers are written first and the JSON last, so the JSON is not written when a buffer fails.
    // Files already written stay on disk after an exception. Only folder itself is created; a uri
    // with a subfolder needs that subfolder to exist.
    std::vector<std::filesystem::path> GltfWriter::Save(const std::filesystem::path& folder, const std::string& fileName)
    {
        std::filesystem::create_directories(folder);
        std::vector<std::filesystem::path> written;
        for (size_t i = 0; i < m_buffers.size(); ++i)
        {
            const std::filesystem::path path = folder / m_bufferUris[i];
            // Binary mode stops Windows from expanding newline bytes, which would shift the
            // offsets recorded in the views.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(m_buffers[i].data()), static_cast<std::streamsize>(m_buffers[i].size()));
            // A failed open also leaves the stream in a failed state, so this one check covers it
            // too.
            if (!file)
                throw std::runtime_error(path.string() + ": write failed");
            written.push_back(path);
        }
        const std::filesystem::path path = folder / fileName;
        std::ofstream file(path, std::ios::trunc);
        file << Document().dump(1, '\t') << '\n';
        if (!file)
            throw std::runtime_error(path.string() + ": write failed");
        written.push_back(path);
        return written;
    }
}
