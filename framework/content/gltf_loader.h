#pragma once

#include "content_loader.h"
#include "gltf_document.h"

#include "core/math/vector_math.h"
#include "render/sampler.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class Entity;
    class GeometryUpload;
    class Texture;
    struct Animation;
    struct CameraComponentData;
    struct ContentBlock;
    struct EntityDataBlock;
    struct LightComponentData;
    struct Material;
    struct Mesh;
    struct Surface;

    // The state of one load, shared by its tasks; the last task to finish frees it.
    struct GLTFLoadContext
    {
        GLTFLoadContext();
        ~GLTFLoadContext();

        std::wstring                          FilePath;   // the ".gltf" file, also the content name
        std::wstring                          BaseFolder; // its folder with the trailing separator
        GLTFDocument                          Document;
        std::vector<std::vector<uint8_t>>     BufferData; // one per glTF buffer, the bytes actually read
        std::vector<bool>                     ImageSRGB;
        std::vector<SamplerDesc>              Samplers;
        std::vector<LightComponentData>       Lights;
        std::vector<CameraComponentData>      Cameras;
        std::unique_ptr<ContentBlock>         Block;
        // The scene task runs once both the geometry and the textures are in (a continuation, so
        // no worker ever waits).
        std::atomic<int32_t>                  PendingParts = 2;
    };

    // glTF sampler to SamplerDesc: filter, addressU and addressV from the glTF codes (addressW
    // stays clamp). working carries the values an unsupported code leaves unchanged.
    void MapGLTFSampler(const GLTFSampler& sampler, bool overrideSceneSamplers, SamplerDesc& working);

    // Fills material from the document's material; marks the images used as colour as sRGB.
    void ParseGLTFMaterial(Material& material, const GLTFMaterial& source, const GLTFDocument& document,
                           std::vector<bool>& imageSRGB, const std::vector<SamplerDesc>& samplers);

    // Loads one glTF 2.0 document (".gltf" with external buffers and images) into one content
    // block: buffer files, then meshes and animations, in parallel with the images; the scene
    // graph is built when both are done. Every failure names the file and the element and ends
    // the load's pending count.
    class GLTFLoader : public ContentLoader
    {
    public:
        explicit GLTFLoader(ContentManager& manager)
            : ContentLoader(manager)
        {
        }
        ~GLTFLoader() override = default;

        // loadParams: a const std::wstring*, the path of the ".gltf" file.
        void LoadAsync(void* loadParams) override;
        void LoadMultipleAsync(void* loadParams) override;

        // The task steps (public for tests that drive one step).
        void LoadGLTFContent(const std::wstring& path);
        void LoadBuffer(GLTFLoadContext& context, uint32_t index, const std::wstring& path);
        void LoadMeshesAndAnimations(const std::shared_ptr<GLTFLoadContext>& context);
        void LoadMesh(GLTFLoadContext& context, uint32_t index);
        void LoadAnimation(GLTFLoadContext& context, uint32_t index);
        void OnTexturesLoaded(GLTFLoadContext& context, const std::vector<const Texture*>& textures);
        void BuildSceneEntities(GLTFLoadContext& context);

    private:
        // Counts down one of the two parts; the last one builds the scene.
        void PartDone(const std::shared_ptr<GLTFLoadContext>& context);
        void ParseLights(GLTFLoadContext& context);
        void ParseCameras(GLTFLoadContext& context);
        void VisitNode(GLTFLoadContext& context, uint32_t nodeIndex, Entity* parent, EntityDataBlock* dataBlock);
        // Builds the bottom-level acceleration structures of the load's meshes (null entries are
        // skipped) and waits for the GPU.
        void BuildBLAS(const std::vector<Mesh*>& meshes);
        bool LoadPrimitive(GLTFLoadContext& context, GeometryUpload& upload, uint32_t meshIndex, uint32_t primitiveIndex,
                           Surface& surface);
    };

} // namespace vessra
