/*
 * Parses glTF JSON into a GLTFDocument, checking types, number ranges and many cross-references on
 * the way. ReadGLTFDocument parses the text and hands the tree to a Reader, whose section methods
 * run in a fixed order so that an index can be compared with a list that is already filled. Small
 * member readers do the type checks. They share one convention: false means that m_error holds the
 * first problem, and that stops the whole read. A refused document is reset, so the caller never
 * sees half of one.
 */
#include "gltf_document.h"

#include "core/string_utils.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string_view>

namespace vessra
{
    namespace
    {
        using json = nlohmann::json;

        // The position of a name is its slot in GLTFPrimitive::Attributes, which ReadMeshes fills
        // by walking both together. Reordering the names moves accessors to other slots without
        // any compile error.
        constexpr std::array<std::string_view, kGLTFAttributeCount> kAttributeNames = {
            "POSITION", "NORMAL", "TANGENT", "TEXCOORD_0", "TEXCOORD_1", "COLOR_0",
            "COLOR_1",  "WEIGHTS_0", "WEIGHTS_1", "JOINTS_0", "JOINTS_1",
        };

        // Maps an accessor's type string to the number of components in one element. Vector is
        // false for the matrix types, which is how a four-component MAT2 stays distinct from a
        // VEC4.
        struct AccessorTypeEntry
        {
            std::string_view Name;
            uint32_t         Components;
            bool             Vector;
        };
        constexpr std::array<AccessorTypeEntry, 7> kAccessorTypes = { {
            { "SCALAR", 1, true }, { "VEC2", 2, true }, { "VEC3", 3, true }, { "VEC4", 4, true },
            { "MAT2", 4, false }, { "MAT3", 9, false }, { "MAT4", 16, false },
        } };

        // Used both to recognise the extension in the list of used ones and as the key under which
        // its data is found, in the root and in each node.
        constexpr const char* kLightsExtension = "KHR_lights_punctual";
        constexpr const char* kSpecGlossExtension = "KHR_materials_pbrSpecularGlossiness";

        // Builds the location shown in messages: Index("nodes", 4) gives nodes[4]. Nested
        // locations are joined with dots, as in meshes[0].primitives[2].
        std::string Index(const char* array, size_t i)
        {
            return std::string(array) + "[" + std::to_string(i) + "]";
        }

        // Reads one document; the first problem ends it.
        class Reader
        {
        public:
            // Keeps references to both arguments, so they must outlive the reader. The document is
            // filled in place while reading, which means that a failed read leaves partial content
            // for the caller to clear.
            Reader(const std::wstring& fileName, GLTFDocument& document)
                : m_fileName(fileName)
                , m_doc(document)
            {
            }

            bool Read(const json& root);
            const std::string& Error() const { return m_error; }

        private:
            // Returns false in every case, so a check can record its message and leave in one
            // statement. Only the first message is kept, since it names the cause nearest to the
            // problem. Fail("buffers[2]", "is not an object") is stored as buffers[2]: is not an
            // object.
            bool Fail(const std::string& where, const std::string& what)
            {
                if (m_error.empty())
                    m_error = where + ": " + what;
                return false;
            }

            // Member readers: absent optional members leave out unchanged and succeed.
            bool Object(const json& parent, const char* key, const std::string& where, const json*& out, bool required);
            bool Array(const json& parent, const char* key, const std::string& where, const json*& out, bool required);
            // The default limit is the largest 32-bit value, which is what makes the later casts
            // of indices and counts to uint32_t lossless. Byte sizes pass a larger limit
            // explicitly.
            bool UInt(const json& parent, const char* key, const std::string& where, uint64_t& out, bool required,
                      uint64_t limit = std::numeric_limits<uint32_t>::max());
            bool Float(const json& parent, const char* key, const std::string& where, std::optional<float>& out);
            bool String(const json& parent, const char* key, const std::string& where, std::optional<std::string>& out,
                        bool required);
            template <size_t N>
            bool Floats(const json& parent, const char* key, const std::string& where, std::optional<std::array<float, N>>& out,
                        size_t minCount = N);
            // The present flag tells a missing list from an empty one, a difference that the
            // output vector alone cannot show.
            bool IndexList(const json& parent, const char* key, const std::string& where, size_t limit,
                           const char* target, std::vector<uint32_t>& out, bool& present);
            bool Reference(const json& parent, const char* key, const std::string& where, int64_t& out);
            bool TextureRef(const json& parent, const char* key, const std::string& where, const char* scaleKey,
                            std::optional<GLTFTextureRef>& out);

            bool ReadBuffers(const json& root);
            bool ReadBufferViews(const json& root);
            bool ReadAccessors(const json& root);
            bool ReadImages(const json& root);
            bool ReadSamplers(const json& root);
            bool ReadTextures(const json& root);
            bool ReadMaterials(const json& root);
            bool ReadMeshes(const json& root);
            bool ReadNodes(const json& root);
            bool ReadScenes(const json& root);
            bool ReadCameras(const json& root);
            bool ReadLights(const json& root);
            bool ReadAnimations(const json& root);
            bool CheckHierarchy();

            const std::wstring& m_fileName;
            GLTFDocument&       m_doc;
            // Doubles as the failure flag: several methods decide between an absent optional
            // member and a broken one by asking whether this is still empty. It must therefore
            // never be set without failing the read.
            std::string         m_error;
        };

        // Hands back a pointer into the parsed tree, valid only as long as the root value lives.
        // An absent optional member succeeds with a null pointer, so callers must test the pointer
        // as well as the result.
        bool Reader::Object(const json& parent, const char* key, const std::string& where, const json*& out, bool required)
        {
            out = nullptr;
            const auto it = parent.find(key);
            if (it == parent.end())
                return !required || Fail(where, std::string("required member \"") + key + "\" is missing");
            // A member that is present with the value null is not treated as absent: it has the
            // wrong type and is refused. The other member readers behave the same way.
            if (!it->is_object())
                return Fail(where, std::string("\"") + key + "\" is not an object");
            out = &*it;
            return true;
        }

        // Works as Object does, with the same null pointer for an absent optional array. An empty
        // array gives a valid pointer, which lets the sections record that the list was there.
        bool Reader::Array(const json& parent, const char* key, const std::string& where, const json*& out, bool required)
        {
            out = nullptr;
            const auto it = parent.find(key);
            if (it == parent.end())
                return !required || Fail(where, std::string("required member \"") + key + "\" is missing");
            if (!it->is_array())
                return Fail(where, std::string("\"") + key + "\" is not an array");
            out = &*it;
            return true;
        }

        // On success with the member absent, out keeps the value it came with, so the caller's
        // initial value acts as the default. After a failure out may hold the refused number and
        // must not be used.
        bool Reader::UInt(const json& parent, const char* key, const std::string& where, uint64_t& out, bool required,
                          uint64_t limit)
        {
            const auto it = parent.find(key);
            if (it == parent.end())
                return !required || Fail(where, std::string("required member \"") + key + "\" is missing");
            // The parser stores non-negative integers as unsigned; the signed branch covers a
            // value held as a signed integer. A number written with a fraction or exponent, such
            // as 3.0, is stored as floating point and refused, even when it is whole.
            if (it->is_number_unsigned())
                out = it->get<uint64_t>();
            else if (it->is_number_integer() && it->get<int64_t>() >= 0)
                out = static_cast<uint64_t>(it->get<int64_t>());
            else
                return Fail(where, std::string("\"") + key + "\" is not a non-negative integer");
            // Tested on the 64-bit value, before any caller narrows it. A later check could miss
            // 4294967296, which becomes 0 as a 32-bit number.
            if (out > limit)
                return Fail(where, std::string("\"") + key + "\" is " + std::to_string(out) + ", above the limit of " +
                                       std::to_string(limit));
            return true;
        }

        // Leaves the optional empty when the member is absent, so the consumer can still tell a
        // missing value from one that was written out.
        bool Reader::Float(const json& parent, const char* key, const std::string& where, std::optional<float>& out)
        {
            const auto it = parent.find(key);
            if (it == parent.end())
                return true;
            if (!it->is_number())
                return Fail(where, std::string("\"") + key + "\" is not a number");
            const double value = it->get<double>();
            // The range is tested in double precision because converting a value outside the float
            // range is undefined. 1e39 is a valid JSON number and a finite double, yet lies above
            // the float maximum of about 3.4e38.
            if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
                return Fail(where, std::string("\"") + key + "\" is not a finite single-precision number");
            out = static_cast<float>(value);
            return true;
        }

        // After a successful call with required set, the optional holds a value, so such callers
        // dereference it without another test.
        bool Reader::String(const json& parent, const char* key, const std::string& where, std::optional<std::string>& out,
                            bool required)
        {
            const auto it = parent.find(key);
            if (it == parent.end())
                return !required || Fail(where, std::string("required member \"") + key + "\" is missing");
            if (!it->is_string())
                return Fail(where, std::string("\"") + key + "\" is not a string");
            out = it->get<std::string>();
            return true;
        }

        // Reads up to N numbers and needs at least minCount of them. Numbers past the Nth are
        // ignored without a type check. The values are gathered in a local array first, so a bad
        // element leaves out untouched.
        template <size_t N>
        bool Reader::Floats(const json& parent, const char* key, const std::string& where, std::optional<std::array<float, N>>& out,
                            size_t minCount)
        {
            const auto it = parent.find(key);
            if (it == parent.end())
                return true;
            if (!it->is_array() || it->size() < minCount)
                return Fail(where, std::string("\"") + key + "\" is not an array of at least " + std::to_string(minCount) + " numbers");
            // Zeroed because minCount may be below N: with N = 4 and minCount = 3, a three-number
            // array leaves the fourth component at 0.
            std::array<float, N> values = {};
            for (size_t i = 0; i < N && i < it->size(); ++i)
            {
                const json& element = (*it)[i];
                if (!element.is_number())
                    return Fail(where, std::string("\"") + key + "\" element " + std::to_string(i) + " is not a number");
                const double value = element.get<double>();
                if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
                    return Fail(where, std::string("\"") + key + "\" element " + std::to_string(i) + " is not finite");
                values[i] = static_cast<float>(value);
            }
            out = values;
            return true;
        }

        // Appends to out and does not clear it, so callers pass an empty vector. Every stored
        // index is below limit, which later code relies on when it indexes without checking.
        bool Reader::IndexList(const json& parent, const char* key, const std::string& where, size_t limit, const char* target,
                               std::vector<uint32_t>& out, bool& present)
        {
            const json* list = nullptr;
            if (!Array(parent, key, where, list, false))
                return false;
            present = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const json& element = (*list)[i];
                // The sign test also catches values above the signed 64-bit maximum, because they
                // turn negative when read as int64_t. Past this point the unsigned read is exact.
                if (!element.is_number_integer() || element.get<int64_t>() < 0)
                    return Fail(where, std::string("\"") + key + "\" element " + std::to_string(i) + " is not a non-negative integer");
                const auto value = element.get<uint64_t>();
                // Compared before the cast to 32 bits, so a large index cannot wrap into the valid
                // range. With a limit of 0 any element is refused.
                if (value >= limit)
                    return Fail(where, std::string(target) + " " + std::to_string(value) + " out of range (the document has " +
                                           std::to_string(limit) + ")");
                out.push_back(static_cast<uint32_t>(value));
            }
            return true;
        }

        // An optional index whose range is checked where it is used.
        bool Reader::Reference(const json& parent, const char* key, const std::string& where, int64_t& out)
        {
            uint64_t value = 0;
            if (parent.find(key) == parent.end())
                return true;
            // Passed as required because presence has just been established. The default limit
            // keeps the value within 32 bits, so it also fits the signed result.
            if (!UInt(parent, key, where, value, true))
                return false;
            out = static_cast<int64_t>(value);
            return true;
        }

        // Reads a texture reference and checks its index at once, so ReadTextures must have run.
        // scaleKey names the one extra factor that some references carry, or is null when there is
        // none.
        bool Reader::TextureRef(const json& parent, const char* key, const std::string& where, const char* scaleKey,
                                std::optional<GLTFTextureRef>& out)
        {
            const json* ref = nullptr;
            // One test covers two outcomes: an absent reference succeeds and leaves out empty,
            // while a wrong type has already set m_error and fails. This works because nothing is
            // read after the first error.
            if (!Object(parent, key, where, ref, false) || ref == nullptr)
                return ref == nullptr && m_error.empty();
            const std::string here = where + "." + key;
            uint64_t          index = 0, texCoord = 0;
            if (!UInt(*ref, "index", here, index, true) || !UInt(*ref, "texCoord", here, texCoord, false))
                return false;
            if (index >= m_doc.Textures.size())
                return Fail(here, "texture " + std::to_string(index) + " out of range (the document has " +
                                      std::to_string(m_doc.Textures.size()) + ")");
            // Filled locally and stored only once complete, so a bad scale value never leaves a
            // half-read reference in the material.
            GLTFTextureRef result;
            result.Index    = static_cast<uint32_t>(index);
            result.TexCoord = static_cast<uint32_t>(texCoord);
            if (scaleKey != nullptr && !Float(*ref, scaleKey, here, result.Scale))
                return false;
            out = result;
            return true;
        }

        // Records names and declared lengths only; no buffer file is opened here. The declared
        // length is what ReadBufferViews measures its views against.
        bool Reader::ReadBuffers(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "buffers", "document", list, false))
                return false;
            // Remembers whether the list existed at all, since an absent list and an empty one
            // both leave the vector empty.
            m_doc.HasBuffers = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("buffers", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                std::optional<std::string> uri;
                GLTFBuffer                 buffer;
                // Lengths may go up to the signed 64-bit maximum instead of the 32-bit default.
                // The limit also keeps the sum of an offset and a length, as formed for buffer
                // views, within uint64_t.
                if (!String(item, "uri", where, uri, true) ||
                    !UInt(item, "byteLength", where, buffer.ByteLength, true, std::numeric_limits<int64_t>::max()))
                    return false;
                // The uri was read as required, so it holds a value here. A buffer without one is
                // refused above.
                if (!IsRelativeFileUri(*uri))
                    return Fail(where, "uri \"" + *uri + "\" is not a relative file path (absolute paths and URI schemes are refused)");
                buffer.Uri = *uri;
                m_doc.Buffers.push_back(std::move(buffer));
            }
            return true;
        }

        // Needs the buffers to be read first. There is no flag for a missing list: it is simply
        // treated as no views, and any accessor that names one is then out of range.
        bool Reader::ReadBufferViews(const json& root)
        {
            const json* list = nullptr;
            // Stops both on an error and on an absent list; the return value separates the two by
            // the error text.
            if (!Array(root, "bufferViews", "document", list, false) || list == nullptr)
                return m_error.empty();
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("bufferViews", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFBufferView view;
                uint64_t       buffer = 0;
                constexpr uint64_t kMaxLength = std::numeric_limits<int64_t>::max();
                if (!UInt(item, "buffer", where, buffer, true) || !UInt(item, "byteLength", where, view.ByteLength, true, kMaxLength) ||
                    !UInt(item, "byteOffset", where, view.ByteOffset, false, kMaxLength) ||
                    !UInt(item, "byteStride", where, view.ByteStride, false, 255))
                    return false;
                if (buffer >= m_doc.Buffers.size())
                    return Fail(where, "buffer " + std::to_string(buffer) + " out of range (the document has " +
                                           std::to_string(m_doc.Buffers.size()) + ")");
                view.Buffer = static_cast<uint32_t>(buffer);
                // Neither term exceeds 2^63 - 1, so the sum cannot wrap in 64 bits. A view may end
                // exactly at the buffer's end: offset 16 and length 48 fit a buffer of 64 bytes.
                if (view.ByteOffset + view.ByteLength > m_doc.Buffers[buffer].ByteLength)
                    return Fail(where, "bytes " + std::to_string(view.ByteOffset) + " + " + std::to_string(view.ByteLength) +
                                           " lie outside buffer " + std::to_string(buffer) + " (" +
                                           std::to_string(m_doc.Buffers[buffer].ByteLength) + " bytes)");
                m_doc.BufferViews.push_back(view);
            }
            return true;
        }

        // Resolves each accessor down to the bytes it covers and proves that they lie inside its
        // view. Since views were checked against their buffers, an accepted accessor also lies
        // within the declared buffer length. The views must be read before this.
        bool Reader::ReadAccessors(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "accessors", "document", list, false) || list == nullptr)
                return m_error.empty();
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("accessors", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFAccessor               accessor;
                uint64_t                   componentType = 0, count = 0;
                std::optional<std::string> type;
                if (!UInt(item, "componentType", where, componentType, true) || !UInt(item, "count", where, count, true) ||
                    !String(item, "type", where, type, true) ||
                    !UInt(item, "byteOffset", where, accessor.ByteOffset, false, std::numeric_limits<int64_t>::max()) ||
                    !Reference(item, "bufferView", where, accessor.BufferView))
                    return false;
                // A size of 0 marks an unknown component type. Without this test the element size
                // would be 0, and any count would seem to fit the view.
                if (GetComponentTypeSize(static_cast<uint32_t>(componentType)) == 0)
                    return Fail(where, "Invalid GLtf componentType for accessor (" + std::to_string(componentType) + ")");
                const AccessorTypeEntry* typeEntry = nullptr;
                // Does not stop at the first hit, which is harmless because the names in the table
                // are unique. An unknown name leaves the pointer null.
                for (const AccessorTypeEntry& entry : kAccessorTypes)
                    if (entry.Name == *type)
                        typeEntry = &entry;
                if (typeEntry == nullptr)
                    return Fail(where, "type \"" + *type + "\" is not a glTF accessor type");
                accessor.ComponentType  = static_cast<uint32_t>(componentType);
                accessor.Count          = static_cast<uint32_t>(count);
                accessor.ComponentCount = typeEntry->Components;
                accessor.IsVector       = typeEntry->Vector;

                // Sparse and view-less accessors (all zeros) are not read.
                if (accessor.BufferView == kGLTFNone)
                    return Fail(where, "has no bufferView (view-less and sparse accessors are not supported)");
                if (static_cast<uint64_t>(accessor.BufferView) >= m_doc.BufferViews.size())
                    return Fail(where, "bufferView " + std::to_string(accessor.BufferView) + " out of range (the document has " +
                                           std::to_string(m_doc.BufferViews.size()) + ")");
                const GLTFBufferView& view    = m_doc.BufferViews[static_cast<size_t>(accessor.BufferView)];
                const uint64_t        element = accessor.ElementSize();
                // A stride of 0 means that elements follow one another directly, so the element
                // size takes its place.
                const uint64_t        stride  = view.ByteStride != 0 ? view.ByteStride : element;
                // The last element needs only its own bytes, not a full stride. Three 12-byte
                // elements with stride 16 span 2 * 16 + 12 = 44 bytes, not 48. The count of 0 is
                // split off because count - 1 would wrap. With a 32-bit count and a stride below
                // 256 the product fits easily.
                const uint64_t        span    = count == 0 ? 0 : (count - 1) * stride + element;
                // Comparing the offset first makes the subtraction valid, and subtracting avoids a
                // sum that could grow with the file's values. For a 64-byte view and offset 20, a
                // span of up to 44 passes.
                if (accessor.ByteOffset > view.ByteLength || span > view.ByteLength - accessor.ByteOffset)
                    return Fail(where, std::to_string(count) + " elements from byte " + std::to_string(accessor.ByteOffset) +
                                           " lie outside bufferView " + std::to_string(accessor.BufferView) + " (" +
                                           std::to_string(view.ByteLength) + " bytes)");

                // Both bounds are optional and share this loop. The second letter of the key, i or
                // a, selects which pair of fields receives the result.
                for (const char* key : { "min", "max" })
                {
                    const auto it = item.find(key);
                    if (it == item.end())
                        continue;
                    if (!it->is_array())
                        return Fail(where, std::string("\"") + key + "\" is not an array");
                    auto&    values = key[1] == 'i' ? accessor.Min : accessor.Max;
                    uint32_t kept   = 0;
                    // Stops at the capacity of the target array, so extra elements are ignored
                    // without being checked. An empty list is accepted and leaves the count at 0.
                    for (size_t c = 0; c < it->size() && c < values.size(); ++c)
                    {
                        const json& element = (*it)[c];
                        if (!element.is_number() || !std::isfinite(element.get<double>()) ||
                            std::fabs(element.get<double>()) > std::numeric_limits<float>::max())
                            return Fail(where, std::string("\"") + key + "\" element " + std::to_string(c) +
                                                   " is not a finite single-precision number");
                        values[c] = static_cast<float>(element.get<double>());
                        // Records how many leading components were given, so a reader of the
                        // bounds can tell a stored zero from one that was never set.
                        kept      = static_cast<uint32_t>(c + 1);
                    }
                    (key[1] == 'i' ? accessor.MinCount : accessor.MaxCount) = kept;
                }
                m_doc.Accessors.push_back(accessor);
            }
            return true;
        }

        // Keeps only the relative path of each image, in file order, because textures refer to
        // images by position. An image without a uri, such as one stored in a buffer view, is
        // refused.
        bool Reader::ReadImages(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "images", "document", list, false))
                return false;
            m_doc.HasImages = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("images", i);
                if (!(*list)[i].is_object())
                    return Fail(where, "is not an object");
                std::optional<std::string> uri;
                if (!String((*list)[i], "uri", where, uri, true))
                    return false;
                if (!IsRelativeFileUri(*uri))
                    return Fail(where, "uri \"" + *uri + "\" is not a relative file path (absolute paths and URI schemes are refused)");
                m_doc.Images.push_back(*uri);
            }
            return true;
        }

        // The four values are taken as plain numbers and are not compared with a list of known
        // modes. Position in the list matters, as textures refer to samplers by index.
        bool Reader::ReadSamplers(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "samplers", "document", list, false))
                return false;
            m_doc.HasSamplers = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("samplers", i);
                // All members read here are optional, and looking one up in a value that is not an
                // object finds nothing. Without this test, a stray number in the list would pass
                // as a default sampler.
                if (!(*list)[i].is_object())
                    return Fail(where, "is not an object");
                // The array starts with the defaults, and UInt leaves an entry alone when its key
                // is absent. Both arrays must keep the same order, which is also the order of the
                // fields filled below.
                uint64_t values[4] = { 9729, 9729, 10497, 10497 };
                const char* keys[4] = { "magFilter", "minFilter", "wrapS", "wrapT" };
                for (int k = 0; k < 4; ++k)
                    if (!UInt((*list)[i], keys[k], where, values[k], false))
                        return false;
                m_doc.Samplers.push_back({ static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]),
                                           static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[3]) });
            }
            return true;
        }

        // Joins an image and an optional sampler, so both lists must have been read. The image is
        // mandatory here, the sampler is not.
        bool Reader::ReadTextures(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "textures", "document", list, false))
                return false;
            m_doc.HasTextures = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("textures", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                uint64_t    source = 0;
                GLTFTexture texture;
                if (!UInt(item, "source", where, source, true) || !Reference(item, "sampler", where, texture.Sampler))
                    return false;
                if (source >= m_doc.Images.size())
                    return Fail(where, "image " + std::to_string(source) + " out of range (the document has " +
                                           std::to_string(m_doc.Images.size()) + ")");
                // The absent case is tested first, because the marker is no index and must not be
                // compared as one.
                if (texture.Sampler != kGLTFNone && static_cast<uint64_t>(texture.Sampler) >= m_doc.Samplers.size())
                    return Fail(where, "sampler " + std::to_string(texture.Sampler) + " out of range (the document has " +
                                           std::to_string(m_doc.Samplers.size()) + ")");
                texture.Source = static_cast<uint32_t>(source);
                m_doc.Textures.push_back(texture);
            }
            return true;
        }

        // Copies what the file states and leaves absent values empty instead of filling in
        // defaults, so the consumer can tell them apart. Texture references are checked here,
        // which requires ReadTextures to have run.
        bool Reader::ReadMaterials(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "materials", "document", list, false))
                return false;
            m_doc.HasMaterials = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("materials", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFMaterial m;
                // Read by hand, as there is no member reader for booleans. The numbers 0 and 1 are
                // refused, and an absent member keeps the field's default.
                const auto   doubleSided = item.find("doubleSided");
                if (doubleSided != item.end())
                {
                    if (!doubleSided->is_boolean())
                        return Fail(where, "\"doubleSided\" is not a boolean");
                    m.DoubleSided = doubleSided->get<bool>();
                }
                // The chain stops at the first failing read, so the message belongs to the first
                // bad member in this order, not in the order of the file.
                if (!String(item, "alphaMode", where, m.AlphaMode, false) || !Float(item, "alphaCutoff", where, m.AlphaCutoff) ||
                    !Floats(item, "emissiveFactor", where, m.EmissiveFactor) ||
                    !TextureRef(item, "normalTexture", where, "scale", m.NormalTexture) ||
                    !TextureRef(item, "occlusionTexture", where, "strength", m.OcclusionTexture) ||
                    !TextureRef(item, "emissiveTexture", where, nullptr, m.EmissiveTexture))
                    return false;

                const json* pbr = nullptr;
                if (!Object(item, "pbrMetallicRoughness", where, pbr, false))
                    return false;
                if (pbr != nullptr)
                {
                    const std::string here  = where + ".pbrMetallicRoughness";
                    // Set as soon as the object exists, even an empty one, so the flag says which
                    // workflow the file declares and not which values it supplies.
                    m.HasMetallicRoughness = true;
                    if (!Float(*pbr, "metallicFactor", here, m.MetallicFactor) || !Float(*pbr, "roughnessFactor", here, m.RoughnessFactor) ||
                        !Floats(*pbr, "baseColorFactor", here, m.BaseColorFactor) ||
                        !TextureRef(*pbr, "baseColorTexture", here, nullptr, m.BaseColorTexture) ||
                        !TextureRef(*pbr, "metallicRoughnessTexture", here, nullptr, m.MetallicRoughnessTexture))
                        return false;
                }

                const json* extensions = nullptr;
                // Must start as null: when the material has no extensions, the lookup that would
                // set it is skipped and the test below still reads it.
                const json* specGloss  = nullptr;
                if (!Object(item, "extensions", where, extensions, false))
                    return false;
                if (extensions != nullptr && !Object(*extensions, kSpecGlossExtension, where + ".extensions", specGloss, false))
                    return false;
                if (specGloss != nullptr)
                {
                    const std::string here   = where + ".extensions." + kSpecGlossExtension;
                    // Independent of the flag for the metallic workflow: a material may carry both
                    // descriptions, and both are then stored.
                    m.HasSpecularGlossiness = true;
                    // Accepts three numbers as the minimum for this factor, where the other calls
                    // insist on the full array.
                    if (!Floats(*specGloss, "diffuseFactor", here, m.DiffuseFactor, 3) ||
                        !Floats(*specGloss, "specularFactor", here, m.SpecularFactor) ||
                        !Float(*specGloss, "glossinessFactor", here, m.GlossinessFactor) ||
                        !TextureRef(*specGloss, "diffuseTexture", here, nullptr, m.DiffuseTexture) ||
                        !TextureRef(*specGloss, "specularGlossinessTexture", here, nullptr, m.SpecularGlossinessTexture))
                        return false;
                }
                m_doc.Materials.push_back(std::move(m));
            }
            return true;
        }

        // Reads meshes and their primitives. The list of primitives is required but may be empty,
        // and so may the attributes of a primitive. Accessors must have been read, as attribute
        // and index references are compared with them.
        bool Reader::ReadMeshes(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "meshes", "document", list, false))
                return false;
            m_doc.HasMeshes = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("meshes", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFMesh    mesh;
                const json* primitives = nullptr;
                if (!String(item, "name", where, mesh.Name, false) || !Array(item, "primitives", where, primitives, true))
                    return false;
                for (size_t p = 0; p < primitives->size(); ++p)
                {
                    const std::string here = where + "." + Index("primitives", p);
                    const json&       prim = (*primitives)[p];
                    if (!prim.is_object())
                        return Fail(here, "is not an object");
                    GLTFPrimitive primitive;
                    const json*   attributes = nullptr;
                    if (!Object(prim, "attributes", here, attributes, true) || !Reference(prim, "indices", here, primitive.Indices) ||
                        !Reference(prim, "material", here, primitive.Material))
                        return false;
                    // Looks up only the known attribute names. Others in the file, such as custom
                    // ones, are skipped without an error.
                    for (uint32_t a = 0; a < kGLTFAttributeCount; ++a)
                    {
                        const std::string name(kAttributeNames[a]);
                        if (!Reference(*attributes, name.c_str(), here + ".attributes", primitive.Attributes[a]))
                            return false;
                        // Tested for each slot, so code that follows a stored attribute can index
                        // the accessors directly. Absent attributes keep the marker and are left
                        // out of the comparison.
                        if (primitive.Attributes[a] != kGLTFNone && static_cast<uint64_t>(primitive.Attributes[a]) >= m_doc.Accessors.size())
                            return Fail(here, "attribute " + name + ": accessor " + std::to_string(primitive.Attributes[a]) +
                                                  " out of range (the document has " + std::to_string(m_doc.Accessors.size()) + ")");
                    }
                    if (primitive.Indices != kGLTFNone && static_cast<uint64_t>(primitive.Indices) >= m_doc.Accessors.size())
                        return Fail(here, "indices: accessor " + std::to_string(primitive.Indices) + " out of range (the document has " +
                                              std::to_string(m_doc.Accessors.size()) + ")");
                    mesh.Primitives.push_back(primitive);
                }
                m_doc.Meshes.push_back(std::move(mesh));
            }
            return true;
        }

        // Reads each node on its own; whether the child links form a proper tree is left to
        // CheckHierarchy, which needs all nodes at once.
        bool Reader::ReadNodes(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "nodes", "document", list, false))
                return false;
            m_doc.HasNodes = list != nullptr;
            if (list == nullptr)
                return true;
            // Taken from the JSON list because a child may come later in the file than its parent.
            // While node 0 is read, m_doc.Nodes is still empty, and comparing with its size would
            // refuse every child.
            const size_t nodeCount = list->size();
            for (size_t i = 0; i < nodeCount; ++i)
            {
                const std::string where = Index("nodes", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFNode                            node;
                std::optional<std::array<float, 3>> translation, scale;
                std::optional<std::array<float, 4>> rotation;
                bool                                hasChildren = false;
                if (!String(item, "name", where, node.Name, false) || !Floats(item, "matrix", where, node.Matrix) ||
                    !Floats(item, "translation", where, translation) || !Floats(item, "rotation", where, rotation) ||
                    !Floats(item, "scale", where, scale) || !Reference(item, "mesh", where, node.Mesh) ||
                    !Reference(item, "camera", where, node.Camera) ||
                    !IndexList(item, "children", where, nodeCount, "node", node.Children, hasChildren))
                    return false;
                // The three parts go through optionals because Floats reports absence that way; an
                // absent part keeps the default set in the node. The matrix stays optional, so its
                // presence remains visible beside them.
                node.Translation = translation.value_or(node.Translation);
                node.Rotation    = rotation.value_or(node.Rotation);
                node.Scale       = scale.value_or(node.Scale);

                const json* extensions = nullptr;
                const json* light      = nullptr;
                if (!Object(item, "extensions", where, extensions, false))
                    return false;
                if (extensions != nullptr && !Object(*extensions, kLightsExtension, where + ".extensions", light, false))
                    return false;
                if (light != nullptr)
                {
                    uint64_t index = 0;
                    if (!UInt(*light, "light", where + ".extensions." + kLightsExtension, index, true))
                        return false;
                    // The index has passed the 32-bit limit, so the signed field holds it without
                    // loss. A node without the extension keeps the field's default.
                    node.Light = static_cast<int64_t>(index);
                }
                m_doc.Nodes.push_back(std::move(node));
            }
            return true;
        }

        // Must follow ReadNodes, since root indices are compared with the finished node list.
        // HasNodes keeps a scene with no node list apart from one whose list is empty.
        bool Reader::ReadScenes(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "scenes", "document", list, false))
                return false;
            m_doc.HasScenes = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("scenes", i);
                if (!(*list)[i].is_object())
                    return Fail(where, "is not an object");
                GLTFScene scene;
                if (!IndexList((*list)[i], "nodes", where, m_doc.Nodes.size(), "node", scene.Nodes, scene.HasNodes))
                    return false;
                m_doc.Scenes.push_back(std::move(scene));
            }
            return true;
        }

        // Every node has at most one parent, a child is never a root, no root is listed twice and
        // the hierarchy is not deeper than the walk allows: the walk visits each node once.
        bool Reader::CheckHierarchy()
        {
            // Signed, so that an entry can hold either a node index or the marker for no parent.
            // Indexing it by child needs no check, as ReadNodes has already compared every child
            // with the node count.
            std::vector<int64_t> parent(m_doc.Nodes.size(), kGLTFNone);
            for (size_t n = 0; n < m_doc.Nodes.size(); ++n)
            {
                for (uint32_t child : m_doc.Nodes[n].Children)
                {
                    // Catches a child claimed by two nodes, a child listed twice by the same node,
                    // and a node listing itself. With nodes 0 and 1 both naming node 2, the first
                    // sets parent[2] to 0 and the second fails.
                    if (parent[child] != kGLTFNone || child == n)
                        return Fail(Index("nodes", n), "node " + std::to_string(child) + " already has a parent (nodes may not be shared)");
                    parent[child] = static_cast<int64_t>(n);
                }
            }
            // Shared by all scenes, so a node may be a root once in the whole document. Two scenes
            // that list the same node are refused.
            std::vector<bool> root(m_doc.Nodes.size(), false);
            for (size_t s = 0; s < m_doc.Scenes.size(); ++s)
            {
                for (uint32_t node : m_doc.Scenes[s].Nodes)
                {
                    // A node that has a parent would be reached both through it and as a root, so
                    // it may not appear in a scene's list.
                    if (parent[node] != kGLTFNone || root[node])
                        return Fail(Index("scenes", s), "node " + std::to_string(node) + " is listed more than once in the hierarchy");
                    root[node] = true;
                }
            }
            // Depth of every node below a root; nodes on a parent cycle never reach a root and
            // are not instantiated.
            for (size_t n = 0; n < m_doc.Nodes.size(); ++n)
            {
                uint32_t depth = 0;
                // Counts ancestors: in the chain 0, 1, 2, node 2 has depth 2. The depth condition
                // ends the climb one step past the limit, which also makes it end for a node on a
                // cycle. A depth equal to the limit is accepted.
                for (int64_t p = parent[n]; p != kGLTFNone && depth <= kGLTFMaxNodeDepth; p = parent[static_cast<size_t>(p)])
                    ++depth;
                if (depth > kGLTFMaxNodeDepth)
                {
                    // Either a cycle (unreachable, harmless) or a chain too deep for the walk.
                    int64_t top = static_cast<int64_t>(n);
                    // Climbs on to the topmost ancestor. A real chain gets there in fewer steps
                    // than there are nodes, so the bound only matters for a cycle, where it ends
                    // the loop at a node that still has a parent.
                    for (uint32_t steps = 0; parent[static_cast<size_t>(top)] != kGLTFNone && steps <= m_doc.Nodes.size(); ++steps)
                        top = parent[static_cast<size_t>(top)];
                    // Fails only when the chain hangs below a listed root. A deep chain that no
                    // scene names is accepted, as are the nodes of a cycle.
                    if (parent[static_cast<size_t>(top)] == kGLTFNone && root[static_cast<size_t>(top)])
                        return Fail(Index("nodes", n), "the node hierarchy is deeper than " + std::to_string(kGLTFMaxNodeDepth) + " levels");
                }
            }
            return true;
        }

        // Reads the parameters of the two known camera types. A camera of another type is kept
        // with its name and type alone, so that the indices of the cameras after it do not shift.
        bool Reader::ReadCameras(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "cameras", "document", list, false))
                return false;
            m_doc.HasCameras = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("cameras", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFCamera                 camera;
                std::optional<std::string> type;
                if (!String(item, "name", where, camera.Name, false) || !String(item, "type", where, type, true))
                    return false;
                camera.Type = *type;
                // Selects the key of the parameter object and, further down, which members are
                // needed and which limits hold.
                const bool  perspective = camera.Type == "perspective";
                const char* key         = perspective ? "perspective" : "orthographic";
                if (perspective || camera.Type == "orthographic")
                {
                    const json* params = nullptr;
                    // The parameter object is required for a known type, so the pointer is valid
                    // after this call.
                    if (!Object(item, key, where, params, true))
                        return false;
                    const std::string    here = where + "." + key;
                    // The meaning of a depends on the type: yfov for a perspective camera, xmag
                    // for an orthographic one. b is ymag and stays empty for perspective.
                    std::optional<float> znear, zfar, a, b;
                    if (!Float(*params, "znear", here, znear) || !Float(*params, "zfar", here, zfar) ||
                        !Float(*params, perspective ? "yfov" : "xmag", here, a) || (!perspective && !Float(*params, "ymag", here, b)))
                        return false;
                    // An infinite perspective camera has no "zfar"; the others are required.
                    if (!znear || !a || (!perspective && (!zfar || !b)))
                        return Fail(here, "a required member (znear, zfar, yfov, xmag or ymag) is missing");
                    // Values the projection would divide by zero (or less) with.
                    const std::string named = "camera \"" + camera.Name.value_or("") + "\": ";
                    if (perspective && *znear <= 0.0f)
                        return Fail(here, named + "znear must be above 0");
                    // An orthographic camera may start at exactly 0, which a perspective one may
                    // not.
                    if (!perspective && *znear < 0.0f)
                        return Fail(here, named + "znear must not be negative");
                    if (perspective && *a <= 0.0f)
                        return Fail(here, named + "yfov must be above 0");
                    // Only zero is refused here; negative magnifications pass.
                    if (!perspective && (*a == 0.0f || *b == 0.0f))
                        return Fail(here, named + "xmag and ymag must not be 0");
                    // Equality is refused too, since a projection divides by the distance between
                    // the planes: znear 0.5 with zfar 0.5 fails. An absent zfar skips the test.
                    if (zfar && *zfar <= *znear)
                        return Fail(here, named + "zfar must be above znear");
                    camera.Znear = *znear;
                    // Without zfar the camera keeps the field's default, which only a perspective
                    // camera can reach at this point.
                    camera.Zfar  = zfar.value_or(camera.Zfar);
                    (perspective ? camera.YFov : camera.Xmag) = *a;
                    if (!perspective)
                        camera.Ymag = *b;
                }
                m_doc.Cameras.push_back(std::move(camera));
            }
            return true;
        }

        // Reads lights only if the document lists the extension as used. The definitions may still
        // be absent after that, which counts as no lights and not as an error.
        bool Reader::ReadLights(const json& root)
        {
            const json* used = nullptr;
            if (!Array(root, "extensionsUsed", "document", used, false))
                return false;
            if (used != nullptr)
            {
                // Entries that are not strings are skipped, not refused. The type test has to come
                // first, as reading a string from another type throws.
                for (const json& name : *used)
                    if (name.is_string() && name.get<std::string>() == kLightsExtension)
                        m_doc.UsesLightsExtension = true;
            }
            // Light definitions under the root's extensions are not even type-checked when the
            // extension is not listed as used.
            if (!m_doc.UsesLightsExtension)
                return true;

            const json* extensions = nullptr;
            const json* lightsExt  = nullptr;
            const json* list       = nullptr;
            // Goes down three levels, and each pointer is tested before it is dereferenced for the
            // next. Whichever step ends the chain, the return value tells an absent level from a
            // malformed one.
            if (!Object(root, "extensions", "document", extensions, false) || extensions == nullptr ||
                !Object(*extensions, kLightsExtension, "extensions", lightsExt, false) || lightsExt == nullptr ||
                !Array(*lightsExt, "lights", std::string("extensions.") + kLightsExtension, list, false) || list == nullptr)
                return m_error.empty();
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = std::string("extensions.") + kLightsExtension + "." + Index("lights", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFLight                  light;
                std::optional<std::string> type;
                if (!String(item, "name", where, light.Name, false) || !String(item, "type", where, type, true) ||
                    !Floats(item, "color", where, light.Color) || !Float(item, "intensity", where, light.Intensity) ||
                    !Float(item, "range", where, light.Range))
                    return false;
                // Stored as written, without comparison to the known light types. Only the exact
                // word spot has an effect here.
                light.Type = *type;
                if (light.Type == "spot")
                {
                    const json* spot = nullptr;
                    // Optional even for a spot light: without the object both cone angles keep
                    // their initial state.
                    if (!Object(item, "spot", where, spot, false))
                        return false;
                    if (spot != nullptr && (!Float(*spot, "innerConeAngle", where + ".spot", light.InnerConeAngle) ||
                                            !Float(*spot, "outerConeAngle", where + ".spot", light.OuterConeAngle)))
                        return false;
                }
                m_doc.Lights.push_back(std::move(light));
            }
            return true;
        }

        // Needs the accessors and the nodes, because samplers point to the former and channels to
        // the latter. Both lists must be present in each animation, though either may be empty.
        bool Reader::ReadAnimations(const json& root)
        {
            const json* list = nullptr;
            if (!Array(root, "animations", "document", list, false))
                return false;
            m_doc.HasAnimations = list != nullptr;
            if (list == nullptr)
                return true;
            for (size_t i = 0; i < list->size(); ++i)
            {
                const std::string where = Index("animations", i);
                const json&       item  = (*list)[i];
                if (!item.is_object())
                    return Fail(where, "is not an object");
                GLTFAnimation animation;
                const json*   channels = nullptr;
                const json*   samplers = nullptr;
                if (!Array(item, "channels", where, channels, true) || !Array(item, "samplers", where, samplers, true))
                    return false;
                // Samplers go before channels, whatever their order in the file, because a
                // channel's sampler index is compared with this finished list.
                for (size_t s = 0; s < samplers->size(); ++s)
                {
                    const std::string here = where + "." + Index("samplers", s);
                    if (!(*samplers)[s].is_object())
                        return Fail(here, "is not an object");
                    uint64_t input = 0, output = 0;
                    if (!UInt((*samplers)[s], "input", here, input, true) || !UInt((*samplers)[s], "output", here, output, true))
                        return false;
                    // If either index is out of range, the larger one surely is, so the message
                    // names that one. With 5 accessors, input 2 and output 9, it reports 9.
                    if (input >= m_doc.Accessors.size() || output >= m_doc.Accessors.size())
                        return Fail(here, "accessor " + std::to_string(std::max(input, output)) + " out of range (the document has " +
                                              std::to_string(m_doc.Accessors.size()) + ")");
                    animation.Samplers.push_back({ static_cast<uint32_t>(input), static_cast<uint32_t>(output) });
                }
                for (size_t c = 0; c < channels->size(); ++c)
                {
                    const std::string here = where + "." + Index("channels", c);
                    const json&       ch   = (*channels)[c];
                    if (!ch.is_object())
                        return Fail(here, "is not an object");
                    uint64_t                   sampler = 0, node = 0;
                    const json*                target  = nullptr;
                    std::optional<std::string> path;
                    if (!UInt(ch, "sampler", here, sampler, true) || !Object(ch, "target", here, target, true) ||
                        !UInt(*target, "node", here + ".target", node, true) || !String(*target, "path", here + ".target", path, true))
                        return false;
                    // Compared with the samplers of this animation, not of the document: indices
                    // start again at 0 for each animation.
                    if (sampler >= animation.Samplers.size())
                        return Fail(here, "sampler " + std::to_string(sampler) + " out of range (the animation has " +
                                              std::to_string(animation.Samplers.size()) + ")");
                    // The target node is read as required, so a channel without one is refused
                    // instead of being skipped.
                    if (node >= m_doc.Nodes.size())
                        return Fail(here, "node " + std::to_string(node) + " out of range (the document has " +
                                              std::to_string(m_doc.Nodes.size()) + ")");
                    animation.Channels.push_back({ static_cast<uint32_t>(sampler), static_cast<uint32_t>(node), *path });
                }
                m_doc.Animations.push_back(std::move(animation));
            }
            return true;
        }

        // The order is a dependency chain. Views need buffers, accessors need views, and meshes
        // and animations need accessors. Textures need images and samplers, and materials need
        // textures. Scenes need nodes, and CheckHierarchy needs both. Moving a section ahead of
        // its source would make valid indices look out of range.
        bool Reader::Read(const json& root)
        {
            if (!root.is_object())
                return Fail("document", "the top level is not a JSON object");
            // Each step runs only if the previous ones succeeded, which is what lets the methods
            // treat an empty m_error as success so far.
            return ReadBuffers(root) && ReadBufferViews(root) && ReadAccessors(root) && ReadImages(root) && ReadSamplers(root) &&
                   ReadTextures(root) && ReadMaterials(root) && ReadMeshes(root) && ReadNodes(root) && ReadScenes(root) &&
                   CheckHierarchy() && ReadCameras(root) && ReadLights(root) && ReadAnimations(root);
        }
    } // namespace

    // Returns bytes per component, and 0 for a number that is not a known type. ReadAccessors
    // relies on that 0 to refuse the accessor.
    uint32_t GetComponentTypeSize(uint32_t componentType)
    {
        switch (componentType)
        {
        case kGLTFByte:
        case kGLTFUnsignedByte:
            return 1;
        case kGLTFShort:
        case kGLTFUnsignedShort:
            return 2;
        case kGLTFInt:
        case kGLTFUnsignedInt:
        case kGLTFFloat:
            return 4;
        default:
            return 0;
        }
    }

    // Multiplies components by their size: three float components give 3 * 4 = 12 bytes. The
    // result is 0 when the component type is unknown, so it is meaningful only after that type has
    // been checked.
    uint32_t GLTFAccessor::ElementSize() const
    {
        return ComponentCount * GetComponentTypeSize(ComponentType);
    }

    // Judges the text alone and never looks at the disk. ReadBuffers and ReadImages call it before
    // they store a uri.
    bool IsRelativeFileUri(const std::string& uri)
    {
        // JSON can carry a zero character inside a string, and a file function that takes a C
        // string would stop there and open a shorter name. The empty test also makes the access to
        // the first character valid.
        if (uri.empty() || uri.find('\0') != std::string::npos)
            return false;
        // Absolute: a leading separator, or a drive letter.
        if (uri[0] == '/' || uri[0] == '\\')
            return false;
        // A scheme is letters, digits, '+', '-' or '.' before the first ':' (a drive letter is
        // one letter followed by ':', which this refuses too).
        const size_t colon = uri.find(':');
        // Any colon is enough, wherever it stands: data:, C:/a.bin and textures/a:b.png are all
        // refused.
        if (colon != std::string::npos)
            return false;
        return true;
    }

    // Returns true with an empty error, or false with a message and an empty document. Both
    // outputs are cleared first, so nothing from an earlier call remains.
    bool ReadGLTFDocument(const char* data, size_t size, const std::wstring& fileName, GLTFDocument& document, std::wstring& error)
    {
        document = GLTFDocument{};
        error.clear();
        try
        {
            // The last argument turns off parse exceptions, so malformed text comes back as a
            // discarded value. That gives it its own message, apart from the errors about content.
            const json root = json::parse(data, data + size, nullptr, false);
            if (root.is_discarded())
            {
                error = L"Could not parse JSON file " + fileName;
                return false;
            }
            Reader reader(fileName, document);
            if (!reader.Read(root))
            {
                // The reader's message is narrow because it quotes JSON strings; it is widened
                // here, where the file name is put in front.
                error = fileName + L": " + StringToWString(reader.Error());
                // The reader has been writing straight into the document, so the sections read
                // before the problem have to be thrown away.
                document = GLTFDocument{};
                return false;
            }
            return true;
        }
        catch (const std::exception& e)
        {
            // The checks above make this unreachable for any input; kept so a missed case reports
            // instead of ending the program.
            error    = fileName + L": " + StringToWString(e.what());
            document = GLTFDocument{};
            return false;
        }
    }

} // namespace vessra
