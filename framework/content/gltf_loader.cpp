// glTF loader: the task graph of one load, buffers, samplers, materials, meshes, animations and
// the scene graph.
//
// [SECTION] Task graph: LoadAsync -> LoadGLTFContent -> { images (TextureLoader), LoadBuffer x N }
//           LoadBuffer x N -> LoadMeshesAndAnimations -> { LoadMesh, LoadAnimation } -> part done
//           images -> OnTexturesLoaded -> part done;  both parts done -> BuildSceneEntities
//           (which first builds the meshes' acceleration structures when they are configured)
// [SECTION] Samplers and materials
// [SECTION] Meshes
// [SECTION] Animations
// [SECTION] Scene graph, cameras and lights
#include "gltf_loader.h"

#include "content_environment.h"
#include "content_manager.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/math/matrix_ops.h"
#include "core/string_utils.h"
#include "render/buffer.h"
#include "scene/animation.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/mesh_component.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

namespace vessra
{
    namespace
    {
        // Documents and buffer files beyond these are refused before they are read.
        constexpr int64_t kMaxDocumentBytes = int64_t(256) << 20;
        // 2 GiB. Like the document limit, it is compared with the file's size before memory is
        // reserved, so a huge file costs a log line and not an allocation.
        constexpr int64_t kMaxBufferBytes   = int64_t(2) << 30;

        // Indexed by the same attribute number as GLTFPrimitive::Attributes, kConvertAttribute and
        // Surface::VertexBuffers, so the order must stay the same in all of them. Entry 0 has to
        // be POSITION: LoadPrimitive takes the vertex count and the bounds from attribute 0.
        constexpr const wchar_t* kAttributeNames[kGLTFAttributeCount] = {
            L"POSITION", L"NORMAL", L"TANGENT", L"TEXCOORD_0", L"TEXCOORD_1", L"COLOR_0",
            L"COLOR_1",  L"WEIGHTS_0", L"WEIGHTS_1", L"JOINTS_0", L"JOINTS_1",
        };
        // TEXCOORD, COLOR and WEIGHTS are converted to float when stored as normalised integers.
        constexpr bool kConvertAttribute[kGLTFAttributeCount] = { false, false, false, true, true, true,
                                                                  true,  true,  true,  false, false };

        // The numbers are the OpenGL enum values that glTF stores in its samplers. A mipmap filter
        // names the filter within a level first and the one between levels second, so
        // NEAREST_MIPMAP_LINEAR is point sampling inside a level and a blend between two levels.
        constexpr uint32_t kFilterNearest              = 9728;
        constexpr uint32_t kFilterNearestMipmapNearest = 9984;
        constexpr uint32_t kFilterLinear               = 9729;
        constexpr uint32_t kFilterLinearMipmapNearest  = 9985;
        constexpr uint32_t kFilterNearestMipmapLinear  = 9986;
        constexpr uint32_t kFilterLinearMipmapLinear   = 9987;
        constexpr uint32_t kWrapRepeat                 = 10497;
        constexpr uint32_t kWrapMirroredRepeat         = 33648;
        constexpr uint32_t kWrapClampToEdge            = 33071;

        constexpr float kDirectionalAndPointDepthBias = 0.01f;
        constexpr float kSpotDepthBias                = 0.0007f;
        constexpr float kDefaultOuterConeAngle        = 1.0f; // radians, not the glTF quarter pi
        // Upper limit, in radians, for the vertical field of view times the aspect ratio. At an
        // aspect of 2 a camera may have at most pi / 4 (45 degrees) vertically.
        constexpr float kMaxVerticalFovTimesAspect    = std::numbers::pi_v<float> / 2.0f;

        // Also the index into kStrideMessages in LoadAnimation, so the values have to stay 0 to 2
        // in this order.
        constexpr uint32_t kTranslationPath = 0;
        constexpr uint32_t kRotationPath    = 1;
        constexpr uint32_t kScalePath       = 2;

        std::wstring Wide(const std::string& text)
        {
            return StringToWString(text);
        }

        // The folder part of a path, separator included ("" when there is none).
        std::wstring FolderOf(const std::wstring& path)
        {
            // The last separator of either kind ends the folder. Keeping it lets callers append a
            // relative URI directly: "media/car.gltf" gives "media/", and "car.gltf" gives "",
            // which leaves the URI relative to the working directory.
            const size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
        }

        // Looks the format up by component type (row) and component count (column). Three
        // components exist only at 32 bits, so a VEC3 of shorts gives Unknown, as does a matrix,
        // for which LoadPrimitive passes a count of 0.
        ResourceFormat GetAccessorFormat(uint32_t componentCount, uint32_t componentType)
        {
            // One row per component type from 5120 to 5126, so the rows must follow
            // GLTFComponentType. A VEC2 of unsigned short takes row 5123 - 5120 = 3 and column 2 -
            // 1 = 1, which is RG16_UINT.
            static constexpr ResourceFormat kFormats[7][4] = {
                { ResourceFormat::R8_SINT, ResourceFormat::RG8_SINT, ResourceFormat::Unknown, ResourceFormat::RGBA8_SINT },
                { ResourceFormat::R8_UINT, ResourceFormat::RG8_UINT, ResourceFormat::Unknown, ResourceFormat::RGBA8_UINT },
                { ResourceFormat::R16_SINT, ResourceFormat::RG16_SINT, ResourceFormat::Unknown, ResourceFormat::RGBA16_SINT },
                { ResourceFormat::R16_UINT, ResourceFormat::RG16_UINT, ResourceFormat::Unknown, ResourceFormat::RGBA16_UINT },
                { ResourceFormat::R32_SINT, ResourceFormat::RG32_SINT, ResourceFormat::RGB32_SINT, ResourceFormat::RGBA32_SINT },
                { ResourceFormat::R32_UINT, ResourceFormat::RG32_UINT, ResourceFormat::RGB32_UINT, ResourceFormat::RGBA32_UINT },
                { ResourceFormat::R32_FLOAT, ResourceFormat::RG32_FLOAT, ResourceFormat::RGB32_FLOAT, ResourceFormat::RGBA32_FLOAT },
            };
            // Guards both subscripts below: the unsigned subtractions would wrap to huge indices
            // for a count of 0 or a type below 5120.
            if (componentCount < 1 || componentCount > 4 || componentType < kGLTFByte || componentType > kGLTFFloat)
                return ResourceFormat::Unknown;
            return kFormats[componentType - kGLTFByte][componentCount - 1];
        }

        // The elements of an accessor, tightly packed, taken from the bytes actually loaded.
        struct AccessorBytes
        {
            // Points either into the context's BufferData or into Gathered. The first holds only
            // while that buffer is neither resized nor cleared, the second only while this object
            // lives; a copy of the object would still point at the original's vector.
            const uint8_t*       Data = nullptr; // Count x ElementSize bytes
            std::vector<uint8_t> Gathered;       // owns them when the view interleaves
        };

        // Describes where an accessor's bytes lie; false (with why) when the loaded buffer is too short.
        bool GetAccessorBytes(const GLTFLoadContext& context, const GLTFAccessor& accessor, AccessorBytes& out, std::wstring& why)
        {
            // BufferData holds what was really read, not what the document declares: the vector is
            // empty when the file was missing, too large or unreadable, and the range test below
            // catches that.
            const GLTFBufferView&       view    = context.Document.BufferViews[static_cast<size_t>(accessor.BufferView)];
            const std::vector<uint8_t>& data    = context.BufferData[view.Buffer];
            const uint64_t              element = accessor.ElementSize();
            const uint64_t              stride  = view.ByteStride != 0 ? view.ByteStride : element;
            const uint64_t              start   = view.ByteOffset + accessor.ByteOffset;
            // Bytes from the start of the first element to the end of the last, which needs no
            // stride after it: 10 elements of 12 bytes at stride 32 take 9 * 32 + 12 = 300 bytes.
            // A count of 0 is handled apart because Count - 1 would wrap.
            const uint64_t              span    = accessor.Count == 0 ? 0 : (accessor.Count - 1) * stride + element;
            // Written as a subtraction so that no sum can overflow in the test. The second half
            // runs only when start lies within the data, so data.size() - start does not wrap.
            if (start > data.size() || span > data.size() - start)
            {
                why = L"needs bytes " + std::to_wstring(start) + L" to " + std::to_wstring(start + span) + L" of buffer " +
                      std::to_wstring(view.Buffer) + L" (" + context.BaseFolder + Wide(context.Document.Buffers[view.Buffer].Uri) +
                      L"), which holds only " + std::to_wstring(data.size()) + L" bytes";
                return false;
            }
            // Already packed, so the loaded bytes are used in place and Gathered stays empty. An
            // explicit byteStride equal to the element size also ends up here.
            if (stride == element)
            {
                out.Data = data.data() + start;
                return true;
            }
            // Interleaved: gather the elements so the upload gets them packed.
            out.Gathered.resize(static_cast<size_t>(element) * accessor.Count);
            // With 12-byte elements at stride 32, element 2 is read from start + 64 and written at
            // offset 24.
            for (uint32_t i = 0; i < accessor.Count; ++i)
                std::memcpy(out.Gathered.data() + i * element, data.data() + start + i * stride, static_cast<size_t>(element));
            out.Data = out.Gathered.data();
            return true;
        }

        // Normalised integer components to float, as glTF defines them.
        bool ConvertToFloat(const uint8_t* src, uint32_t componentType, size_t components, std::vector<float>& out)
        {
            // The output is one flat run, so components is the element count times the components
            // per element, and src must already be packed.
            out.assign(components, 0.0f);
            for (size_t i = 0; i < components; ++i)
            {
                switch (componentType)
                {
                case kGLTFUnsignedByte:
                    out[i] = src[i] / 255.0f;
                    break;
                case kGLTFUnsignedShort:
                {
                    uint16_t v;
                    // Copied out with memcpy because src is a byte pointer with no promised
                    // alignment, and reading it through a cast pointer would be undefined
                    // behaviour.
                    std::memcpy(&v, src + i * 2, 2);
                    out[i] = v / 65535.0f;
                    break;
                }
                case kGLTFByte:
                    // Signed types reach one step further below zero than above: -128 / 127 is
                    // about -1.008, so the result is clamped to -1. 127 gives 1 and 0 stays
                    // exactly 0.
                    out[i] = std::max(static_cast<int8_t>(src[i]) / 127.0f, -1.0f);
                    break;
                case kGLTFShort:
                {
                    int16_t v;
                    std::memcpy(&v, src + i * 2, 2);
                    out[i] = std::max(v / 32767.0f, -1.0f);
                    break;
                }
                // 32-bit integers and floats have no normalised conversion here; LoadPrimitive
                // turns the false into a rejected primitive.
                default:
                    return false;
                }
            }
            return true;
        }

        // strideOrFormat is read according to type: for an index buffer it is a ResourceFormat
        // value, for other types the bytes per element. The compiler can't tell the two apart, so
        // the caller must pass the right one.
        BufferDesc MakeBufferDesc(BufferType type, const wchar_t* name, uint32_t size, uint32_t strideOrFormat)
        {
            BufferDesc desc;
            desc.Type = type;
            desc.Size = size;
            desc.Name = name;
            if (type == BufferType::Index)
                desc.Format = static_cast<ResourceFormat>(strideOrFormat);
            else
                desc.Stride = strideOrFormat;
            return desc;
        }
    } // namespace

    // Defined here, where ContentBlock is a complete type: the context owns one through a
    // unique_ptr, and destroying that needs the full definition.
    GLTFLoadContext::GLTFLoadContext()  = default;
    GLTFLoadContext::~GLTFLoadContext() = default;

    // ---- [SECTION] Task graph ---------------------------------------------------------------

    void GLTFLoader::LoadAsync(void* loadParams)
    {
        // The string is copied on the calling thread, so loadParams has to stay valid only until
        // this call returns, not until the task runs.
        const std::wstring path = *static_cast<const std::wstring*>(loadParams);
        Task               task([this, path](void*) { LoadGLTFContent(path); }, nullptr);
        GetContentEnvironment().AddTask(task);
    }

    void GLTFLoader::LoadMultipleAsync(void* /*loadParams*/)
    {
        LogError(L"Multiple Async load of GLTF content not yet supported. Please file an issue to have it implemented.");
    }

    // Does the serial work itself (document, samplers, materials, lights, cameras) and then starts
    // what can run in parallel. The tasks and callbacks capture the shared context, which keeps
    // the load's state alive until the last of them is gone. The failure returns call
    // EndPendingContentLoad because no later step would end the load for them.
    void GLTFLoader::LoadGLTFContent(const std::wstring& path)
    {
        const ContentEnvironment& env = GetContentEnvironment();

        // 1. The document.
        const int64_t size = PathExists(path) ? QueryFileSize(path.c_str()) : -1;
        // A negative size covers both a path that does not exist and a size query that failed; it
        // must be caught before the cast to size_t below.
        if (size < 0)
        {
            LogError(L"Could not load GLTF file %ls", path.c_str());
            m_manager.EndPendingContentLoad();
            return;
        }
        if (size > kMaxDocumentBytes)
        {
            LogError(L"%ls: the document is larger than %lld bytes", path.c_str(), static_cast<long long>(kMaxDocumentBytes));
            m_manager.EndPendingContentLoad();
            return;
        }
        std::vector<char> text(static_cast<size_t>(size));
        auto              context = std::make_shared<GLTFLoadContext>();
        std::wstring      error;
        // A short read counts as a failure too. The reader runs only when the whole file has
        // arrived, so error is still empty after a failed read and the general message is logged
        // instead.
        if (ReadFileAll(path.c_str(), text.data(), text.size()) != size ||
            !ReadGLTFDocument(text.data(), text.size(), path, context->Document, error))
        {
            LogError(L"%ls", error.empty() ? (L"Could not load GLTF file " + path).c_str() : error.c_str());
            m_manager.EndPendingContentLoad();
            return;
        }
        text = {};

        const GLTFDocument& doc = context->Document;
        context->FilePath       = path;
        context->BaseFolder     = FolderOf(path);
        context->Block          = std::make_unique<ContentBlock>();
        // One flag per image, set by ParseGLTFMaterial and read when the texture loads are queued,
        // so the materials have to be parsed before step 3.
        context->ImageSRGB.assign(doc.Images.size(), false);

        // 2. Samplers, then materials (which decide which images are sRGB).
        SamplerDesc working;
        // Converted one for one in document order, because a texture's sampler index is used
        // directly on context->Samplers.
        for (const GLTFSampler& sampler : doc.Samplers)
        {
            MapGLTFSampler(sampler, env.OverrideSceneSamplers(), working);
            context->Samplers.push_back(working);
        }
        if (doc.HasMaterials)
        {
            for (const GLTFMaterial& source : doc.Materials)
            {
                auto material = std::make_unique<Material>();
                ParseGLTFMaterial(*material, source, doc, context->ImageSRGB, context->Samplers);
                context->Block->Materials.push_back(std::move(material));
            }
        }
        // Every surface gets a material: without any, the one default, double-sided.
        if (context->Block->Materials.empty())
        {
            // This also makes material 0 exist in every load; LoadPrimitive and LoadMesh fall back
            // to it without checking for an empty list.
            auto material         = std::make_unique<Material>();
            material->DoubleSided = true;
            context->Block->Materials.push_back(std::move(material));
        }

        // Lights and cameras are filled in before any parallel work starts; VisitNode later copies
        // from both lists without a lock.
        ParseLights(*context);
        ParseCameras(*context);
        // Sized once, before the buffer tasks exist. Each task writes to its own element, and a
        // later resize could move the elements under running tasks.
        context->BufferData.resize(doc.Buffers.size());

        // 3. Images, in parallel with everything else.
        if (!doc.Images.empty())
        {
            // Kept in the order of doc.Images, since OnTexturesLoaded uses a material's ImageIndex
            // directly as an index into the textures it receives.
            std::vector<TextureLoadInfo> infos;
            for (size_t i = 0; i < doc.Images.size(); ++i)
                infos.push_back({ context->BaseFolder + Wide(doc.Images[i]), context->ImageSRGB[i], 1.0f, ResourceFlags::None });
            m_manager.LoadTextures(
                infos,
                [this, context](const std::vector<const Texture*>& textures, void*) {
                    // The textures go into the materials before the part is counted as done; the
                    // other way round, the scene could be handed over with pTexture not yet set.
                    OnTexturesLoaded(*context, textures);
                    PartDone(context);
                },
                nullptr);
        }
        else
        {
            // Without images there is no callback to count this part, so it is counted here;
            // otherwise PendingParts would stay above zero and the scene would not be built.
            PartDone(context);
        }

        // 4. Buffers; the last one to arrive starts the meshes and animations.
        if (doc.Buffers.empty())
        {
            // Without buffers there is no vertex or key data to read, so the geometry part ends
            // here and the block's mesh and animation lists stay empty.
            PartDone(context);
            return;
        }
        // Tied to a completion count of one per buffer. LoadMeshesAndAnimations and the tasks it
        // starts can therefore read BufferData without a lock: the writers are finished by then.
        Task geometry([this, context](void*) { LoadMeshesAndAnimations(context); }, nullptr);
        TaskCompletionCallback* completion =
            TaskCompletionCallback::Create(std::move(geometry), static_cast<int32_t>(doc.Buffers.size()));
        std::deque<Task> tasks;
        for (uint32_t i = 0; i < doc.Buffers.size(); ++i)
        {
            const std::wstring bufferPath = context->BaseFolder + Wide(doc.Buffers[i].Uri);
            // A missing file is logged but still gets its task, because the completion count is
            // already fixed at one per buffer. With one task fewer, the meshes would not start.
            if (!PathExists(bufferPath))
                LogError(L"Buffer file %ls does not exist", bufferPath.c_str());
            // i and bufferPath are captured by value, since both change or end with each turn of
            // the loop, possibly before the task runs.
            tasks.emplace_back([this, context, i, bufferPath](void*) { LoadBuffer(*context, i, bufferPath); }, nullptr, completion);
        }
        env.AddTaskList(tasks);
    }

    // Fills one element of BufferData. A failure is not passed on: the element stays empty and
    // GetAccessorBytes then refuses the accessors that need bytes from it, so only the primitives
    // and channels using this buffer are lost.
    void GLTFLoader::LoadBuffer(GLTFLoadContext& context, uint32_t index, const std::wstring& path)
    {
        const int64_t size = QueryFileSize(path.c_str());
        if (size < 0)
            return; // reported when the task was made; the buffer stays empty
        if (size > kMaxBufferBytes)
        {
            LogError(L"Error reading buffer file %ls: larger than %lld bytes", path.c_str(), static_cast<long long>(kMaxBufferBytes));
            return;
        }
        std::vector<uint8_t>& data = context.BufferData[index];
        data.resize(static_cast<size_t>(size));
        if (ReadFileAll(path.c_str(), reinterpret_cast<char*>(data.data()), data.size()) != size)
        {
            LogError(L"Error reading buffer file %ls", path.c_str());
            // Drops the partly filled bytes, so that accessors fail their range test instead of
            // picking up zeros or half a file.
            data.clear();
        }
    }

    void GLTFLoader::LoadMeshesAndAnimations(const std::shared_ptr<GLTFLoadContext>& context)
    {
        const GLTFDocument& doc   = context->Document;
        const size_t        count = doc.Meshes.size() + doc.Animations.size();
        // Both lists get their final size before the tasks start, so each task can store into its
        // own slot with no lock and no reallocation. The slots follow the document's order, which
        // is what a node's mesh index refers to.
        context->Block->Meshes.resize(doc.Meshes.size());
        context->Block->Animations.resize(doc.Animations.size());
        if (count == 0)
        {
            // With nothing to load there is no task to bring a completion count down, so the part
            // is ended directly.
            PartDone(context);
            return;
        }

        Task                    done([this, context](void*) { PartDone(context); }, nullptr);
        // Meshes and animations share one count: 3 meshes and 2 animations make 5, and PartDone
        // follows the fifth task to finish, whichever that is.
        TaskCompletionCallback* completion = TaskCompletionCallback::Create(std::move(done), static_cast<int32_t>(count));
        std::deque<Task>        tasks;
        for (uint32_t m = 0; m < doc.Meshes.size(); ++m)
            tasks.emplace_back([this, context, m](void*) { LoadMesh(*context, m); }, nullptr, completion);
        for (uint32_t a = 0; a < doc.Animations.size(); ++a)
            tasks.emplace_back([this, context, a](void*) { LoadAnimation(*context, a); }, nullptr, completion);
        GetContentEnvironment().AddTaskList(tasks);
    }

    // Up to this point the materials hold only the image indices that ParseGLTFMaterial stored;
    // here these are turned into texture pointers, with textures[i] taken as the texture of image
    // i.
    void GLTFLoader::OnTexturesLoaded(GLTFLoadContext& context, const std::vector<const Texture*>& textures)
    {
        context.Block->TextureAssets = textures;
        for (const auto& material : context.Block->Materials)
        {
            for (uint32_t c = 0; c < kTextureClassCount; ++c)
            {
                // A material need not use every texture class, hence the null check. An ImageIndex
                // past the end of the list leaves pTexture as it was.
                TextureInfo* info = material->GetTextureInfo(static_cast<TextureClass>(c));
                if (info != nullptr && info->ImageIndex < textures.size())
                    info->pTexture = textures[static_cast<size_t>(info->ImageIndex)];
            }
        }
    }

    void GLTFLoader::PartDone(const std::shared_ptr<GLTFLoadContext>& context)
    {
        // fetch_sub returns the value before the decrement, so 1 marks the last part, and one
        // caller alone builds the scene whichever part ends first. The acquire-release order makes
        // the other part's writes, such as pTexture or the mesh slots, visible to the thread that
        // goes on.
        if (context->PendingParts.fetch_sub(1, std::memory_order_acq_rel) == 1)
            BuildSceneEntities(*context);
    }

    // ---- [SECTION] Samplers and materials ---------------------------------------------------

    void MapGLTFSampler(const GLTFSampler& sampler, bool overrideSceneSamplers, SamplerDesc& working)
    {
        // glTF has only two magnification filters, so that choice picks the branch and the
        // minification filter settles the rest. In the switches, a value without a case is logged
        // and leaves its field as the caller passed it in.
        if (sampler.MagFilter == kFilterNearest)
        {
            switch (sampler.MinFilter)
            {
            case kFilterNearest:
            case kFilterNearestMipmapNearest:
                working.Filter = FilterFunc::MinMagMipPoint;
                break;
            // LINEAR names no mipmap filter; here it gets blending between levels, the same as
            // LINEAR_MIPMAP_LINEAR.
            case kFilterLinear:
            case kFilterLinearMipmapLinear:
                working.Filter = FilterFunc::MinLinearMagPointMipLinear;
                break;
            case kFilterLinearMipmapNearest:
                working.Filter = FilterFunc::MinLinearMagMipPoint;
                break;
            case kFilterNearestMipmapLinear:
                working.Filter = FilterFunc::MinMagPointMipLinear;
                break;
            default:
                LogError(L"Unsupported sampler filter combination detected");
                break;
            }
        }
        else if (sampler.MinFilter == kFilterNearest)
        {
            working.Filter = FilterFunc::MinPointMagLinearMipPoint;
        }
        else
        {
            // The scene override acts only in this branch. Samplers with NEAREST magnification or
            // plain NEAREST minification keep their point sampling whatever the setting.
            working.Filter = overrideSceneSamplers ? FilterFunc::Anisotropic : FilterFunc::MinMagMipLinear;
        }

        auto mapWrap = [](uint32_t wrap, AddressMode& mode) {
            switch (wrap)
            {
            case kWrapRepeat:
                mode = AddressMode::Wrap;
                break;
            case kWrapMirroredRepeat:
                mode = AddressMode::Mirror;
                break;
            case kWrapClampToEdge:
                mode = AddressMode::Clamp;
                break;
            default:
                LogError(L"Unsupported glTF sampler wrap mode detected");
                break;
            }
        };
        mapWrap(sampler.WrapS, working.AddressU);
        mapWrap(sampler.WrapT, working.AddressV);
        // glTF samplers describe only S and T. A 2D texture has no third coordinate, so this mode
        // only needs to be a valid one.
        working.AddressW = AddressMode::Clamp;
    }

    // An absent optional leaves the Material's own initial value in place, except where a default
    // is written out below. Besides filling the material, this marks the images that hold colour
    // in imageSRGB, so it has to run for all materials before the images are queued.
    void ParseGLTFMaterial(Material& material, const GLTFMaterial& source, const GLTFDocument& document,
                           std::vector<bool>& imageSRGB, const std::vector<SamplerDesc>& samplers)
    {
        // Records one use of a texture: image index, sampler, UV set and scale. The image is not
        // loaded yet, so pTexture is left for OnTexturesLoaded. An absent reference creates no
        // TextureInfo.
        auto reference = [&](const std::optional<GLTFTextureRef>& ref, TextureClass textureClass, bool srgb) {
            if (!ref)
                return;
            TextureInfo* info = material.CreateTextureInfo(textureClass);
            if (ref->Scale)
                info->Scale = *ref->Scale;
            const GLTFTexture& texture = document.Textures[ref->Index]; // checked by the reader
            info->ImageIndex           = texture.Source;
            // A texture without a sampler keeps the TextureInfo's own initial sampler description.
            if (texture.Sampler != kGLTFNone && static_cast<size_t>(texture.Sampler) < samplers.size())
                info->TexSamplerDesc = samplers[static_cast<size_t>(texture.Sampler)];
            info->UVSet = ref->TexCoord;
            // The flag belongs to the image, not to this use, and is only set, not cleared. An
            // image used both as colour and as data is therefore loaded as sRGB, whatever the
            // order of the materials.
            if (srgb && texture.Source < imageSRGB.size())
                imageSRGB[texture.Source] = true;
        };

        material.DoubleSided = source.DoubleSided;
        if (source.AlphaMode)
        {
            // OPAQUE matches neither test and leaves BlendMode at its initial value.
            if (*source.AlphaMode == "MASK")
                material.BlendMode = static_cast<uint32_t>(MaterialBlendMode::Mask);
            else if (*source.AlphaMode == "BLEND")
                material.BlendMode = static_cast<uint32_t>(MaterialBlendMode::Blend);
            // Read only together with an alphaMode: without one, glTF's default is OPAQUE, where a
            // cutoff has no effect.
            if (source.AlphaCutoff)
                material.AlphaCutoff = *source.AlphaCutoff;
        }
        if (source.EmissiveFactor)
            material.EmissiveFactor = { (*source.EmissiveFactor)[0], (*source.EmissiveFactor)[1], (*source.EmissiveFactor)[2], 0.0f };

        // Normals and occlusion are data and stay linear; the emissive texture is a colour and is
        // stored as sRGB.
        reference(source.NormalTexture, TextureClass::Normal, false);
        reference(source.OcclusionTexture, TextureClass::Occlusion, false);
        reference(source.EmissiveTexture, TextureClass::Emissive, true);

        // A material that carries both models is read as metallic-roughness, and its
        // specular-glossiness values are ignored.
        if (source.HasMetallicRoughness)
        {
            material.MetallicRoughness = true;
            // PBRFactors has two layouts: here x is metallic and y is roughness, while the
            // specular-glossiness branch puts the specular colour in x, y, z and glossiness in w.
            // The two bool flags tell which one applies.
            material.PBRFactors.x      = source.MetallicFactor.value_or(1.0f);
            if (source.RoughnessFactor)
                material.PBRFactors.y = *source.RoughnessFactor;
            if (source.BaseColorFactor)
            {
                const auto& f         = *source.BaseColorFactor;
                material.AlbedoFactor = { f[0], f[1], f[2], f[3] };
            }
            reference(source.BaseColorTexture, TextureClass::Albedo, true);
            reference(source.MetallicRoughnessTexture, TextureClass::MetalRough, false);
        }
        else if (source.HasSpecularGlossiness)
        {
            material.SpecularGlossiness = true;
            if (source.DiffuseFactor)
            {
                material.AlbedoFactor.x = (*source.DiffuseFactor)[0];
                material.AlbedoFactor.y = (*source.DiffuseFactor)[1];
                material.AlbedoFactor.z = (*source.DiffuseFactor)[2];
            }
            // glTF's default for all four factors is 1, set first and then overwritten by what is
            // given: a glossiness of 0.3 without a specular factor ends as { 1, 1, 1, 0.3 }.
            material.PBRFactors = { 1.0f, 1.0f, 1.0f, 1.0f };
            if (source.GlossinessFactor)
                material.PBRFactors.w = *source.GlossinessFactor;
            if (source.SpecularFactor)
            {
                material.PBRFactors.x = (*source.SpecularFactor)[0];
                material.PBRFactors.y = (*source.SpecularFactor)[1];
                material.PBRFactors.z = (*source.SpecularFactor)[2];
            }
            reference(source.DiffuseTexture, TextureClass::Albedo, true);
            // The specular colour sits in RGB, hence sRGB; glossiness is in alpha, which the sRGB
            // conversion leaves unchanged.
            reference(source.SpecularGlossinessTexture, TextureClass::SpecGloss, true);
        }
    }

    // ---- [SECTION] Meshes -------------------------------------------------------------------

    namespace
    {
        // One vertex or index stream, checked and ready to upload.
        struct PreparedStream
        {
            // False both for an attribute the primitive lacks and for an accessor without
            // elements; phase 2 skips either.
            bool                 Present = false;
            AccessorBytes        Bytes;
            std::vector<float>   Converted;
            std::vector<uint16_t> WideIndices; // unsigned-byte indices widened to 16 bits
            // Points to whichever storage holds the final bytes: the loaded buffer,
            // Bytes.Gathered, Converted or WideIndices. Copying a PreparedStream would leave Data
            // pointing into the source object's vectors.
            const void*          Data   = nullptr;
            size_t               Size   = 0;
            uint32_t             Stride = 0;
            ResourceFormat       Format = ResourceFormat::Unknown;
            uint32_t             Components = 0;
            uint32_t             Count  = 0;
        };
    } // namespace

    // Returns false only from phase 1, before surface is touched or a buffer requested, so a
    // rejected primitive leaves surface as it came in. Phase 2 ends in true even when a buffer
    // could not be created: that is logged and the other streams are still made. The context is
    // only read, which lets meshes load in parallel.
    bool GLTFLoader::LoadPrimitive(GLTFLoadContext& context, GeometryUpload& upload, uint32_t meshIndex, uint32_t primitiveIndex,
                                   Surface& surface)
    {
        const GLTFDocument&  doc       = context.Document;
        const GLTFPrimitive& primitive = doc.Meshes[meshIndex].Primitives[primitiveIndex];
        const std::wstring   where     = context.FilePath + L": mesh " + std::to_wstring(meshIndex) + L", primitive " +
                                   std::to_wstring(primitiveIndex);

        // Phase 1: check and prepare every stream; nothing is created until all of them pass.
        std::array<PreparedStream, kGLTFAttributeCount> streams;
        for (uint32_t a = 0; a < kGLTFAttributeCount; ++a)
        {
            if (primitive.Attributes[a] == kGLTFNone)
                continue;
            const GLTFAccessor& accessor = doc.Accessors[static_cast<size_t>(primitive.Attributes[a])];
            PreparedStream&     stream   = streams[a];
            std::wstring        why;
            if (!GetAccessorBytes(context, accessor, stream.Bytes, why))
            {
                LogError(L"%ls: %ls: accessor %lld %ls", where.c_str(), kAttributeNames[a],
                         static_cast<long long>(primitive.Attributes[a]), why.c_str());
                return false;
            }
            stream.Present    = accessor.Count > 0;
            stream.Count      = accessor.Count;
            // A matrix gets 0 components, which makes the format Unknown; otherwise a MAT2, with
            // its four components, would pass for a VEC4.
            stream.Components = accessor.IsVector ? accessor.ComponentCount : 0;
            stream.Format     = GetAccessorFormat(stream.Components, accessor.ComponentType);
            stream.Stride     = accessor.ElementSize();
            stream.Data       = stream.Bytes.Data;
            stream.Size       = static_cast<size_t>(stream.Stride) * accessor.Count;

            if (accessor.ComponentType != kGLTFFloat)
            {
                if (!kConvertAttribute[a])
                {
                    LogError(L"%ls: %ls: Unsupported component type for vertex attribute.", where.c_str(), kAttributeNames[a]);
                }
                else if (ConvertToFloat(stream.Bytes.Data, accessor.ComponentType, size_t(accessor.Count) * accessor.ComponentCount,
                                        stream.Converted))
                {
                    // From here the stream describes the converted copy. 100 TEXCOORD_0 values
                    // stored as VEC2 of unsigned short take 400 bytes; as floats they have a
                    // stride of 8 and a size of 800.
                    stream.Format = GetAccessorFormat(stream.Components, kGLTFFloat);
                    stream.Stride = accessor.ComponentCount * sizeof(float);
                    stream.Data   = stream.Converted.data();
                    stream.Size   = stream.Converted.size() * sizeof(float);
                }
                else
                {
                    LogError(L"%ls: %ls: Unsupported component type conversion for vertex attribute.", where.c_str(), kAttributeNames[a]);
                    return false;
                }
            }
            // Phase 2 casts the size to 32 bits. The test has to follow the conversion, which can
            // make a stream of byte components four times larger.
            if (stream.Size > std::numeric_limits<uint32_t>::max())
            {
                LogError(L"%ls: %ls: the vertex buffer would be larger than 4 GiB", where.c_str(), kAttributeNames[a]);
                return false;
            }
        }

        PreparedStream indices;
        if (primitive.Indices != kGLTFNone)
        {
            const GLTFAccessor& accessor = doc.Accessors[static_cast<size_t>(primitive.Indices)];
            std::wstring        why;
            if (accessor.ComponentCount != 1 || !accessor.IsVector)
            {
                LogError(L"%ls: indices: Indices types are only scalar", where.c_str());
                return false;
            }
            if (accessor.ComponentType != kGLTFUnsignedByte && accessor.ComponentType != kGLTFUnsignedShort &&
                accessor.ComponentType != kGLTFUnsignedInt)
            {
                LogError(L"%ls: indices: Unsupported component type for index buffer.", where.c_str());
                return false;
            }
            if (!GetAccessorBytes(context, accessor, indices.Bytes, why))
            {
                LogError(L"%ls: indices: accessor %lld %ls", where.c_str(), static_cast<long long>(primitive.Indices), why.c_str());
                return false;
            }
            indices.Present = accessor.Count > 0;
            indices.Count   = accessor.Count;
            indices.Data    = indices.Bytes.Data;
            indices.Stride  = accessor.ElementSize();
            // Byte and short indices share R16_UINT, because bytes are widened just below.
            indices.Format  = accessor.ComponentType == kGLTFUnsignedInt ? ResourceFormat::R32_UINT : ResourceFormat::R16_UINT;
            if (accessor.ComponentType == kGLTFUnsignedByte)
            {
                // Byte indices are valid glTF; the GPU takes 16 or 32 bits.
                indices.WideIndices.assign(indices.Bytes.Data, indices.Bytes.Data + accessor.Count);
                // Data, Stride and, further down, Size must all describe the widened copy: 36 byte
                // indices become 72 bytes at a stride of 2, each with its value unchanged.
                indices.Data   = indices.WideIndices.data();
                indices.Stride = sizeof(uint16_t);
            }
            indices.Size = static_cast<size_t>(indices.Stride) * accessor.Count;

            // An index past the vertices would make the GPU read outside the vertex buffers.
            const uint32_t vertexCount = streams[0].Present ? streams[0].Count : 0;
            // vertexCount is the POSITION count, or 0 without positions, in which case the first
            // index already rejects the primitive. With 24 vertices, index 23 passes and 24 fails.
            // The loop reads the final 2- or 4-byte form, so it has to come after the widening.
            for (uint32_t i = 0; i < accessor.Count; ++i)
            {
                uint32_t value = 0;
                if (indices.Stride == 2)
                {
                    uint16_t v;
                    std::memcpy(&v, static_cast<const uint8_t*>(indices.Data) + i * 2, 2);
                    value = v;
                }
                else
                {
                    std::memcpy(&value, static_cast<const uint8_t*>(indices.Data) + i * 4, 4);
                }
                if (value >= vertexCount)
                {
                    LogError(L"%ls: indices: index %u at position %u is past the %u vertices", where.c_str(), value, i, vertexCount);
                    return false;
                }
            }
            if (indices.Size > std::numeric_limits<uint32_t>::max())
            {
                LogError(L"%ls: indices: the index buffer would be larger than 4 GiB", where.c_str());
                return false;
            }
        }

        // Phase 2: bounds, buffers and material.
        if (primitive.Attributes[0] != kGLTFNone)
        {
            // The bounds come from the accessor's declared min and max, not from the vertices.
            // Unless both are given, the surface keeps its initial bounds.
            const GLTFAccessor& position = doc.Accessors[static_cast<size_t>(primitive.Attributes[0])];
            if (position.MinCount > 0 && position.MaxCount > 0)
            {
                const Vec4 max{ position.Max[0], position.Max[1], position.Max[2], position.Max[3] };
                const Vec4 min{ position.Min[0], position.Min[1], position.Min[2], position.Min[3] };
                // Centre and half extents of the box: min (-1, 0, -2) and max (3, 4, 2) give a
                // centre of (1, 2, 0) and a Radius of (2, 2, 2). Center.w is set to 1 only after
                // the subtraction; for VEC3 positions, setting it earlier would put -1 into
                // Radius.w.
                surface.Center   = Scale(Add(max, min), 0.5f);
                surface.Radius   = Subtract(max, surface.Center);
                surface.Center.w = 1.0f;
            }
        }
        for (uint32_t a = 0; a < kGLTFAttributeCount; ++a)
        {
            const PreparedStream& stream = streams[a];
            if (!stream.Present)
                continue;
            VertexBufferInformation& record = surface.VertexBuffers[a];
            record.ComponentCount           = stream.Components;
            record.Format                   = stream.Format;
            record.Count                    = stream.Count;
            record.Stride                   = stream.Stride;
            const BufferDesc desc = MakeBufferDesc(BufferType::Vertex, L"VertexBuffer", static_cast<uint32_t>(stream.Size), stream.Stride);
            // The source bytes may belong to streams, which is destroyed when this function
            // returns, while LoadMesh calls Execute only after the last primitive. CreateBuffer
            // may therefore not put off reading them until Execute.
            record.pBuffer = upload.CreateBuffer(desc, stream.Data, stream.Size, ResourceState::VertexBufferResource);
            if (!record.pBuffer)
                LogError(L"%ls: %ls: the vertex buffer could not be created", where.c_str(), kAttributeNames[a]);
        }
        if (indices.Present)
        {
            surface.IndexBuffer.Format = indices.Format;
            surface.IndexBuffer.Count  = indices.Count;
            const BufferDesc desc = MakeBufferDesc(BufferType::Index, L"IndexBuffer", static_cast<uint32_t>(indices.Size),
                                                   static_cast<uint32_t>(indices.Format));
            surface.IndexBuffer.pBuffer = upload.CreateBuffer(desc, indices.Data, indices.Size, ResourceState::IndexBufferResource);
            if (!surface.IndexBuffer.pBuffer)
                LogError(L"%ls: the index buffer could not be created", where.c_str());
        }

        const auto& materials = context.Block->Materials;
        // No material means material 0. An index out of range is reported and falls back to the
        // same one, so pMaterial is set in either case.
        int64_t     material  = primitive.Material == kGLTFNone ? 0 : primitive.Material;
        if (material < 0 || static_cast<size_t>(material) >= materials.size())
        {
            LogError(L"%ls: Referenced material out of bounds (material %lld; the document has %zu); using material 0",
                     where.c_str(), static_cast<long long>(material), materials.size());
            material = 0;
        }
        // A non-owning pointer: the block owns the material, and its list no longer changes once
        // the mesh tasks run.
        surface.pMaterial = materials[static_cast<size_t>(material)].get();
        return true;
    }

    // Runs as one task per mesh. All primitives share one upload, so their buffers go out with a
    // single Execute, and the finished mesh is stored in slot index, which no other task writes.
    void GLTFLoader::LoadMesh(GLTFLoadContext& context, uint32_t index)
    {
        const GLTFMesh&    source = context.Document.Meshes[index];
        // The folder is part of the name, which keeps equally named meshes from different folders
        // apart. A mesh without a name is called after its index, such as Mesh_3.
        const std::wstring name   = context.BaseFolder + (source.Name ? Wide(*source.Name) : L"Mesh_" + std::to_wstring(index));
        auto               mesh   = std::make_unique<Mesh>(name, source.Primitives.size());
        mesh->MeshIndex           = index;

        std::unique_ptr<GeometryUpload> upload = GetContentEnvironment().BeginGeometryUpload();
        for (uint32_t p = 0; p < source.Primitives.size(); ++p)
        {
            // A primitive that fails its checks stays an empty surface (nothing to draw) with
            // the first material.
            if (!LoadPrimitive(context, *upload, index, p, *mesh->Surfaces[p]))
                mesh->Surfaces[p]->pMaterial = context.Block->Materials.front().get();
        }
        upload->Execute();
        // Sized now; built in the scene task, once every mesh of the load is in.
        if (GetContentEnvironment().BuildRayTracingAccelerationStructure())
            GetContentEnvironment().PrepareAccelerationStructure(*mesh);
        context.Block->Meshes[index] = std::move(mesh);
    }

    // ---- [SECTION] Animations ---------------------------------------------------------------

    void GLTFLoader::LoadAnimation(GLTFLoadContext& context, uint32_t index)
    {
        // Channels are checked one at a time: one that fails is logged and skipped, and the rest
        // are still loaded. The Animation is stored even when no channel passes, so its slot does
        // not stay null.
        const GLTFDocument&  doc    = context.Document;
        const GLTFAnimation& source = doc.Animations[index];
        auto                 animation = std::make_unique<Animation>();
        // Sized to the nodes even without channels: every node's component looks its channel up.
        animation->Channels.resize(doc.Nodes.size());

        for (uint32_t c = 0; c < source.Channels.size(); ++c)
        {
            const GLTFAnimationChannel& channel = source.Channels[c];
            const std::wstring          where   = context.FilePath + L": animations[" + std::to_wstring(index) + L"].channels[" +
                                       std::to_wstring(c) + L"]";
            // Scale is the starting value, so the last test below only has to separate "scale"
            // from paths that are not handled, such as morph target "weights".
            uint32_t path = kScalePath;
            if (channel.Path == "translation")
                path = kTranslationPath;
            else if (channel.Path == "rotation")
                path = kRotationPath;
            else if (channel.Path != "scale")
            {
                LogWarning(L"%ls: path \"%ls\" is not animated (only translation, rotation and scale are)", where.c_str(),
                           Wide(channel.Path).c_str());
                continue;
            }

            // Several channels may name the same glTF sampler; each builds its own AnimSampler
            // with its own copy of the keys.
            const GLTFAnimationSampler& sampler = source.Samplers[channel.Sampler];
            const GLTFAccessor&         input   = doc.Accessors[sampler.Input];
            const GLTFAccessor&         output  = doc.Accessors[sampler.Output];
            if (input.ComponentType != kGLTFFloat || input.ComponentCount != 1)
            {
                LogError(L"%ls: key times (accessor %u) are not scalar floats", where.c_str(), sampler.Input);
                continue;
            }
            // Rotations are quaternions with four components; translation and scale have three.
            // The test below also asks for IsVector, because a MAT2 has four components as well.
            const uint32_t expectedDimension = path == kRotationPath ? 4 : 3;
            if (output.ComponentType != kGLTFFloat || output.ComponentCount != expectedDimension || !output.IsVector)
            {
                static constexpr const wchar_t* kStrideMessages[3] = {
                    L"Animation translation stride differs from expected value",
                    L"Animation rotation stride differs from expected value",
                    L"Animation scale stride differs from expected value",
                };
                LogError(L"%ls: %ls (accessor %u)", where.c_str(), kStrideMessages[path], sampler.Output);
                continue;
            }
            // Each key time needs a value to go with it; values beyond the number of key times are
            // accepted.
            if (output.Count < input.Count)
            {
                LogError(L"%ls: accessor %u holds %u values for %u key times", where.c_str(), sampler.Output, output.Count, input.Count);
                continue;
            }

            auto         animSampler = std::make_unique<AnimSampler>();
            bool         ok          = true;
            std::wstring why;
            // Key times and values take the same path. Each tuple pairs a source accessor with its
            // target; the accessor index is there only for the message.
            for (auto [accessor, target, accessorIndex] :
                 { std::tuple{ &input, &animSampler->Input, sampler.Input }, std::tuple{ &output, &animSampler->Output, sampler.Output } })
            {
                AccessorBytes bytes;
                if (!GetAccessorBytes(context, *accessor, bytes, why))
                {
                    LogError(L"%ls: accessor %u %ls", where.c_str(), accessorIndex, why.c_str());
                    ok = false;
                    break;
                }
                // A copy and not a pointer: BuildSceneEntities clears BufferData at the end of the
                // load, while the animation lives on in the block.
                target->Data.assign(bytes.Data, bytes.Data + size_t(accessor->Count) * accessor->ElementSize());
                target->Count     = accessor->Count;
                target->Stride    = accessor->ElementSize();
                target->Dimension = accessor->ComponentCount;
                target->Min       = { accessor->Min[0], accessor->Min[1], accessor->Min[2], accessor->Min[3] };
                target->Max       = { accessor->Max[0], accessor->Max[1], accessor->Max[2], accessor->Max[3] };
            }
            if (!ok)
                continue;

            // The key times' maximum, from the data when "max" is missing; never NaN.
            float lastKey = 0.0f;
            // A declared maximum is taken as it stands when it is finite. Otherwise the keys are
            // scanned and non-finite ones skipped: 0, 0.5, NaN and 2 give 2. Since lastKey starts
            // at 0, an accessor without keys or with only negative ones gives 0.
            if (input.MaxCount > 0 && std::isfinite(input.Max[0]))
            {
                lastKey = input.Max[0];
            }
            else
            {
                for (uint32_t k = 0; k < input.Count; ++k)
                {
                    float key;
                    std::memcpy(&key, animSampler->Input.Data.data() + k * sizeof(float), sizeof(float));
                    if (std::isfinite(key))
                        lastKey = std::max(lastKey, key);
                }
                // Input.Max was copied from the accessor above, where the maximum was absent or
                // not finite, so it is replaced to agree with lastKey.
                animSampler->Input.Max.x = lastKey;
            }

            AnimChannel&                  slots = animation->Channels[channel.Node];
            std::unique_ptr<AnimSampler>& slot  = path == kTranslationPath ? slots.TranslationSampler
                                                  : path == kRotationPath  ? slots.RotationSampler
                                                                           : slots.ScaleSampler;
            // The first channel for a node and path wins. This test comes before Duration is
            // raised, so an ignored channel cannot lengthen the animation.
            if (slot)
            {
                LogError(L"%ls: node %u already has a %ls sampler in this animation; the channel is ignored", where.c_str(),
                         channel.Node, Wide(channel.Path).c_str());
                continue;
            }
            slot                = std::move(animSampler);
            // The animation lasts as long as its longest accepted channel: last keys at 1.5 and
            // 2.0 give 2.0.
            animation->Duration = std::max(animation->Duration, lastKey);
        }
        context.Block->Animations[index] = std::move(animation);
    }

    // ---- [SECTION] Scene graph, cameras and lights ------------------------------------------

    void GLTFLoader::ParseLights(GLTFLoadContext& context)
    {
        // Each light in the document gives exactly one entry, even one of unknown type, because a
        // node's light index is used directly on context.Lights.
        for (const GLTFLight& source : context.Document.Lights)
        {
            LightComponentData light;
            if (source.Color)
                light.Color = { (*source.Color)[0], (*source.Color)[1], (*source.Color)[2], 0.0f };
            light.Intensity = source.Intensity.value_or(1.0f);
            // In glTF a range is positive and an absent one means unlimited, so -1 cannot be
            // mistaken for a given range.
            light.Range     = source.Range.value_or(-1.0f);
            if (source.Type == "directional")
            {
                light.Type      = LightType::Directional;
                light.DepthBias = kDirectionalAndPointDepthBias;
            }
            else if (source.Type == "spot")
            {
                light.Type               = LightType::Spot;
                light.SpotInnerConeAngle = source.InnerConeAngle.value_or(0.0f);
                light.SpotOuterConeAngle = source.OuterConeAngle.value_or(kDefaultOuterConeAngle);
                light.DepthBias          = kSpotDepthBias;
            }
            else if (source.Type == "point")
            {
                light.Type      = LightType::Point;
                light.DepthBias = kDirectionalAndPointDepthBias;
            }
            else
            {
                LogWarning(L"Unknown light type. Using default type");
                light.Type      = LightType::Directional;
                light.DepthBias = kDirectionalAndPointDepthBias;
            }
            // glTF makes the name optional.
            if (source.Name)
                light.Name = Wide(*source.Name);
            context.Lights.push_back(std::move(light));
        }
    }

    void GLTFLoader::ParseCameras(GLTFLoadContext& context)
    {
        // The aspect ratio comes from the display at load time, not from the document. A height of
        // 0 gives 1 instead of a division by zero.
        const ResolutionInfo res    = GetContentEnvironment().GetResolutionInfo();
        const float          aspect = res.DisplayHeight != 0 ? static_cast<float>(res.DisplayWidth) / static_cast<float>(res.DisplayHeight) : 1.0f;
        for (const GLTFCamera& source : context.Document.Cameras)
        {
            CameraComponentData camera;
            // Starting values that remain for a camera of unknown type. Such a camera is still
            // added to the list, so that the indices of those after it stay right.
            camera.Type  = CameraType::Perspective;
            camera.Znear = 0.1f;
            camera.Zfar  = 100.0f;
            if (source.Name)
                camera.Name = Wide(*source.Name);
            if (source.Type == "perspective")
            {
                camera.Znear  = source.Znear;
                camera.Zfar   = source.Zfar;
                camera.Aspect = aspect;
                // Narrows the view when YFov times the aspect would exceed pi / 2. At 1920 x 1080
                // the aspect is about 1.78 and the limit about 0.884 radians (50.6 degrees): a
                // yfov of 0.7 is kept, while 1.0 becomes 0.884.
                camera.YFov   = std::min(source.YFov, kMaxVerticalFovTimesAspect / aspect);
            }
            else if (source.Type == "orthographic")
            {
                camera.Type  = CameraType::Orthographic;
                camera.Znear = source.Znear;
                camera.Zfar  = source.Zfar;
                camera.Xmag  = source.Xmag;
                camera.Ymag  = source.Ymag;
            }
            else
            {
                LogWarning(L"Unknown camera type");
                // A usable projection all the same: the widest the perspective limit allows.
                camera.Aspect = aspect;
                camera.YFov   = kMaxVerticalFovTimesAspect / aspect;
            }
            context.Cameras.push_back(camera);
        }
    }

    // Turns one node into an entity with its components, then does the same for its children,
    // depth first. parent and dataBlock are both null for a root and both set for any other node.
    // It runs after both parts of the load are done, so textures, meshes and animations are
    // already in place.
    void GLTFLoader::VisitNode(GLTFLoadContext& context, uint32_t nodeIndex, Entity* parent, EntityDataBlock* dataBlock)
    {
        const GLTFNode&    node = context.Document.Nodes[nodeIndex];
        ContentBlock&      block = *context.Block;
        const std::wstring name  = node.Name ? Wide(*node.Name) : std::wstring(L"un-named");

        // 1. The entity: a root starts its own data block, which takes the whole subtree.
        Entity* entity = nullptr;
        if (parent != nullptr)
        {
            // A child entity is owned by its parent. The data block owns only the root entity,
            // together with the components of the whole subtree.
            entity = parent->AddChild(std::make_unique<Entity>(name.c_str(), parent));
        }
        else
        {
            auto newBlock     = std::make_unique<EntityDataBlock>();
            newBlock->pEntity = std::make_unique<Entity>(name.c_str(), nullptr);
            entity            = newBlock->pEntity.get();
            // Replaces the null passed in for a root. The pointer stays valid after the push_back
            // below, which moves the unique_ptr and not the block it owns.
            dataBlock         = newBlock.get();
            block.EntityDataBlocks.push_back(std::move(newBlock));
        }

        // 2. Transforms.
        Mat4 local;
        if (node.Matrix)
        {
            // Four numbers per column, so elements 12 to 14, the translation, land in Columns[3].
            for (int c = 0; c < 4; ++c)
                local.Columns[c] = { (*node.Matrix)[c * 4 + 0], (*node.Matrix)[c * 4 + 1], (*node.Matrix)[c * 4 + 2], (*node.Matrix)[c * 4 + 3] };
        }
        else
        {
            const auto& t = node.Translation;
            const auto& r = node.Rotation;
            const auto& s = node.Scale;
            // Applied from right to left: scale, rotation, translation. With scale 2, no rotation
            // and translation (5, 0, 0), the point (1, 0, 0) goes to (7, 0, 0); translating first
            // would give (12, 0, 0).
            local = TranslationMatrix(t[0], t[1], t[2]) * RotationMatrix(Vec4{ r[0], r[1], r[2], r[3] }) * ScaleMatrix(s[0], s[1], s[2]);
        }
        // Relies on the parent's world transform, which is set before its children are visited.
        const Mat4 world = parent != nullptr ? parent->GetTransform() * local : local;
        entity->SetTransform(world);
        // Equal to the current transform, so a new entity shows no motion between its previous and
        // current position.
        entity->SetPrevTransform(world);

        const std::wstring where = context.FilePath + L": node " + std::to_wstring(nodeIndex) + L" (" + name + L")";
        // The data goes into the block before the component is created, so raw has an owner that
        // outlasts this call. When create returns null, the data stays in the block and the caller
        // gets null.
        auto spawn = [&](ComponentMgr* manager, std::unique_ptr<ComponentData> data, auto&& create) -> Component* {
            ComponentData* raw = data.get();
            dataBlock->ComponentsData.push_back(std::move(data));
            std::unique_ptr<Component> component = create(manager, raw);
            Component*                 result    = component.get();
            if (component)
                dataBlock->Components.push_back(std::move(component));
            (void)manager;
            return result;
        };
        auto spawnDefault = [&](ComponentMgr* manager, ComponentData* raw) { return manager->SpawnComponent(entity, raw); };

        // 3. Components: animation, light, mesh, camera.
        if (AnimationComponentMgr* animations = AnimationComponentMgr::Get(); animations != nullptr && !block.Animations.empty())
        {
            // Once the block has any animation, each node gets this component, with or without
            // channels of its own. NodeIndex selects its entry in an animation's Channels.
            auto data        = std::make_unique<AnimationComponentData>();
            data->NodeIndex  = nodeIndex;
            // Points into the ContentBlock itself, whose address does not change when
            // BuildSceneEntities moves the unique_ptr that owns it.
            data->Animations = &block.Animations;
            auto* component  = static_cast<AnimationComponent*>(spawn(animations, std::move(data), spawnDefault));
            if (component != nullptr)
                component->SetLocalTransform(local);
        }
        if (LightComponentMgr* lights = LightComponentMgr::Get(); lights != nullptr && node.Light != kGLTFNone && !context.Lights.empty())
        {
            // The cast turns a negative index into a huge one, so a single comparison covers both
            // ends. A bad index costs the node only its light; the entity and its other components
            // are still made.
            if (static_cast<uint64_t>(node.Light) >= context.Lights.size())
                LogError(L"%ls: Referenced light out of bounds (light %lld; the document has %zu)", where.c_str(),
                         static_cast<long long>(node.Light), context.Lights.size());
            else
                spawn(lights, std::make_unique<LightComponentData>(context.Lights[static_cast<size_t>(node.Light)]),
                      [&](ComponentMgr*, ComponentData* raw) {
                          return lights->SpawnLightComponent(entity, static_cast<LightComponentData*>(raw));
                      });
        }
        if (MeshComponentMgr* meshes = MeshComponentMgr::Get(); meshes != nullptr && node.Mesh != kGLTFNone && !block.Meshes.empty())
        {
            // An empty slot is treated like a bad index, so pMesh is not null for any component
            // spawned here.
            if (static_cast<uint64_t>(node.Mesh) >= block.Meshes.size() || !block.Meshes[static_cast<size_t>(node.Mesh)])
            {
                LogError(L"%ls: Referenced mesh out of bounds (mesh %lld; the document has %zu)", where.c_str(),
                         static_cast<long long>(node.Mesh), block.Meshes.size());
            }
            else
            {
                auto data   = std::make_unique<MeshComponentData>();
                // Nodes that name the same mesh share it; ownership stays with the block's Meshes
                // list.
                data->pMesh = block.Meshes[static_cast<size_t>(node.Mesh)].get();
                data->pMesh->MeshIndex = static_cast<uint32_t>(node.Mesh);
                spawn(meshes, std::move(data), spawnDefault);
            }
        }
        if (CameraComponentMgr* cameras = CameraComponentMgr::Get(); cameras != nullptr && node.Camera != kGLTFNone && !context.Cameras.empty())
        {
            if (static_cast<uint64_t>(node.Camera) >= context.Cameras.size())
            {
                LogError(L"%ls: Referenced camera out of bounds (camera %lld; the document has %zu)", where.c_str(),
                         static_cast<long long>(node.Camera), context.Cameras.size());
            }
            else
            {
                // Each node gets its own copy of the parsed camera, so two nodes with the same
                // camera index do not share data.
                spawn(cameras, std::make_unique<CameraComponentData>(context.Cameras[static_cast<size_t>(node.Camera)]), spawnDefault);
                const std::wstring wanted = GetContentEnvironment().CameraName();
                // The configured name is compared with the node's name, not the camera's. The
                // first match in visiting order wins across all scenes; with no name configured,
                // that is the first camera reached.
                if (block.ActiveCamera == nullptr && (wanted.empty() || wanted == name))
                    block.ActiveCamera = entity;
            }
        }

        // 4. Children (the reader made sure each node is reached once and the depth is bounded).
        for (uint32_t child : node.Children)
            VisitNode(context, child, entity, dataBlock);
    }

    void GLTFLoader::BuildBLAS(const std::vector<Mesh*>& meshes)
    {
        // Null entries are filtered out first, and with nothing left the environment is not called
        // at all.
        std::vector<Mesh*> present;
        std::copy_if(meshes.begin(), meshes.end(), std::back_inserter(present), [](const Mesh* mesh) { return mesh != nullptr; });
        if (!present.empty())
            GetContentEnvironment().BuildAccelerationStructures(present);
    }

    // The last step of a load, run by PartDone on the thread that finished the final part. The
    // order matters: acceleration structures and entities are made while the context still owns
    // the block, which is then moved out and leaves context.Block null.
    void GLTFLoader::BuildSceneEntities(GLTFLoadContext& context)
    {
        const GLTFDocument& doc = context.Document;
        if (GetContentEnvironment().BuildRayTracingAccelerationStructure())
        {
            std::vector<Mesh*> meshes;
            for (const auto& mesh : context.Block->Meshes)
                meshes.push_back(mesh.get());
            BuildBLAS(meshes);
        }
        // Only the entities are left out. The block with its materials, textures and meshes is
        // still handed over below.
        if (!doc.HasNodes || !doc.HasScenes)
        {
            LogError(L"%ls: Could not find nodes and / or scene. No scene entities will be created!", context.FilePath.c_str());
        }
        else
        {
            // All scenes in the document are instantiated, not just a default one. The null parent
            // makes each root start its own data block.
            for (const GLTFScene& scene : doc.Scenes)
            {
                for (uint32_t root : scene.Nodes)
                    VisitNode(context, root, nullptr, nullptr);
            }
        }
        // The file path, not its folder: two scenes in one folder are two pieces of content.
        std::unique_ptr<ContentBlock> block = std::move(context.Block);
        m_manager.StartManagingContent(context.FilePath, block, true);
        // The buffer data and document go with the last reference to the context.
        context.BufferData.clear();
    }

} // namespace vessra
