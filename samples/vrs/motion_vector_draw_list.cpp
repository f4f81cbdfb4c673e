/*
 * Turns the mesh components of loaded content blocks into a flat list of draw records, and takes
 * them out again on unload. AddBlock resolves a pipeline for each drawable surface first and
 * publishes the finished records last. The two mutexes guard separate vectors, and no function
 * here holds both. Unloading removes records only: pipelines stay cached for later blocks with the
 * same key.
 */
#include "motion_vector_draw_list.h"

#include "rendermodules/material/material_defines.h"

#include "core/assert.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/mesh_component.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kPositionMask = 1u << static_cast<uint32_t>(VertexAttributeType::Position);

        bool IsDrawable(const Surface& surface)
        {
            // MotionVectorPass::Execute dereferences the index buffer without a null check, so it
            // relies on this filter.
            return (surface.GetVertexAttributes() & kPositionMask) != 0 && surface.IndexBuffer.pBuffer != nullptr &&
                   surface.IndexBuffer.Count > 0;
        }
    } // namespace

    MotionVectorDrawList::MotionVectorDrawList(BuildPipelineFunc buildPipeline)
        : m_buildPipeline(std::move(buildPipeline))
    {
    }

    MotionVectorDrawList::~MotionVectorDrawList() = default;

    DefineList MotionVectorDrawList::PipelineDefines()
    {
        return DefineList{ { L"HAS_MOTION_VECTORS", L"1" } };
    }

    uint64_t MotionVectorDrawList::PipelineKey(const Surface& surface)
    {
        return ComputePipelineHash(PipelineDefines(), kPositionMask, GetVertexFormats(surface));
    }

    size_t MotionVectorDrawList::GetPipelineCount() const
    {
        const std::lock_guard<std::mutex> lock(m_pipelineMutex);
        return m_pipelines.size();
    }

    const PipelineObject* MotionVectorDrawList::FindOrBuildPipeline(const Surface& surface)
    {
        // Loader threads only: the frame reads pipelines through the records, never this list,
        // and a PipelineObject stays where it is when the list grows.
        const std::lock_guard<std::mutex> lock(m_pipelineMutex);
        // The lock spans both search and build: a second loader with the same key waits, then
        // finds the entry instead of compiling it again. The builder must not call back into this
        // list's pipeline functions, since the mutex is not recursive.
        const uint64_t                    key   = PipelineKey(surface);
        const auto                        found = std::find_if(m_pipelines.begin(), m_pipelines.end(),
                                                               [key](const MotionVectorPipeline& entry) { return entry.Key == key; });
        if (found != m_pipelines.end())
            return found->Pipeline.get();
        m_pipelines.push_back({ m_buildPipeline(PipelineDefines(), surface), key });
        return m_pipelines.back().Pipeline.get();
    }

    void MotionVectorDrawList::AddBlock(const ContentBlock& block)
    {
        std::vector<MotionVectorDrawRecord> records;
        for (const std::unique_ptr<EntityDataBlock>& pData : block.EntityDataBlocks)
        {
            for (const std::unique_ptr<Component>& pComponent : pData->Components)
            {
                const MeshComponent* pMeshComponent = dynamic_cast<const MeshComponent*>(pComponent.get());
                if (pMeshComponent == nullptr || pMeshComponent->GetData().pMesh == nullptr)
                    continue;
                const Mesh& mesh = *pMeshComponent->GetData().pMesh;
                for (const std::unique_ptr<Surface>& pSurface : mesh.Surfaces)
                {
                    if (!IsDrawable(*pSurface))
                    {
                        LogWarning(L"Mesh %ls has a surface without positions or indices; it gets no motion vectors.", mesh.Name.c_str());
                        continue;
                    }
                    // The record borrows raw pointers into the block, so the block must outlive it
                    // until RemoveBlock returns.
                    records.push_back({ pMeshComponent->GetOwner(), pSurface.get(), FindOrBuildPipeline(*pSurface), &block });
                }
            }
        }

        // Two meshes of three surfaces each add their six records in this one insert; a walk under
        // the lock sees none or six.
        const std::lock_guard<std::mutex> lock(m_drawListMutex);
        m_records.insert(m_records.end(), records.begin(), records.end());
    }

    void MotionVectorDrawList::RemoveBlock(const ContentBlock& block)
    {
        const std::lock_guard<std::mutex> lock(m_drawListMutex);
        // Blocks are matched by address. An unload during a frame's walk waits here until that
        // walk releases the lock.
        std::erase_if(m_records, [&block](const MotionVectorDrawRecord& record) { return record.pBlock == &block; });
    }

} // namespace vessra
