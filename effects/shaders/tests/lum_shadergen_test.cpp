/*
 * Checks the generator's result at three stages: tables already linked into the test binary, a
 * whole build that has to fail, and the reflection check and JSON loader called directly. The
 * first test only reads the extern tables, while the others go through LoadBindingTables, and two
 * of them pass its result on to BuildEffectTables or CheckReflection. Failures are matched by
 * message fragments, so rewording a diagnostic means updating the strings here. The tests share
 * nothing but constants and can run in any order.
 */
#include "lum_shader_tables.h"
#include "binding_tables.h"
#include "table_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

// Built from fixtures/fixture_bindings.json by the same CMake function as the effects' tables.
extern const LumShaderEffectTables kLumFixtureShaderTables;

namespace
{
    using namespace vessra::shadergen;

    const std::filesystem::path kFixtures = LUM_SHADERGEN_FIXTURES;
    const std::filesystem::path kModules  = LUM_SHADERGEN_FIXTURE_MODULES;

    // Copies the pointer-and-count pair into strings, so that EXPECT_EQ compares text and not
    // addresses and prints the names when it fails. A count of 0 gives an empty vector.
    std::vector<std::string> Names(const LumShaderBindingGroup& group)
    {
        return std::vector<std::string>(group.names, group.names + group.count);
    }

    std::vector<uint32_t> Numbers(const LumShaderBindingGroup& group)
    {
        return std::vector<uint32_t>(group.bindings, group.bindings + group.count);
    }

    // The emitted tables carry the override's empty block name, sort each group by number
    // (the source declares 2002 before 2001), keep the array size and alias the wave64 table.
    TEST(LumShadergen, EmittedTablesFollowTheBindingTables)
    {
        // ASSERT and not EXPECT, because the next line indexes passes[0]; the later ASSERTs guard
        // the table and key indexing in the same way.
        ASSERT_EQ(kLumFixtureShaderTables.passCount, 1u);
        const LumShaderPassTables& pass = kLumFixtureShaderTables.passes[0];
        EXPECT_EQ(pass.pass, 3u);
        ASSERT_EQ(pass.tableCount, 2u);
        EXPECT_EQ(pass.tables[0].permutations, pass.tables[1].permutations);
        ASSERT_EQ(pass.tables[0].keyCount, 2u);
        ASSERT_EQ(pass.tables[0].permutationCount, 2u);

        for (uint32_t key = 0; key < 2; ++key)
        {
            SCOPED_TRACE("key " + std::to_string(key));
            // A key is not itself a permutation index: it goes through the indirection array
            // first, so the expectations below hold whatever order the permutations were emitted
            // in.
            const LumShaderPermutation& p = pass.tables[0].permutations[pass.tables[0].indirection[key]];
            EXPECT_EQ(Names(p.constantBuffers), std::vector<std::string>{ "" });
            EXPECT_EQ(Names(p.uavTextures), (std::vector<std::string>{ "rw_single", "rw_mips" }));
            EXPECT_EQ(Numbers(p.uavTextures), (std::vector<uint32_t>{ 2001, 2002 }));
            // The arrays of a group run in parallel after sorting, so index 1 is rw_mips at 2002,
            // the array of 4.
            EXPECT_EQ(p.uavTextures.counts[1], 4u);
            // Only key 1 selects the variant that reads r_input and uses a sampler; for key 0 both
            // groups must be empty.
            EXPECT_EQ(Names(p.srvTextures), key == 1 ? std::vector<std::string>{ "r_input" } : std::vector<std::string>{});
            EXPECT_EQ(Numbers(p.samplers), key == 1 ? std::vector<uint32_t>{ 1000 } : std::vector<uint32_t>{});
        }
    }

    // A binding that differs from the table stops the build, naming pass, permutation and binding.
    TEST(LumShadergen, MismatchNamesPassPermutationAndBinding)
    {
        const std::vector<EffectBindings> tables = LoadBindingTables(kFixtures / "fixture_bindings_mismatch.json");
        std::string                   source;
        try
        {
            // FAIL returns from the test, so the checks in the catch block run only when the build
            // throws.
            BuildEffectTables(tables.at(0), kModules, "fixture_bindings_mismatch.json", source);
            FAIL() << "the build accepted an array of 4 where the table says 5";
        }
        catch (const std::runtime_error& e)
        {
            const std::string message = e.what();
            // Both permutations must appear in the one message, which holds the build to
            // collecting differences across permutations instead of stopping at the first. The
            // names follow ModuleStem: effect fixture, pass 3, variant 0 or 1, half 0.
            for (const char* part : { "fixture pass 3 (FIXTURE-PASS), permutation fixture_p3_v0_h0", "permutation fixture_p3_v1_h0",
                                      "uavTexture \"rw_mips\" @2002[4]: array size 4, expected 5" })
                EXPECT_NE(message.find(part), std::string::npos) << "missing \"" << part << "\" in:\n" << message;
        }
        // A failed build must leave the output string untouched, so a caller never sees half a
        // table.
        EXPECT_TRUE(source.empty());
    }

    // The reflection check on its own: each kind of difference is reported against its binding.
    TEST(LumShadergen, CheckReportsEachDifference)
    {
        const std::vector<EffectBindings> tables   = LoadBindingTables(kFixtures / "fixture_bindings.json");
        const EffectBindings&             effect = tables.at(0);
        const PassBindings&               pass   = effect.passes.at(0);
        const Variant&                linear = pass.variants.at(1);

        // The baseline matches variant 1 exactly and has to pass without errors; otherwise a case
        // below could succeed because of a difference it did not introduce.
        ModuleReflection good;
        // The fields are name, descriptor set, binding number, array count and block size in
        // bytes. The 16 bytes here correspond to the 4 words the table expects.
        good.groups[size_t(BindingKind::ConstantBuffer)] = { { "cbFixture", 0, 3000, 1, 16 } };
        good.groups[size_t(BindingKind::SrvTexture)]     = { { "r_input", 0, 0, 1, 0 } };
        good.groups[size_t(BindingKind::UavTexture)]     = { { "rw_single", 0, 2001, 1, 0 }, { "rw_mips", 0, 2002, 4, 0 } };
        good.groups[size_t(BindingKind::Sampler)]        = { { "s_Point", 0, 1000, 1, 0 } };
        EXPECT_TRUE(CheckReflection(effect, pass, linear, good).empty());

        struct Case
        {
            const char*                          what;
            std::function<void(ModuleReflection&)> change;
            const char*                          expected;
        };
        // Each case makes one change to the baseline and names a fragment that must turn up in the
        // errors. The last one puts a buffer at 2001, where rw_single already sits: the kinds
        // differ, but storage textures and storage buffers draw on the same number range.
        const Case cases[] = {
            { "renamed", [](ModuleReflection& r) { r.groups[size_t(BindingKind::UavTexture)][0].name = "rw_other"; },
              "\"rw_other\" @2001: name differs, expected \"rw_single\"" },
            { "moved", [](ModuleReflection& r) { r.groups[size_t(BindingKind::SrvTexture)][0].binding = 1; },
              "srvTexture \"r_input\" @1: not in the binding table" },
            { "missing", [](ModuleReflection& r) { r.groups[size_t(BindingKind::SrvTexture)].clear(); },
              "srvTexture \"r_input\" @0: missing from the module" },
            { "block size", [](ModuleReflection& r) { r.groups[size_t(BindingKind::ConstantBuffer)][0].blockSize = 32; },
              "block of 32 bytes, expected 4 words" },
            { "set", [](ModuleReflection& r) { r.groups[size_t(BindingKind::Sampler)][0].set = 1; }, "descriptor set 1, expected 0" },
            { "shared range", [](ModuleReflection& r) { r.groups[size_t(BindingKind::UavBuffer)] = { { "rw_buffer", 0, 2001, 1, 0 } }; },
              "binding number used twice in the storage range" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // A fresh copy per case keeps one change from leaking into the next.
            ModuleReflection changed = good;
            c.change(changed);
            const std::vector<std::string> errors = CheckReflection(effect, pass, linear, changed);
            // Stops here on an empty list, since the failure text below calls errors.front().
            ASSERT_FALSE(errors.empty());
            // The fragment may be in any of the errors, as one change can cause several and their
            // order is not part of the test.
            bool found = false;
            for (const std::string& error : errors)
                found = found || error.find(c.expected) != std::string::npos;
            EXPECT_TRUE(found) << "first error: " << errors.front();
        }
    }

    // Two keys are declared but the only variant lists key 0, so the loader has to reject key 1
    // and say where it was looking.
    TEST(LumShadergen, BindingTableErrorsNameFileAndElement)
    {
        const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "lum_shadergen_gap.json";
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before LoadBindingTables opens it.
        std::ofstream(path) << R"({"effects": [{"name": "gap", "effect": 1, "wave64Bit": 1, "keyCount": 2, "key": [],
            "passes": [{"pass": 0, "source": "x.comp", "tables": 2, "variants": [{"keys": [0]}], "bindings": []}]}]})";
        try
        {
            LoadBindingTables(path);
            FAIL() << "a key without a variant was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(path.string() + ": effect \"gap\", pass 0: key 1 selects no variant"), std::string::npos)
                << e.what();
        }
        std::filesystem::remove(path);
    }
}
