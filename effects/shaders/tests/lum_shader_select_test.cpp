/*
 * Runs the shader selector over large option ranges and compares the blobs it returns with
 * expected bindings, keys and module identities. Select and Group turn a request into a list of
 * bindings that can be compared by value. Several tests also record the module pointer first seen
 * for each key: later options with that key must return the same pointer, and a set of the
 * pointers then shows that different keys have different modules. For the downsampler and the
 * sharpener the expected key comes from the loaded binding tables, which gives a second source
 * beside the selector's own functions. The last tests cover unknown ids, null outputs and the
 * wave64 bits.
 */
#include "lum_shader_blob.h"
#include "lum_shader_tables.h"
#include "binding_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    // The first 32-bit word of a SPIR-V module, here as read in the host's byte order.
    constexpr uint32_t kSpirvMagic     = 0x07230203u;
    // The range reaches well past the bits the downsampler uses, so the loops also show that
    // unrelated bits change nothing.
    constexpr uint32_t kOptionSpace    = 0x10000; // every combination of the low 16 option bits
    constexpr uint32_t kDwnLinear      = 0x1;
    constexpr uint32_t kDwnWave64      = 0x4;
    constexpr uint32_t kDwnHalf        = 0x8;
    constexpr uint32_t kDwnFilterMean  = 0x10;
    constexpr uint32_t kDwnFilterMin   = 0x20;
    constexpr uint32_t kDwnFilterMax   = 0x40;

    // One reflected binding in a form that compares by value. The descriptor set is not part of
    // it, so these tests make no statement about it.
    struct Binding
    {
        std::string name;
        uint32_t    binding;
        uint32_t    count;
        // Compares the text of the name, the number and the array size; a vector of these also
        // compares the order, which must be ascending by number.
        bool        operator==(const Binding&) const = default;
    };

    // Copies the names into strings, so the text is compared and not the pointers. Names and
    // counts are read without a null check and must be present when count is above zero; a count
    // of zero reads nothing and gives an empty list.
    std::vector<Binding> Group(uint32_t count, const char* const* names, const uint32_t* bindings, const uint32_t* counts)
    {
        std::vector<Binding> group;
        for (uint32_t i = 0; i < count; ++i)
            group.push_back({ names[i], bindings[i], counts[i] });
        return group;
    }

    LumShaderBlob Select(LumEffect effect, uint32_t pass, uint32_t options)
    {
        // The blob must start cleared, because a request without tables leaves it as it was. A
        // null data pointer in the result then means that nothing was selected.
        LumShaderBlob blob = {};
        // EXPECT and not ASSERT: the fatal form returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_EQ(SelectShaderBlob(effect, pass, options, &blob), LUM_OK);
        return blob;
    }

    bool IsUntouched(const LumShaderBlob& blob)
    {
        const LumShaderBlob cleared = {};
        // Compares bytes, so a write to a single count or pointer is noticed without naming the
        // fields one by one.
        return std::memcmp(&blob, &cleared, sizeof(blob)) == 0;
    }

    // The downsampler's interface as its binding table states it; only the linear-sample bit
    // changes it.
    TEST(LumShaderTables, EveryDwnPermutationReflectsItsBindingTable)
    {
        for (uint32_t options = 0; options < kOptionSpace; ++options)
        {
            const LumShaderBlob blob = Select(LUM_EFFECT_DWN, 0, options);
            ASSERT_NE(blob.data, nullptr) << "options 0x" << std::hex << options;
            // A SPIR-V module opens with a header of five 32-bit words, which makes 20 bytes the
            // least possible size.
            ASSERT_GE(blob.size, 20u);
            // SPIR-V is a stream of 32-bit words, so a size that is no multiple of 4 would mean a
            // truncated blob.
            ASSERT_EQ(blob.size % 4, 0u);
            uint32_t magic = 0;
            // Copied and not read through a cast, since the blob is a byte array whose type
            // promises no word alignment.
            std::memcpy(&magic, blob.data, sizeof(magic));
            ASSERT_EQ(magic, kSpirvMagic);

            const bool linear = (options & kDwnLinear) != 0;
            // A named empty list gives both arms of the conditional expressions below the same
            // type.
            const std::vector<Binding> noBindings;
            const std::vector<Binding> linearSrv     = { { "r_input_downsample_src", 0, 1 } };
            const std::vector<Binding> linearSampler = { { "s_LinearClamp", 1000, 1 } };
            ASSERT_EQ(Group(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers, blob.boundConstantBufferCounts),
                      (std::vector<Binding>{ { "cbDWN", 3000, 1 } }));
            ASSERT_EQ(Group(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts),
                      linear ? linearSrv : noBindings);
            // The mips form one binding with 13 array elements, so this pass has two
            // storage-texture bindings but 14 elements. That second number is the one the job
            // records limit.
            ASSERT_EQ(Group(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts),
                      (std::vector<Binding>{ { "rw_input_downsample_src_mid_mip", 2001, 1 }, { "rw_input_downsample_src_mips", 2002, 13 } }));
            ASSERT_EQ(blob.srvBufferCount, 0u);
            ASSERT_EQ(Group(blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers, blob.boundUAVBufferCounts),
                      (std::vector<Binding>{ { "rw_internal_global_atomic", 2000, 1 } }));
            ASSERT_EQ(Group(blob.samplerCount, blob.boundSamplerNames, blob.boundSamplers, blob.boundSamplerCounts),
                      linear ? linearSampler : noBindings);
            ASSERT_EQ(blob.rtAccelerationStructureCount, 0u);
        }
    }

    // The hand-written selector against the key formula of the JSON tables: options with the
    // same key and half-precision bit share a module, all others differ; wave64 changes nothing.
    TEST(LumShaderTables, DwnSelectionFollowsTheKeyFormula)
    {
        // The formula is read from the binding tables at run time, so an edit to either the tables
        // or DwnKey alone shows up as a mismatch.
        const std::vector<vessra::shadergen::EffectBindings> tables = vessra::shadergen::LoadBindingTables(LUM_SHADER_BINDINGS_PATH);
        const auto dwn = std::find_if(tables.begin(), tables.end(), [](const auto& e) { return e.effect == LUM_EFFECT_DWN; });
        ASSERT_NE(dwn, tables.end());

        // Maps a key and the half-precision flag to the first module seen for them. Wave64 is left
        // out because it must not affect the module.
        std::map<std::pair<uint32_t, bool>, const uint8_t*> moduleOfKey;
        for (uint32_t options = 0; options < kOptionSpace; ++options)
        {
            const LumShaderBlob blob = Select(LUM_EFFECT_DWN, 0, options);
            const auto          key  = std::make_pair(vessra::shadergen::EvaluateKey(*dwn, options), (options & kDwnHalf) != 0);
            ASSERT_EQ(ComputeShaderKey(LUM_EFFECT_DWN, options), key.first) << "options 0x" << std::hex << options;
            // emplace keeps an existing entry, so the iterator leads to the module first recorded
            // for this key, and the next check compares the current one with it.
            const auto [it, inserted] = moduleOfKey.emplace(key, blob.data);
            ASSERT_EQ(it->second, blob.data) << "options 0x" << std::hex << options;

            const LumShaderBlob toggled = Select(LUM_EFFECT_DWN, 0, options ^ kDwnWave64);
            // Compares the whole blob, pointers included: the wave64 tables must lead to the very
            // same module and reflection arrays, not to equal copies.
            ASSERT_EQ(std::memcmp(&blob, &toggled, sizeof(blob)), 0) << "options 0x" << std::hex << options;
        }
        // Four values of the two low bits, three filters and two precisions give 4 * 3 * 2 = 24.
        ASSERT_EQ(moduleOfKey.size(), 24u);
        // The map has one entry per key even if two keys hold the same pointer. The set merges
        // equal pointers, so a smaller set reveals a shared module.
        std::set<const uint8_t*> distinct;
        for (const auto& [key, module] : moduleOfKey)
            distinct.insert(module);
        EXPECT_EQ(distinct.size(), moduleOfKey.size()) << "two keys share a module";
    }

    // The sharpening pass: every option combination selects a module with the table's three
    // bindings; options with the same key and half-precision bit share a module, all others
    // differ (two modes x five colour spaces x two precisions); wave64 changes nothing.
    TEST(LumShaderTables, ShpPermutationsFollowTheKeyFormulaAndBindingTable)
    {
        constexpr uint32_t kShpWave64 = 0x2;
        constexpr uint32_t kShpHalf   = 0x4;
        const std::vector<vessra::shadergen::EffectBindings> tables = vessra::shadergen::LoadBindingTables(LUM_SHADER_BINDINGS_PATH);
        const auto shp = std::find_if(tables.begin(), tables.end(), [](const auto& e) { return e.effect == LUM_EFFECT_SHP; });
        ASSERT_NE(shp, tables.end());

        std::map<std::pair<uint32_t, bool>, const uint8_t*> moduleOfKey;
        // Eight bits are enough here: the mode bit, the two table bits and the five colour-space
        // bits all lie between 0x1 and 0x80.
        for (uint32_t options = 0; options < 0x100; ++options)
        {
            const LumShaderBlob blob = Select(LUM_EFFECT_SHP, 0, options);
            ASSERT_NE(blob.data, nullptr) << "options 0x" << std::hex << options;
            ASSERT_EQ(Group(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers, blob.boundConstantBufferCounts),
                      (std::vector<Binding>{ { "cbSHP", 3000, 1 } }));
            ASSERT_EQ(Group(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts),
                      (std::vector<Binding>{ { "r_input_color", 0, 1 } }));
            ASSERT_EQ(Group(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts),
                      (std::vector<Binding>{ { "rw_output_color", 2000, 1 } }));
            // The pass uses none of these four classes, so one sum stands for four separate
            // checks.
            ASSERT_EQ(blob.srvBufferCount + blob.uavBufferCount + blob.samplerCount + blob.rtAccelerationStructureCount, 0u);

            const auto key = std::make_pair(vessra::shadergen::EvaluateKey(*shp, options), (options & kShpHalf) != 0);
            ASSERT_EQ(ComputeShaderKey(LUM_EFFECT_SHP, options), key.first) << "options 0x" << std::hex << options;
            const auto [it, inserted] = moduleOfKey.emplace(key, blob.data);
            ASSERT_EQ(it->second, blob.data) << "options 0x" << std::hex << options;
            const LumShaderBlob toggled = Select(LUM_EFFECT_SHP, 0, options ^ kShpWave64);
            ASSERT_EQ(std::memcmp(&blob, &toggled, sizeof(blob)), 0) << "options 0x" << std::hex << options;
        }
        // Two modes, five colour spaces and two precisions give 2 * 5 * 2 = 20. Options without a
        // colour-space bit add no entry, because they share the key of the first colour space.
        ASSERT_EQ(moduleOfKey.size(), 20u);
        std::set<const uint8_t*> distinct;
        for (const auto& [key, module] : moduleOfKey)
            distinct.insert(module);
        EXPECT_EQ(distinct.size(), moduleOfKey.size()) << "two keys share a module";
    }

    // The spatial upscaler: every option combination selects a module for each of its three
    // passes with the bindings of the table (the upscale writes the internal colour exactly when
    // 0x1 is set); the two upscale passes share their modules, which differ by 0x1, 0x4 and half
    // precision only; the sharpening pass differs by 0x2 only.
    TEST(LumShaderTables, Zup1PermutationsFollowTheKeyFormulaAndBindingTable)
    {
        // The first three bits form the key of this effect; the last two choose the table and are
        // not part of the key.
        constexpr uint32_t kZup1ApplyKshp = 0x1, kZup1Option1 = 0x2, kZup1Option2 = 0x4, kZup1Wave64 = 0x8, kZup1Half = 0x10;
        // The upscale and sharpening passes depend on different bits, so their modules are
        // recorded in separate maps.
        std::map<uint32_t, const uint8_t*> upscaleModules, sharpenModules;
        for (uint32_t options = 0; options < 0x100; ++options)
        {
            SCOPED_TRACE("options 0x" + std::to_string(options));
            for (uint32_t pass = 0; pass < 3; ++pass)
            {
                const LumShaderBlob blob = Select(LUM_EFFECT_ZUP1, pass, options);
                ASSERT_NE(blob.data, nullptr) << "pass " << pass;
                ASSERT_EQ(Group(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers, blob.boundConstantBufferCounts),
                          (std::vector<Binding>{ { "cbZUP1", 3000, 1 } }));
                // Pass 2 reads the colour that passes 0 and 1 write when 0x1 is set: the same name
                // appears there with rw_ and here with r_.
                const bool sharpen = pass == 2;
                ASSERT_EQ(Group(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts),
                          (std::vector<Binding>{ { sharpen ? "r_internal_upscaled_color" : "r_input_color", 0, 1 } }));
                // The name alone does not fix the number: rw_upscaled_output sits at 2000 in the
                // sharpening pass but at 2001 in an upscale pass. A descriptor layout must
                // therefore take its numbers from the selected blob.
                const Binding output = sharpen ? Binding{ "rw_upscaled_output", 2000, 1 }
                                       : (options & kZup1ApplyKshp) != 0 ? Binding{ "rw_internal_upscaled_color", 2000, 1 }
                                                                         : Binding{ "rw_upscaled_output", 2001, 1 };
                ASSERT_EQ(Group(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts),
                          (std::vector<Binding>{ output }));
                const std::vector<Binding> samplers = sharpen ? std::vector<Binding>{} : std::vector<Binding>{ { "s_LinearClamp", 1000, 1 } };
                ASSERT_EQ(Group(blob.samplerCount, blob.boundSamplerNames, blob.boundSamplers, blob.boundSamplerCounts), samplers);
                ASSERT_EQ(blob.srvBufferCount + blob.uavBufferCount + blob.rtAccelerationStructureCount, 0u);
                ASSERT_EQ(Select(LUM_EFFECT_ZUP1, pass, options ^ kZup1Wave64).data, blob.data) << "pass " << pass;
            }
            const uint8_t* upscale = Select(LUM_EFFECT_ZUP1, 0, options).data;
            ASSERT_EQ(Select(LUM_EFFECT_ZUP1, 1, options).data, upscale);
            // Bit 0x2 is in the effect's key but not in this one. Options 0x0 and 0x2 thus share
            // an entry, and the check below requires the same upscale module for both.
            const uint32_t upscaleKey = options & (kZup1ApplyKshp | kZup1Option2 | kZup1Half);
            ASSERT_EQ(upscaleModules.emplace(upscaleKey, upscale).first->second, upscale);
            const uint8_t* sharpen = Select(LUM_EFFECT_ZUP1, 2, options).data;
            // Only 0x2 is kept, so the check also requires that half precision leaves the
            // sharpening module unchanged.
            ASSERT_EQ(sharpenModules.emplace(options & kZup1Option1, sharpen).first->second, sharpen);
        }
        std::set<const uint8_t*> distinct;
        for (const auto& [key, module] : upscaleModules)
            distinct.insert(module);
        // The three bits in upscaleKey have eight combinations, and each must have its own module.
        EXPECT_EQ(distinct.size(), 8u) << "two upscale keys share a module";
        EXPECT_NE(sharpenModules.at(0), sharpenModules.at(kZup1Option1));
        // Bits above 0x4 are dropped, so a full byte of options still gives the last key, 7.
        EXPECT_EQ(ComputeShaderKey(LUM_EFFECT_ZUP1, 0xFF), 0x7u);
    }

    // The temporal upscaler's nine passes as their binding table states them, for every option
    // combination: constant blocks at 3000 + position, the linear sampler at 1001 (second of the
    // effect's static samplers), the accumulation's motion-vector input by 0x4, its Lanczos table
    // by 0x1 and its output only without 0x20. The two accumulation passes share their modules;
    // the sharpening and luminance-pyramid passes have no half-precision modules; wave64 changes
    // nothing.
    TEST(LumShaderTables, Zup2PermutationsFollowTheBindingTable)
    {
        // Just the bits that change this test's expectations. The two key bits not named here, 0x8
        // and 0x10, are still covered by the option loop, where they must leave the bindings
        // unchanged.
        constexpr uint32_t kLut = 0x1, kLowResMotion = 0x4, kSharpen = 0x20, kWave64 = 0x40, kHalf = 0x80;
        using Bindings = std::vector<Binding>;
        const Binding cbZup2     = { "cbZUP2", 3000, 1 };
        const Binding linear     = { "s_LinearClamp", 1001, 1 };
        // Builds the full expected interface of one pass. The options matter only in passes 3 and
        // 4; in the others the lists are fixed. Each list must be in ascending binding order,
        // since the vectors are compared element by element.
        const auto    expected   = [&](uint32_t pass, uint32_t options) {
            struct Expected
            {
                Bindings cbs, srvs, uavs, samplers;
            };
            switch (pass)
            {
            // The numbers have gaps, such as 5 and 9. They are compared as they stand, so closing
            // a gap in the shader would fail here.
            case 0:
                return Expected{ { cbZup2 },
                                 { { "r_reconstructed_previous_nearest_depth", 0, 1 }, { "r_dilated_motion_vectors", 1, 1 },
                                   { "r_dilatedDepth", 2, 1 }, { "r_reactive_mask", 3, 1 }, { "r_transparency_and_composition_mask", 4, 1 },
                                   { "r_previous_dilated_motion_vectors", 6, 1 }, { "r_input_motion_vectors", 7, 1 },
                                   { "r_input_color_jittered", 8, 1 }, { "r_input_exposure", 10, 1 } },
                                 { { "rw_dilated_reactive_masks", 2012, 1 }, { "rw_prepared_input_color", 2013, 1 } },
                                 { linear } };
            case 1:
                // Three of these outputs reappear as inputs of pass 0, and rw_lock_input_luma as
                // the input of pass 2, with r_ in place of rw_. Renaming one of them therefore
                // touches more than one case.
                return Expected{ { cbZup2 },
                                 { { "r_input_motion_vectors", 0, 1 }, { "r_input_depth", 1, 1 }, { "r_input_color_jittered", 2, 1 },
                                   { "r_input_exposure", 3, 1 } },
                                 { { "rw_reconstructed_previous_nearest_depth", 2005, 1 }, { "rw_dilated_motion_vectors", 2006, 1 },
                                   { "rw_dilatedDepth", 2007, 1 }, { "rw_lock_input_luma", 2011, 1 } },
                                 {} };
            case 2:
                // The reconstructed depth is at 2002 here but at 2005 in pass 1: binding numbers
                // belong to a pass, not to a resource.
                return Expected{ { cbZup2 },
                                 { { "r_lock_input_luma", 0, 1 } },
                                 { { "rw_new_locks", 2001, 1 }, { "rw_reconstructed_previous_nearest_depth", 2002, 1 } },
                                 {} };
            case 3:
            case 4:
            {
                // Slot 2 is present for all options and only its name depends on 0x4, so the
                // number of inputs does not change with that bit.
                Bindings srvs = { { "r_input_exposure", 0, 1 },
                                  { "r_dilated_reactive_masks", 1, 1 },
                                  { (options & kLowResMotion) != 0 ? "r_dilated_motion_vectors" : "r_input_motion_vectors", 2, 1 },
                                  { "r_internal_upscaled_color", 3, 1 },
                                  { "r_lock_status", 4, 1 },
                                  { "r_prepared_input_color", 6, 1 } };
                // Added at this point and not at the end, so that 8 falls between 6 and 10 as the
                // ascending order requires.
                if ((options & kLut) != 0)
                    srvs.push_back({ "r_lanczos_lut", 8, 1 });
                srvs.push_back({ "r_imgMips", 10, 1 });
                srvs.push_back({ "r_luma_history", 12, 1 });
                Bindings uavs = { { "rw_internal_upscaled_color", 2013, 1 }, { "rw_lock_status", 2014, 1 } };
                // With 0x20 set the number 2015 stays empty, and the two outputs after it keep
                // 2016 and 2017.
                if ((options & kSharpen) == 0)
                    uavs.push_back({ "rw_upscaled_output", 2015, 1 });
                uavs.push_back({ "rw_new_locks", 2016, 1 });
                uavs.push_back({ "rw_luma_history", 2017, 1 });
                return Expected{ { cbZup2 }, srvs, uavs, { linear } };
            }
            case 5:
                // A pass with a second constant block has it at 3001, directly after the shared
                // one.
                return Expected{ { cbZup2, { "cbKSHP", 3001, 1 } },
                                 { { "r_input_exposure", 0, 1 }, { "r_kshp_input", 1, 1 } },
                                 { { "rw_upscaled_output", 2002, 1 } },
                                 {} };
            case 6:
                // The atomic is expected among the storage textures, as the loop below requires
                // zero storage buffers for every pass. In the separate downsampling effect the
                // atomic is a buffer.
                return Expected{ { cbZup2, { "cbDWN", 3001, 1 } },
                                 { { "r_input_color_jittered", 0, 1 } },
                                 { { "rw_dwn_global_atomic", 2001, 1 }, { "rw_img_mip_shading_change", 2002, 1 },
                                   { "rw_img_mip_5", 2003, 1 }, { "rw_auto_exposure", 2004, 1 } },
                                 { linear } };
            case 7:
                // The one pass without cbZUP2, which moves cbGenerateReactive to 3000; in the
                // default case the same block follows cbZUP2 at 3001.
                return Expected{ { { "cbGenerateReactive", 3000, 1 } },
                                 { { "r_input_opaque_only", 0, 1 }, { "r_input_color_jittered", 1, 1 } },
                                 { { "rw_output_autoreactive", 2002, 1 } },
                                 {} };
            // Stands for pass 8 alone, because the loop below ends there. A tenth pass would need
            // its own case, or it would be checked against this list.
            default:
                return Expected{ { cbZup2, { "cbGenerateReactive", 3001, 1 } },
                                 { { "r_input_opaque_only", 0, 1 }, { "r_input_color_jittered", 1, 1 }, { "r_input_motion_vectors", 2, 1 },
                                   { "r_input_prev_color_pre_alpha", 3, 1 }, { "r_input_prev_color_post_alpha", 4, 1 },
                                   { "r_reactive_mask", 5, 1 }, { "r_transparency_and_composition_mask", 6, 1 } },
                                 { { "rw_output_autoreactive", 2007, 1 }, { "rw_output_autocomposition", 2008, 1 },
                                   { "rw_output_prev_color_pre_alpha", 2009, 1 }, { "rw_output_prev_color_post_alpha", 2010, 1 } },
                                 {} };
            }
        };

        // Covers the six key bits and the two table bits, 0x40 and 0x80, in every combination.
        for (uint32_t options = 0; options < 0x100; ++options)
        {
            SCOPED_TRACE("options 0x" + std::to_string(options));
            for (uint32_t pass = 0; pass < 9; ++pass)
            {
                SCOPED_TRACE("pass " + std::to_string(pass));
                const LumShaderBlob blob = Select(LUM_EFFECT_ZUP2, pass, options);
                // Must hold before the copy below, which reads four bytes from this pointer.
                ASSERT_NE(blob.data, nullptr);
                uint32_t magic = 0;
                std::memcpy(&magic, blob.data, sizeof(magic));
                ASSERT_EQ(magic, kSpirvMagic);
                const auto want = expected(pass, options);
                ASSERT_EQ(Group(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers, blob.boundConstantBufferCounts),
                          want.cbs);
                ASSERT_EQ(Group(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts),
                          want.srvs);
                ASSERT_EQ(Group(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts),
                          want.uavs);
                ASSERT_EQ(Group(blob.samplerCount, blob.boundSamplerNames, blob.boundSamplers, blob.boundSamplerCounts), want.samplers);
                ASSERT_EQ(blob.srvBufferCount + blob.uavBufferCount + blob.rtAccelerationStructureCount, 0u);
                // Compares only the module pointer; the bindings of the toggled options are
                // checked when the loop reaches that value.
                ASSERT_EQ(Select(LUM_EFFECT_ZUP2, pass, options ^ kWave64).data, blob.data);
                if (pass == 5 || pass == 6)
                {
                    // Toggling works from both sides: whichever precision the options ask for, the
                    // other one must return the same module.
                    ASSERT_EQ(Select(LUM_EFFECT_ZUP2, pass, options ^ kHalf).data, blob.data);
                }
            }
            // Pointer equality, so the two accumulation passes must share one module and not
            // merely hold identical bytes.
            ASSERT_EQ(Select(LUM_EFFECT_ZUP2, 3, options).data, Select(LUM_EFFECT_ZUP2, 4, options).data);
        }
    }

    TEST(LumShaderTables, DwnFilterBitsPickTheLowestSetFilter)
    {
        const uint8_t* mean = Select(LUM_EFFECT_DWN, 0, kDwnFilterMean).data;
        const uint8_t* min  = Select(LUM_EFFECT_DWN, 0, kDwnFilterMin).data;
        const uint8_t* max  = Select(LUM_EFFECT_DWN, 0, kDwnFilterMax).data;
        // The three modules must differ first; otherwise the equalities below would hold whichever
        // filter was picked.
        EXPECT_NE(mean, min);
        EXPECT_NE(mean, max);
        EXPECT_NE(min, max);
        EXPECT_EQ(Select(LUM_EFFECT_DWN, 0, 0).data, mean) << "no filter bit selects the mean";
        // Mean and max together give position 0, as mean alone does. Min and max without mean give
        // position 1, so the result depends on the lowest bit and not on how many are set.
        EXPECT_EQ(Select(LUM_EFFECT_DWN, 0, kDwnFilterMean | kDwnFilterMax).data, mean);
        EXPECT_EQ(Select(LUM_EFFECT_DWN, 0, kDwnFilterMin | kDwnFilterMax).data, min);
        EXPECT_EQ(Select(LUM_EFFECT_DWN, 0, kDwnFilterMean | kDwnFilterMin | kDwnFilterMax).data, mean);
    }

    // The key of every effect on the options that decide it: the lowest set bit of a list
    // wins, and none set gives the list's first value.
    TEST(LumShaderTables, KeysFollowEachEffectsFormula)
    {
        struct Case
        {
            // Held as a plain integer and cast at the call, which lets the table include a value
            // past the last effect.
            uint32_t    effect;
            uint32_t    options;
            uint32_t    key;
            const char* what;
        };
        // Some keys worked out: for BLUR, 0x6001 has kernel position 1 and size position 0, so 16
        // * 1 + 0 = 16. For SHP, 0x91 has the low bit and colour position 1, so 1 + 2 * 1 = 3. For
        // VRS, 0x20 is position 2, so 2 * 2 = 4. Options such as 0xFF also set table bits, which
        // must not reach the key.
        const Case cases[] = {
            { LUM_EFFECT_ZUP2, 0xFF, 0x3F, "six option bits" },
            { LUM_EFFECT_ZUP1, 0x1F, 0x7, "three option bits" },
            { LUM_EFFECT_DWN, 0x0, 0, "no filter bit: mean" },
            { LUM_EFFECT_DWN, 0x10 | 0x40 | 0x3, 3, "mean over max" },
            { LUM_EFFECT_DWN, 0x20 | 0x40 | 0x1, 5, "min over max" },
            { LUM_EFFECT_DWN, 0x40 | 0x2, 10, "max" },
            { LUM_EFFECT_BLUR, 0x0, 0, "no bits: 3x3 and kernel permutation 0" },
            { LUM_EFFECT_BLUR, 0x4 | 0x100, 2, "the smallest size bit" },
            { LUM_EFFECT_BLUR, 0x4000 | 0x2000 | 0x1, 16, "the lowest kernel-permutation bit" },
            { LUM_EFFECT_BLUR, 0x4000 | 0x200, 41, "the last key" },
            { LUM_EFFECT_TRUFO, 0x7, 1, "option 1 only" },
            { LUM_EFFECT_SHP, 0x80 | 0x10 | 0x1, 3, "the lowest colour space" },
            { LUM_EFFECT_SHP, 0x80, 8, "colour space 4" },
            { LUM_EFFECT_DENOISER, 0x7, 1, "option 4 only" },
            { LUM_EFFECT_LENS, 0xFF, 0, "one record" },
            { LUM_EFFECT_PARALLEL_SORT, 0x7, 1, "payload only" },
            { LUM_EFFECT_GLNT, 0x7, 1, "depth inverted only" },
            { LUM_EFFECT_VRS, 0x0, 0, "no tile bit: 8" },
            { LUM_EFFECT_VRS, 0x20 | 0x10 | 0x1, 3, "16 over 32" },
            { LUM_EFFECT_VRS, 0x20, 4, "32" },
            { LUM_EFFECT_TMQ, 0xFF, 0, "one record" },
            { LUM_EFFECT_DOF, 0x1, 4, "option 1" },
            { LUM_EFFECT_DOF, 0x2, 2, "option 2" },
            { LUM_EFFECT_DOF, 0x4 | 0x18, 1, "merge rings; table bits ignored" },
            { LUM_EFFECT_CLASSIFIER, 0x10 | 0x20, 0, "both modes: mode 0" },
            { LUM_EFFECT_CLASSIFIER, 0x20 | 0x8, 3, "shadow-map mode, depth inverted" },
            { LUM_EFFECT_CLASSIFIER, 0x10 | 0x8, 1, "mode 0, depth inverted" },
            { LUM_EFFECT_COUNT, 0xFF, 0, "past the last effect" },
        };
        for (const Case& c : cases)
            EXPECT_EQ(ComputeShaderKey(static_cast<LumEffect>(c.effect), c.options), c.key) << "effect " << c.effect << ": " << c.what;
    }

    TEST(LumShaderTables, UnknownEffectsAndPassesLeaveTheBlobUntouched)
    {
        struct Case
        {
            uint32_t     effect;
            uint32_t     pass;
            LumErrorCode result;
        };
        // Only the depth-of-field effect reports a pass out of range; the others return LUM_OK and
        // select nothing. Pass 5 is the first past its limit, and pass 9 the first past the nine
        // of ZUP2. The two effect ids are the first invalid value and the largest one.
        const Case cases[] = {
            { LUM_EFFECT_DWN, 1, LUM_OK },
            { LUM_EFFECT_DWN, 0xFFFFFFFFu, LUM_OK },
            { LUM_EFFECT_COUNT, 0, LUM_OK },
            { 0xFFFFFFFFu, 0, LUM_OK },
            { LUM_EFFECT_DOF, 5, LUM_ERROR_INVALID_ENUM },
            { LUM_EFFECT_ZUP2, 9, LUM_OK },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("effect " + std::to_string(c.effect) + " pass " + std::to_string(c.pass));
            // A new cleared blob for each case, so that a write made by one case cannot affect the
            // next.
            LumShaderBlob blob = {};
            EXPECT_EQ(SelectShaderBlob(static_cast<LumEffect>(c.effect), c.pass, 0, &blob), c.result);
            EXPECT_TRUE(IsUntouched(blob));
        }
        // The effect, pass and options are valid here, so only the null output can cause the
        // error.
        EXPECT_EQ(SelectShaderBlob(LUM_EFFECT_DWN, 0, 0, nullptr), LUM_ERROR_INVALID_POINTER);
    }

    TEST(LumShaderTables, Wave64BitPerEffect)
    {
        // Listed in the order of the effect ids and written out separately from the selector's
        // table, so a new effect or a moved bit has to be entered in both places.
        const uint32_t bits[LUM_EFFECT_COUNT] = { 0x40, 0x8, 0x4, 0x400, 0x4, 0x2, 0x1, 0x1, 0x2, 0x1, 0x2, 0x2, 0x10, 0x2 };
        for (uint32_t effect = 0; effect < LUM_EFFECT_COUNT; ++effect)
        {
            SCOPED_TRACE("effect " + std::to_string(effect));
            // Starts as true, so the first check passes only if the function really stores false.
            bool requested = true;
            // Sets every bit except the expected one. A selector that tested some other bit would
            // return true here, and the opposite call below rules out one that tests no bit at
            // all.
            EXPECT_EQ(IsWave64Requested(static_cast<LumEffect>(effect), ~bits[effect], &requested), LUM_OK);
            EXPECT_FALSE(requested);
            EXPECT_EQ(IsWave64Requested(static_cast<LumEffect>(effect), bits[effect], &requested), LUM_OK);
            EXPECT_TRUE(requested);
        }
        bool requested = true;
        // Even with all option bits set the stored value must be false, because an unknown effect
        // has no wave64 bit to look up. The output is written although the call fails.
        EXPECT_EQ(IsWave64Requested(LUM_EFFECT_COUNT, 0xFFFFFFFFu, &requested), LUM_ERROR_BACKEND_API_ERROR);
        EXPECT_FALSE(requested);
        EXPECT_EQ(IsWave64Requested(LUM_EFFECT_DWN, 0, nullptr), LUM_ERROR_INVALID_POINTER);
    }
}
