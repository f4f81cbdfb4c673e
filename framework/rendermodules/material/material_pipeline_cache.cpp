/*
 * Keeps the surfaces of loaded content grouped by pipeline and assigns their textures and samplers
 * to shared shader tables. Loading a block sends each drawable surface through AddSurface, which
 * takes table slots and then finds or creates the group; unloading gives the slots back through
 * RemoveSurface. Changes to the tables are only queued, and WriteBindings later copies them into a
 * parameter set. One mutex guards groups, slots, samplers and the queue: the add and remove paths
 * lock it themselves, while WriteBindings expects its caller to hold it.
 */
#include "material_pipeline_cache.h"

#include "core/assert.h"
#include "render/parameter_set.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/mesh_component.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vessra
{
    namespace
    {
        // Vertex streams a drawn surface needs: positions and indices (the passes draw indexed).
        bool IsDrawable(const Surface& surface)
        {
            return surface.pMaterial != nullptr && surface.IndexBuffer.pBuffer != nullptr && surface.IndexBuffer.Count > 0 &&
                   surface.VertexBuffers[static_cast<uint32_t>(VertexAttributeType::Position)].pBuffer != nullptr;
        }

        // Calls visit once per surface of each mesh component, so a mesh used by two entities is
        // visited twice with different owners. Components of other types and those without a mesh
        // are skipped.
        template <typename Visit>
        void ForEachMeshSurface(const ContentBlock& block, Visit&& visit)
        {
            for (const std::unique_ptr<EntityDataBlock>& pData : block.EntityDataBlocks)
            {
                for (const std::unique_ptr<Component>& pComponent : pData->Components)
                {
                    const MeshComponent* pMesh = dynamic_cast<const MeshComponent*>(pComponent.get());
                    if (pMesh == nullptr || pMesh->GetData().pMesh == nullptr)
                        continue;
                    for (const std::unique_ptr<Surface>& pSurface : pMesh->GetData().pMesh->Surfaces)
                        visit(pMesh->GetOwner(), *pSurface, *pMesh->GetData().pMesh);
                }
            }
        }
    } // namespace

    MaterialPipelineCache::MaterialPipelineCache(MaterialPipelineCacheDesc desc)
        : m_desc(std::move(desc))
    {
        // Gives an unset callback a default once, so AddTexture can call it without a test.
        if (!m_desc.CreateSampler)
            m_desc.CreateSampler = [](const wchar_t* name, const SamplerDesc& samplerDesc) { return Sampler::CreateSampler(name, samplerDesc); };
        m_slots.reserve(m_desc.TextureSlotLimit);
        m_samplers.reserve(m_desc.SamplerLimit);
    }

    MaterialPipelineCache::~MaterialPipelineCache()
    {
        // Groups must be empty by now, meaning that content is expected to be unloaded before the
        // cache goes away.
        for (const PipelineSurfaceGroup& group : m_groups)
            Assert(AssertLevel::Error, group.RenderSurfaces.empty(), L"Not all pipeline surfaces have been removed. This ship is leaking.");
    }

    // Returns the table slot for the material's texture, taking one reference on it, and reports
    // the sampler through samplerIndex. When there is no texture it returns -1 and leaves
    // samplerIndex as it was, which is -1 for the indices AddSurface passes. The caller holds
    // m_mutex.
    int32_t MaterialPipelineCache::AddTexture(const Material& material, TextureClass textureClass, int32_t& samplerIndex)
    {
        const TextureInfo* pInfo = material.GetTextureInfo(textureClass);
        // A texture that failed to load leaves the material's texture unset: nothing to sample.
        if (pInfo == nullptr || pInfo->pTexture == nullptr)
            return -1;

        // SamplerDesc has no padding: a byte compare is a field compare.
        static_assert(sizeof(SamplerDesc) == 36, "SamplerDesc is compared byte for byte");
        // Samplers are shared by content, whereas textures below are shared by pointer. Entries
        // are only ever appended, so an index handed out stays valid for the cache's lifetime.
        const auto sampler = std::find_if(m_samplers.begin(), m_samplers.end(), [&](const std::unique_ptr<Sampler>& pSampler) {
            return std::memcmp(&pSampler->GetDesc(), &pInfo->TexSamplerDesc, sizeof(SamplerDesc)) == 0;
        });
        if (sampler != m_samplers.end())
        {
            samplerIndex = static_cast<int32_t>(sampler - m_samplers.begin());
        }
        else
        {
            m_samplers.push_back(m_desc.CreateSampler(m_desc.SamplerName, pInfo->TexSamplerDesc));
            samplerIndex = static_cast<int32_t>(m_samplers.size() - 1);
        }

        // The scan goes on past a free slot because the texture may sit further along. With slots
        // A, free, B, adding B returns 2 with one more reference, while adding C reuses slot 1.
        int32_t freeSlot = -1;
        for (size_t i = 0; i < m_slots.size(); ++i)
        {
            BoundTexture& slot = m_slots[i];
            if (slot.pTexture == pInfo->pTexture)
            {
                ++slot.RefCount;
                return static_cast<int32_t>(i);
            }
            if (freeSlot < 0 && slot.RefCount == 0)
                freeSlot = static_cast<int32_t>(i);
        }
        if (freeSlot < 0)
        {
            freeSlot = static_cast<int32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        // The slot starts with one reference and is queued; its descriptor is not written until
        // the next WriteBindings.
        m_slots[static_cast<size_t>(freeSlot)] = { pInfo->pTexture, 1 };
        m_dirtySlots.push_back(static_cast<uint32_t>(freeSlot));
        return freeSlot;
    }

    // Returns an index rather than a reference, since a later push_back may move the groups. The
    // caller holds m_mutex.
    uint32_t MaterialPipelineCache::FindOrCreatePipeline(const Surface& surface)
    {
        // Works on a copy of the leading defines, so one surface's material defines do not leak
        // into the next one's key.
        DefineList     defines = m_desc.LeadingDefines;
        const uint32_t mask    = m_desc.AddDefines ? m_desc.AddDefines(defines, surface)
                                               : AddMaterialDefines(defines, *surface.pMaterial, surface.GetVertexAttributes(),
                                                                    m_desc.BaseAttributeMask);
        const uint64_t hash    = ComputePipelineHash(defines, mask, GetVertexFormats(surface));

        for (size_t i = 0; i < m_groups.size(); ++i)
        {
            // The hash alone decides a match; the defines are not compared again. Groups that lost
            // their surfaces stay in the list, so reloaded content finds its pipeline without
            // building it anew.
            if (m_groups[i].PipelineHash == hash)
                return static_cast<uint32_t>(i);
        }

        PipelineSurfaceGroup group;
        group.Pipeline       = m_desc.BuildPipeline ? m_desc.BuildPipeline(defines, mask, surface) : nullptr;
        group.PipelineHash   = hash;
        group.UsedAttributes = mask;
        m_groups.push_back(std::move(group));
        return static_cast<uint32_t>(m_groups.size() - 1);
    }

    // Requires a surface with a material, which OnContentLoaded checks first. The same owner and
    // surface added twice gives two entries, each holding its own texture references.
    void MaterialPipelineCache::AddSurface(const Entity* pOwner, const Surface& surface)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const Material&                   material = *surface.pMaterial;

        PipelineSurfaceInfo info;
        info.pOwner   = pOwner;
        info.pSurface = &surface;
        TextureIndices& indices = info.Indices;
        if (material.MetallicRoughness || material.SpecularGlossiness)
        {
            // Indices that are not assigned here keep their default of -1, for example everything
            // but the albedo pair when AlbedoOnly is set.
            indices.AlbedoTexture = AddTexture(material, TextureClass::Albedo, indices.AlbedoSampler);
            if (!m_desc.AlbedoOnly)
            {
                const TextureClass model = material.MetallicRoughness ? TextureClass::MetalRough : TextureClass::SpecGloss;
                indices.MetalRoughGlossTexture = AddTexture(material, model, indices.MetalRoughGlossSampler);
            }
        }
        if (!m_desc.AlbedoOnly)
        {
            indices.NormalTexture    = AddTexture(material, TextureClass::Normal, indices.NormalSampler);
            indices.EmissiveTexture  = AddTexture(material, TextureClass::Emissive, indices.EmissiveSampler);
            indices.OcclusionTexture = AddTexture(material, TextureClass::Occlusion, indices.OcclusionSampler);
        }

        const uint32_t group = FindOrCreatePipeline(surface);
        m_groups[group].RenderSurfaces.push_back(info);

        // A size equal to the limit passes. m_slots never shrinks, so its size is the highest
        // number of slots needed at once, not the number in use now.
        Assert(AssertLevel::Critical, m_slots.size() <= m_desc.TextureSlotLimit, L"Too many textures.");
        Assert(AssertLevel::Critical, m_samplers.size() <= m_desc.SamplerLimit, L"Too many samplers.");
    }

    // Drops one reference. The range test lets RemoveSurface pass the -1 of a missing texture
    // without checking it first. The caller holds m_mutex.
    void MaterialPipelineCache::ReleaseSlot(int32_t slot)
    {
        if (slot < 0 || static_cast<size_t>(slot) >= m_slots.size())
            return;
        BoundTexture& bound = m_slots[static_cast<size_t>(slot)];
        // The pointer is cleared with the last reference so that AddTexture cannot match a freed
        // slot by address. The slot itself stays in place, because other surfaces have stored
        // their indices.
        if (bound.RefCount > 0 && --bound.RefCount == 0)
        {
            bound.pTexture = nullptr;
            // Without partial binding the freed register must not keep the unloaded texture.
            if (m_pFallbackTexture != nullptr)
                m_dirtySlots.push_back(static_cast<uint32_t>(slot));
        }
    }

    // Undoes one AddSurface. Owner and surface are both compared, as several entities can draw the
    // same surface. Sampler indices are not released, since samplers are not counted.
    void MaterialPipelineCache::RemoveSurface(const Entity* pOwner, const Surface& surface)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (PipelineSurfaceGroup& group : m_groups)
        {
            auto found = std::find_if(group.RenderSurfaces.begin(), group.RenderSurfaces.end(), [&](const PipelineSurfaceInfo& info) {
                return info.pOwner == pOwner && info.pSurface == &surface;
            });
            if (found == group.RenderSurfaces.end())
                continue;
            // This refers into the element, so the slots have to be released before the erase.
            const TextureIndices& indices = found->Indices;
            for (const int32_t slot : { indices.AlbedoTexture, indices.MetalRoughGlossTexture, indices.NormalTexture,
                                        indices.EmissiveTexture, indices.OcclusionTexture })
                ReleaseSlot(slot);
            group.RenderSurfaces.erase(found);
            return;
        }
    }

    void MaterialPipelineCache::OnContentLoaded(const ContentBlock& block)
    {
        // AddSurface locks per surface, not for the whole block, so a thread that takes the lock
        // in between can see a block partly added.
        ForEachMeshSurface(block, [&](const Entity* pOwner, const Surface& surface, const Mesh& mesh) {
            if (!IsDrawable(surface))
            {
                LogWarning(L"Mesh %ls has a surface without indices, positions or material; it is not drawn.", mesh.Name.c_str());
                return;
            }
            if (!m_desc.TakesSurface || m_desc.TakesSurface(surface))
                AddSurface(pOwner, surface);
        });
    }

    void MaterialPipelineCache::OnContentUnloaded(const ContentBlock& block)
    {
        // Also visits surfaces that were skipped on load; RemoveSurface finds no entry for them
        // and changes nothing.
        ForEachMeshSurface(block, [&](const Entity* pOwner, const Surface& surface, const Mesh&) { RemoveSurface(pOwner, surface); });
    }

    void MaterialPipelineCache::SetFreeSlotFallback(const Texture* pTexture, const Sampler* pSampler)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pFallbackTexture = pTexture;
        m_pFallbackSampler = pSampler;
        // Only marks the work: the next WriteBindings fills the free registers. A null texture
        // cancels a fill that is still pending.
        m_fallbackPending  = pTexture != nullptr;
    }

    void MaterialPipelineCache::WriteBindings(ParameterSet& set, const std::unique_lock<std::mutex>& heldLock)
    {
        // Forwards to the callback overload and passes the caller's lock along; std::mutex is not
        // recursive, so locking again here would be undefined behaviour.
        WriteBindings([&](uint32_t slot, const Texture* pTexture) { set.SetTextureSRV(pTexture, TextureDimension::Texture2D, slot); },
                      [&](uint32_t slot, const Sampler* pSampler) { set.SetSampler(pSampler, slot); }, heldLock);
    }

    void MaterialPipelineCache::WriteBindings(const std::function<void(uint32_t, const Texture*)>& setTexture,
                                              const std::function<void(uint32_t, const Sampler*)>&  setSampler,
                                              const std::unique_lock<std::mutex>&                    heldLock)
    {
        // Checks both that the lock is held and that it belongs to this cache, since a lock on
        // another cache's mutex would protect nothing here.
        Assert(AssertLevel::Critical, heldLock.owns_lock() && heldLock.mutex() == &m_mutex,
               L"Material texture tables are written under the cache's lock.");
        if (m_fallbackPending)
        {
            for (uint32_t slot = 0; slot < m_desc.TextureSlotLimit; ++slot)
                setTexture(slot, slot < m_slots.size() && m_slots[slot].pTexture != nullptr ? m_slots[slot].pTexture : m_pFallbackTexture);
            for (uint32_t sampler = static_cast<uint32_t>(m_samplers.size()); sampler < m_desc.SamplerLimit; ++sampler)
                setSampler(sampler, m_pFallbackSampler);
            // The fill has just written each texture register with its current content, so the
            // queued slots need no second write.
            m_dirtySlots.clear();
            m_fallbackPending = false;
        }
        // The queue holds slot numbers, not textures, so a slot freed and reused since the last
        // call gets its present texture. Listed twice, it is simply written twice with the same
        // one.
        for (const uint32_t slot : m_dirtySlots)
        {
            // A slot freed again before it was written needs no descriptor, unless the device
            // wants every register written.
            if (const Texture* pTexture = m_slots[slot].pTexture != nullptr ? m_slots[slot].pTexture : m_pFallbackTexture)
                setTexture(slot, pTexture);
        }
        m_dirtySlots.clear();
        for (; m_boundSamplers < m_samplers.size(); ++m_boundSamplers)
            setSampler(static_cast<uint32_t>(m_boundSamplers), m_samplers[m_boundSamplers].get());
    }

} // namespace vessra
