#pragma once

#include "motion_vector_draw_list.h"

#include <memory>

namespace vessra
{
    class CommandList;
    class ParameterSet;
    class RasterView;
    class RootSignature;
    class Texture;

    // Draws the motion vectors of every loaded mesh into "GBufferMotionVectorRT" (with
    // "GBufferDepth" as depth), from each entity's current and previous transform, in the
    // G-buffer's encoding: for a frame that needs them before the G-buffer pass runs.
    class MotionVectorPass
    {
    public:
        // Looks up both targets (critical when one is missing) and builds the root signature.
        MotionVectorPass();
        ~MotionVectorPass();

        MotionVectorPass(const MotionVectorPass&)            = delete;
        MotionVectorPass& operator=(const MotionVectorPass&) = delete;

        // Content callbacks of the owning module (loader threads).
        void OnContentLoaded(const ContentBlock& block) { m_drawList.AddBlock(block); }
        void OnContentUnloaded(const ContentBlock& block) { m_drawList.RemoveBlock(block); }

        // Both targets from ShaderResource and back.
        void Execute(CommandList* pCmdList);

        Texture*                    GetMotionVectorTarget() const { return m_pMotionVectorTarget; }
        const MotionVectorDrawList& GetDrawList() const { return m_drawList; }

    private:
        std::unique_ptr<PipelineObject> BuildPipeline(const DefineList& defines, const Surface& surface) const;

        Texture*                       m_pMotionVectorTarget = nullptr; // render targets, not owned
        Texture*                       m_pDepthTarget        = nullptr;
        const RasterView*              m_pMotionVectorView   = nullptr; // the allocator owns them
        const RasterView*              m_pDepthView          = nullptr;
        std::unique_ptr<RootSignature> m_pRootSignature;
        std::unique_ptr<ParameterSet>  m_pParameters;
        MotionVectorDrawList           m_drawList; // last: its pipelines use the root signature
    };

} // namespace vessra
