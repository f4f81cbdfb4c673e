#pragma once

#include "render/pipeline_object.h"
#include "scene/mesh.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    class Entity;
    struct ContentBlock;

    // One drawn surface of the motion-vector pass.
    struct MotionVectorDrawRecord
    {
        const Entity*         pEntity   = nullptr;
        const Surface*        pSurface  = nullptr;
        const PipelineObject* pPipeline = nullptr;
        const ContentBlock*   pBlock    = nullptr; // the block that brought it, for unloading
    };

    // One pipeline per position format.
    struct MotionVectorPipeline
    {
        std::unique_ptr<PipelineObject> Pipeline;
        uint64_t                        Key = 0;
    };

    // The surfaces of loaded content the motion-vector pass draws, with one pipeline per position
    // format. Content callbacks run on loader threads: pipelines compile there without holding the
    // draw-list lock, and a block's records are appended in one step under it, so a frame draws
    // all of a block or none of it and never waits for a compile.
    class MotionVectorDrawList
    {
    public:
        // Builds the pipeline of surfaces with this position format (defines, a surface of it).
        using BuildPipelineFunc = std::function<std::unique_ptr<PipelineObject>(const DefineList&, const Surface&)>;

        explicit MotionVectorDrawList(BuildPipelineFunc buildPipeline);
        ~MotionVectorDrawList();

        MotionVectorDrawList(const MotionVectorDrawList&)            = delete;
        MotionVectorDrawList& operator=(const MotionVectorDrawList&) = delete;

        // Appends a record per surface of the block's mesh components, in load order. Surfaces
        // without positions or indices are not drawn (a warning names the mesh), as in the G-buffer.
        void AddBlock(const ContentBlock& block);
        // Drops the block's records; its entities and surfaces are about to be released.
        void RemoveBlock(const ContentBlock& block);

        // The pipeline key of a surface: "HAS_MOTION_VECTORS" and its position format.
        static uint64_t PipelineKey(const Surface& surface);
        static DefineList PipelineDefines();

        // The frame walks the records while holding this lock.
        std::unique_lock<std::mutex>               Lock() const { return std::unique_lock<std::mutex>(m_drawListMutex); }
        const std::vector<MotionVectorDrawRecord>& GetRecords() const { return m_records; }
        size_t                                     GetPipelineCount() const;

    private:
        const PipelineObject* FindOrBuildPipeline(const Surface& surface);

        BuildPipelineFunc                   m_buildPipeline;
        mutable std::mutex                  m_pipelineMutex; // loader threads: the pipeline list
        std::vector<MotionVectorPipeline>   m_pipelines;
        mutable std::mutex                  m_drawListMutex; // loader threads and the frame: the records
        std::vector<MotionVectorDrawRecord> m_records;
    };

} // namespace vessra
