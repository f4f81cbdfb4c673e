/*
 * Checks, against a recording backend instead of a GPU, how an effect's shader bindings become
 * backend jobs and releases. Pipeline() supplies bindings that carry slots and names but no
 * identifiers; PatchResourceBindings turns each name into an identifier through kTables, and the
 * schedule helpers use that identifier as an index into the effect's resource and constant-block
 * arrays. Patching therefore has to come before scheduling. The tests then read back the jobs and
 * calls the recorder kept.
 */
#include "lum_effect_helpers.h"
#include "lum_recording_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lumora::test
{
    namespace
    {
        // Clears the whole array first because the copy leaves out the terminator: the zero after
        // the name comes from the memset. The name must be shorter than LUM_NAME_LENGTH; nothing
        // here checks that.
        void SetName(LumChar (&target)[LUM_NAME_LENGTH], const std::u16string& name)
        {
            std::memset(target, 0, sizeof(target));
            std::memcpy(target, name.data(), name.size() * sizeof(LumChar));
        }

        // Leaves resourceIdentifier at 0, so a binding the patch never reached can be told from a
        // patched one. No name in the tables below has id 0.
        LumResourceBinding Binding(uint32_t slot, const std::u16string& name, uint32_t count = 1)
        {
            LumResourceBinding binding = {};
            binding.slotIndex          = slot;
            binding.bindCount          = count;
            SetName(binding.name, name);
            return binding;
        }

        // Two names for one id, as the denoiser's tile list has; "r_dup" appears twice.
        constexpr LumBindingName kSrvTextures[] = { { 3, u"r_input_depth" }, { 5, u"r_dup" }, { 6, u"r_dup" } };
        constexpr LumBindingName kUavTextures[] = { { 1, u"rw_output" }, { 2, u"rw_mips" } };
        constexpr LumBindingName kUavBuffers[]  = { { 4, u"rw_tile_list" }, { 4, u"rw_tile_metadata" } };
        constexpr LumBindingName kConstants[]   = { { 1, u"cbEffect" } };
        // The empty second table belongs to a class Pipeline() binds nothing of, so its null
        // pointer goes with a count of 0.
        constexpr LumBindingNameTables kTables  = {
             { kSrvTextures, 3 }, { nullptr, 0 }, { kUavTextures, 2 }, { kUavBuffers, 2 }, { kConstants, 1 }
        };

        // The slots follow neither the table order nor the ids, so a patch that matched by
        // position or slot instead of by name would give wrong identifiers. rw_mips is the one
        // array binding, with 13 elements.
        LumPipelineState Pipeline()
        {
            LumPipelineState state          = {};
            state.srvTextureCount           = 2;
            state.srvTextureBindings[0]     = Binding(0, u"r_input_depth");
            state.srvTextureBindings[1]     = Binding(1, u"r_dup");
            state.uavTextureCount           = 2;
            state.uavTextureBindings[0]     = Binding(2001, u"rw_output");
            state.uavTextureBindings[1]     = Binding(2002, u"rw_mips", 13);
            state.uavBufferCount            = 1;
            state.uavBufferBindings[0]      = Binding(2000, u"rw_tile_metadata");
            state.constCount                = 1;
            state.constantBufferBindings[0] = Binding(3000, u"cbEffect");
            return state;
        }
    } // namespace

    // Every class is patched from its own table, first matching entry first; a name no entry
    // carries stops the patch there with the later bindings untouched.
    TEST(LumEffectHelpers, PatchesBindingsByName)
    {
        struct Case
        {
            const char* what;
            const char16_t* rename; // replaces the storage-texture array's name when set
            LumErrorCode expected;
            // Expected identifiers of the storage-texture array and the constant block; 0 means
            // the patch stopped before setting them.
            uint32_t mipsId, constantId;
        };
        const Case cases[] = {
            { "all names found", nullptr, LUM_OK, 2, 1 },
            { "one missing", u"rw_unknown", LUM_ERROR_INVALID_ARGUMENT, 0, 0 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // A fresh state per case keeps identifiers patched by the previous case from hiding a
            // binding this one leaves untouched.
            LumPipelineState state = Pipeline();
            if (c.rename != nullptr)
                SetName(state.uavTextureBindings[1].name, c.rename);
            EXPECT_EQ(PatchResourceBindings(&state, kTables), c.expected);
            EXPECT_EQ(state.srvTextureBindings[0].resourceIdentifier, 3u);
            EXPECT_EQ(state.srvTextureBindings[1].resourceIdentifier, 5u); // the first "r_dup"
            EXPECT_EQ(state.uavBufferBindings[0].resourceIdentifier, 4u);  // before storage textures
            EXPECT_EQ(state.uavTextureBindings[0].resourceIdentifier, 1u);
            EXPECT_EQ(state.uavTextureBindings[1].resourceIdentifier, c.mipsId);
            EXPECT_EQ(state.constantBufferBindings[0].resourceIdentifier, c.constantId);
        }
    }

    // The direct form: one entry per binding, storage textures at mip 0, z = 1, constant blocks
    // copied whole. The indirect form: one entry per array element, mip k or 0 past the last mip.
    TEST(LumEffectHelpers, BuildsDirectAndIndirectJobs)
    {
        RecordingInterface recorder;
        // Resource 12 is what rw_mips resolves to (id 2, uav[2]). It has 5 mips against the
        // binding's 13 elements, so elements 5 to 12 run past the last mip.
        recorder.descriptions[12] = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, 32, 32, 1, 5, 0,
                                      LUM_RESOURCE_USAGE_UAV };
        LumPipelineState state    = Pipeline();
        ASSERT_EQ(PatchResourceBindings(&state, kTables), LUM_OK);

        // Indexed by identifier: r_input_depth has id 3 and gives 21, r_dup has id 5 and gives 22.
        // Entry 6 stays 0, so taking the second r_dup would show up as a wrong resource.
        const LumResourceInternal srv[8]  = { 0, 0, 0, 21, 0, 22, 0, 0 };
        const LumResourceInternal uav[8]  = { 0, 11, 12, 0, 14, 0, 0, 0 };
        // cbEffect has id 1, so only blocks[1] is filled. The marker sits in the last of its three
        // words, which a copy cut short would lose.
        LumConstantBuffer blocks[2]       = {};
        blocks[1].num32BitEntries         = 3;
        blocks[1].data[2]                 = 77;
        const LumEffectJobSources sources = { &recorder.Interface(), srv, 8, uav, 8, blocks, 2 };

        ASSERT_EQ(ScheduleDispatch(sources, state, 4, 5), LUM_OK);
        const LumResourceInternal arguments = 14;
        ASSERT_EQ(ScheduleIndirectDispatch(sources, state, &arguments, 12), LUM_OK);
        ASSERT_EQ(recorder.jobs.size(), 2u);

        const LumComputeJobDescription& direct = recorder.jobs[0]->computeJobDescriptor;
        EXPECT_EQ(direct.dimensions[0], 4u);
        EXPECT_EQ(direct.dimensions[1], 5u);
        EXPECT_EQ(direct.dimensions[2], 1u);
        EXPECT_EQ(direct.srvTextures[0], 21);
        EXPECT_EQ(direct.srvTextures[1], 22);
        EXPECT_EQ(direct.uavTextures[0], 11);
        EXPECT_EQ(direct.uavTextures[1], 12);
        EXPECT_EQ(direct.uavTextureMips[1], 0u);
        EXPECT_EQ(direct.uavBuffers[0], 14);
        EXPECT_EQ(direct.cbs[0].num32BitEntries, 3u);
        EXPECT_EQ(direct.cbs[0].data[2], 77u);
        EXPECT_EQ(std::u16string(direct.cbNames[0]), u"cbEffect");

        const LumComputeJobDescription& indirect = recorder.jobs[1]->computeJobDescriptor;
        EXPECT_EQ(indirect.cmdArgument, 14);
        EXPECT_EQ(indirect.cmdArgumentOffset, 12u);
        // The group counts come from the argument buffer at the byte offset above, so the job's
        // own dimensions stay zero.
        EXPECT_EQ(indirect.dimensions[0], 0u);
        EXPECT_EQ(indirect.uavTextures[0], 11); // rw_output, then the 13 elements of rw_mips
        const uint32_t expectedMips[13] = { 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0 };
        for (uint32_t k = 0; k < 13; ++k)
        {
            EXPECT_EQ(indirect.uavTextures[1 + k], 12) << k;
            EXPECT_EQ(indirect.uavTextureMips[1 + k], expectedMips[k]) << k;
        }

        // A constant-block id the effect does not have builds no job.
        state.constantBufferBindings[0].resourceIdentifier = 5;
        // Id 5 lies beyond the two blocks in sources. The job count below stays at 2, which shows
        // that the failed call scheduled nothing.
        EXPECT_EQ(ScheduleDispatch(sources, state, 1, 1), LUM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(recorder.jobs.size(), 2u);
    }

    // The upload buffer sits one above its resource; unset entries (0) are never released.
    TEST(LumEffectHelpers, ReleaseWrappersNameTheRightIndices)
    {
        RecordingInterface recorder;
        LumInterface* i        = &recorder.Interface();
        LumPipelineState state = {};
        EXPECT_EQ(ReleaseEffectUploadResource(i, 7), LUM_OK);
        EXPECT_EQ(ReleaseEffectResource(i, 7), LUM_OK);
        // Index 0 returns LUM_OK without reaching the backend, for the resource and for its upload
        // copy, where adding one first would have destroyed resource 1.
        EXPECT_EQ(ReleaseEffectResource(i, 0), LUM_OK);
        EXPECT_EQ(ReleaseEffectUploadResource(i, 0), LUM_OK);
        // LUM_RESOURCE_NONE is not filtered as 0 is: it reaches the backend and is recorded as -1.
        EXPECT_EQ(ReleaseEffectResource(i, LUM_RESOURCE_NONE), LUM_OK);
        EXPECT_EQ(ReleaseEffectPipeline(i, &state, 2), LUM_OK);
        // Six release calls leave four records, since the two with index 0 make none. The order
        // matters too: the upload copy of 7, recorded as 8, goes before 7 itself.
        const std::vector<RecordedCall> expected = {
            { "DestroyResource", 8 }, { "DestroyResource", 7 }, { "DestroyResource", -1 }, { "DestroyPipeline", 2 }
        };
        EXPECT_EQ(recorder.calls, expected);
    }

} // namespace lumora::test
