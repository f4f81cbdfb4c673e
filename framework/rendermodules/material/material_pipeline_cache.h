#pragma once

#include "material_defines.h"

#include "render/pipeline_object.h"
#include "render/sampler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    class Entity;
    class ParameterSet;
    class Texture;
    struct ContentBlock;

    // One register of the pass's texture table; free when pTexture is null and RefCount 0.
    struct BoundTexture
    {
        const Texture* pTexture = nullptr; // not owned
        uint32_t       RefCount = 0;
    };

    // One drawn surface instance.
    struct PipelineSurfaceInfo
    {
        const Entity*  pOwner   = nullptr;
        const Surface* pSurface = nullptr;
        TextureIndices Indices;
    };

    // The surfaces drawn with one pipeline.
    struct PipelineSurfaceGroup
    {
        std::unique_ptr<PipelineObject>  Pipeline;
        uint64_t                         PipelineHash   = 0;
        uint32_t                         UsedAttributes = 0; // vertex streams the pipeline reads
        std::vector<PipelineSurfaceInfo> RenderSurfaces;
    };

    // What a module that draws loaded meshes gives its cache.
    struct MaterialPipelineCacheDesc
    {
        const wchar_t* SamplerName       = L"";
        uint32_t       TextureSlotLimit  = 0;
        uint32_t       SamplerLimit      = 0;
        uint32_t       BaseAttributeMask = 0;
        // Whether the module draws the surface (its material decides).
        std::function<bool(const Surface&)> TakesSurface;
        // Put in front of every surface's material defines.
        DefineList LeadingDefines;
        // Replaces AddMaterialDefines for passes with their own define set (defines, surface);
        // returns the vertex streams the pipeline reads.
        std::function<uint32_t(DefineList&, const Surface&)> AddDefines;
        // Records only the albedo texture, and only for metallic-roughness or specular-glossiness
        // materials (passes that read nothing but its alpha).
        bool AlbedoOnly = false;
        // Builds the pipeline of a new define set (defines, vertex streams, a surface with them).
        std::function<std::unique_ptr<PipelineObject>(const DefineList&, uint32_t, const Surface&)> BuildPipeline;
        // Sampler::CreateSampler when empty.
        std::function<std::unique_ptr<Sampler>(const wchar_t*, const SamplerDesc&)> CreateSampler;
    };

    // Surfaces of loaded content filed by pipeline, their material textures in one bindless table
    // and their samplers in one sampler table. The content callbacks run on loader threads and only
    // record under the cache's mutex; the tables reach the GPU through WriteBindings on the main
    // thread before the pass binds its set, so a load never touches a set the GPU may be reading.
    class MaterialPipelineCache
    {
    public:
        explicit MaterialPipelineCache(MaterialPipelineCacheDesc desc);
        // Reports groups that still hold surfaces, then deletes pipelines and samplers.
        ~MaterialPipelineCache();

        MaterialPipelineCache(const MaterialPipelineCache&)            = delete;
        MaterialPipelineCache& operator=(const MaterialPipelineCache&) = delete;

        // Files every surface of the block's mesh components that the module takes. "Too many
        // textures." / "Too many samplers." are critical once the tables outgrow their limits.
        void OnContentLoaded(const ContentBlock& block);
        // Removes the block's surfaces and releases their texture slots.
        void OnContentUnloaded(const ContentBlock& block);

        // One surface of owner (the content callbacks call these for each surface).
        void AddSurface(const Entity* pOwner, const Surface& surface);
        void RemoveSurface(const Entity* pOwner, const Surface& surface);

        // For devices without partially bound descriptors: every slot and sampler register with
        // nothing of its own holds these (set before the first WriteBindings; not owned).
        void SetFreeSlotFallback(const Texture* pTexture, const Sampler* pSampler);

        // Execute walks the groups while holding this lock.
        std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_mutex); }

        // Writes the slots and samplers changed since the last call into set. Main thread only,
        // under the lock that also covers the walk that draws with them: a surface filed after
        // the write would otherwise be drawn with a slot the set does not hold yet.
        void WriteBindings(ParameterSet& set, const std::unique_lock<std::mutex>& heldLock);
        // The same through setters (register, resource).
        void WriteBindings(const std::function<void(uint32_t, const Texture*)>& setTexture,
                           const std::function<void(uint32_t, const Sampler*)>&  setSampler,
                           const std::unique_lock<std::mutex>&                    heldLock);
        const std::vector<PipelineSurfaceGroup>& GetGroups() const { return m_groups; }
        const std::vector<BoundTexture>&         GetTextureSlots() const { return m_slots; }
        size_t                                   GetSamplerCount() const { return m_samplers.size(); }
        const MaterialPipelineCacheDesc&         GetDesc() const { return m_desc; }

    private:
        // Slot of the material's texture of textureClass (-1 without one), its sampler in samplerIndex.
        int32_t  AddTexture(const Material& material, TextureClass textureClass, int32_t& samplerIndex);
        uint32_t FindOrCreatePipeline(const Surface& surface);
        void     ReleaseSlot(int32_t slot);

        MaterialPipelineCacheDesc                m_desc;
        mutable std::mutex                       m_mutex;
        std::vector<BoundTexture>                m_slots;
        std::vector<std::unique_ptr<Sampler>>    m_samplers;
        std::vector<PipelineSurfaceGroup>        m_groups;
        std::vector<uint32_t>                    m_dirtySlots;       // written by loads, flushed by WriteBindings
        size_t                                   m_boundSamplers = 0; // samplers already in the set
        const Texture*                           m_pFallbackTexture = nullptr;
        const Sampler*                           m_pFallbackSampler = nullptr;
        bool                                     m_fallbackPending  = false; // every register still to fill
    };

} // namespace vessra
