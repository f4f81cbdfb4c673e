/*
 * Checks how JSON configuration ends up in a FrameworkConfig, from single keys to a whole run
 * through a Framework object. The main path is the one in Parse: defaults, then the framework
 * file, then the sample's data, with a module's option file read where the module is listed and
 * the framework's own modules added last. Tests put small files under a relative configs folder,
 * parse them, and compare fields, module order and log messages. Errors show up as a thrown int,
 * mostly paired with a fatal message. The last test needs no files and covers the reading of
 * enumeration names.
 */
#include "core/assert.h"
#include "core/file_io.h"
#include "core/framework_config.h"
#include "core/framework_config_parser.h"
#include "core/framework.h"

#include "config_test_support.h"
#include "test_working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Holds the config under test and the helpers that write input files. GoogleTest builds a
        // new fixture for every test, so m_config starts fresh in each one, but several Parse
        // calls in one test work on the same object.
        class ConfigTest : public testing::ConfigFolderTest
        {
        protected:
            // Writes the framework file with the given "Vessra" object and parses it; the sample hook
            // applies sampleData (when given) like a sample's ParseSampleConfig.
            void Parse(const std::string& frameworkObject, const std::string& sampleData = {})
            {
                // The tests pass only the inner object; the wrapper key has to be Vessra because
                // the parser looks for that object. The file must exist before the parse call
                // below.
                WriteFile("configs/vessraconfig.json", "{\"Vessra\": " + frameworkObject + "}");
                if (!sampleData.empty())
                    WriteFile("configs/sampleconfig.json", "{\"Sample\": " + sampleData + "}");
                // The lambda runs in the middle of parsing, after the framework file has been
                // applied and before the framework modules are appended, so the modules it adds
                // land between the two.
                ParseFrameworkConfigFile(m_config, L"configs/vessraconfig.json", [&]() {
                    if (sampleData.empty())
                        return;
                    json file;
                    ASSERT_TRUE(ParseJsonFile(L"configs/sampleconfig.json", file));
                    ApplyConfigData(m_config, file["Sample"]);
                });
            }

            // The module argument is the file name without extension, and the tests pass it in
            // lower case: the options of GBufferRenderModule are looked for in
            // gbufferrendermodule.json, under a top-level key with the original spelling.
            static void WriteOptionFile(const std::string& module, const std::string& object)
            {
                WriteFile("configs/rm_configs/" + module + ".json", object);
            }

            std::vector<std::string> ModuleNames() const
            {
                std::vector<std::string> names;
                for (const RenderModuleEntry& entry : m_config.RenderModules)
                    names.push_back(entry.Name);
                return names;
            }

            // Trace lines that report option files, in order.
            static std::vector<std::wstring> OptionFileTraces()
            {
                std::vector<std::wstring> traces;
                for (const std::wstring& text : Messages(LogLevel::Trace))
                {
                    // With position 0, rfind can match only at the start, so this is a prefix
                    // test. Other trace lines, such as the one announcing the framework file, are
                    // dropped.
                    if (text.rfind(L"Parsing config file for ", 0) == 0 || text.rfind(L"Could not find config file for ", 0) == 0)
                        traces.push_back(text);
                }
                return traces;
            }

            FrameworkConfig m_config;
        };

        // Parsing a framework file appends these after the modules from the files, in this order.
        const std::vector<std::string> kFrameworkModules = { "UIRenderModule", "FPSLimiterRenderModule", "SwapChainRenderModule" };

        std::vector<std::string> WithFrameworkModules(std::vector<std::string> names)
        {
            names.insert(names.end(), kFrameworkModules.begin(), kFrameworkModules.end());
            return names;
        }
    } // namespace

    // With no keys given, parsing still sets defaults instead of leaving fields as they were:
    // Vsync is set to true beforehand and has to come back false.
    TEST_F(ConfigTest, EmptyFrameworkObjectGivesTheParseDefaults)
    {
        m_config.EnableRenderDocCapture = true; // capture switches keep their values
        m_config.Vsync                  = true;
        Parse("{}");

        const FrameworkConfig& c = m_config;
        EXPECT_EQ(c.Width, 1920u);
        EXPECT_EQ(c.Height, 1080u);
        EXPECT_EQ(c.BackBufferCount, 2u);
        EXPECT_EQ(c.CurrentDisplayMode, DisplayMode::DISPLAYMODE_LDR);
        EXPECT_EQ(c.MinShaderModel, ShaderModel::SM5_1);
        EXPECT_EQ(c.FontSize, 13u);
        EXPECT_EQ(c.UploadHeapSize, 100u * 1024 * 1024);
        EXPECT_EQ(c.DynamicBufferPoolSize, 2u * 1024 * 1024);
        EXPECT_EQ(c.GPUResourceViewCount, 10000u);
        EXPECT_EQ(c.CPUResourceViewCount, 100u);
        EXPECT_EQ(c.CPURenderViewCount, 100u);
        EXPECT_EQ(c.CPUDepthViewCount, 100u);
        EXPECT_EQ(c.GPUSamplerViewCount, 100u);
        EXPECT_FLOAT_EQ(c.SceneExposure, 1.0f);
        EXPECT_EQ(c.LimitFPSTarget, 240u);
        EXPECT_EQ(c.BenchmarkFrameDuration, 4294967295u);
        EXPECT_EQ(c.SkyMap, L"..\\media\\IBL\\mud_road_puresky_Specular.dds");
        EXPECT_EQ(c.SpecularIBL, c.SkyMap);
        EXPECT_EQ(c.DiffuseIBL, L"..\\media\\IBL\\mud_road_puresky_Diffuse.dds");

        EXPECT_TRUE(c.RT_1_1);
        EXPECT_TRUE(c.FP16);
        EXPECT_TRUE(c.InvertedDepth);
        EXPECT_TRUE(c.OverrideSceneSamplers);
        EXPECT_TRUE(c.EnableRenderDocCapture);
        EXPECT_FALSE(c.Vsync);
        for (bool flag : { bool(c.CpuValidationLayerEnabled), bool(c.GpuValidationLayerEnabled), bool(c.VRSTier1), bool(c.VRSTier2),
                           bool(c.RT_1_0), bool(c.Fullscreen), bool(c.DevelopmentMode), bool(c.DebugShaders), bool(c.KIVEnabled),
                           bool(c.StablePowerState), bool(c.EnablePixCapture), bool(c.BenchmarkEnabled), bool(c.BenchmarkAppend),
                           bool(c.BenchmarkJson), bool(c.TakeScreenshot), bool(c.LimitFPS), bool(c.GPULimitFPS),
                           bool(c.BuildRayTracingAccelerationStructure) })
            EXPECT_FALSE(flag);

        EXPECT_EQ(ModuleNames(), kFrameworkModules);
        // No option file and no override leave Options as a null json value, which is not the same
        // as an empty object.
        for (const RenderModuleEntry& entry : c.RenderModules)
            EXPECT_TRUE(entry.Options.is_null());
        EXPECT_EQ(Messages(LogLevel::Trace).front(), L"Parsing vessra config file.");
    }

    // Keeps the configuration file in the source tree in step with the built-in defaults: one
    // config is parsed from that file, the other from an empty object, and the fields listed below
    // are compared. A default changed in only one place fails here.
    TEST_F(ConfigTest, ShippedFrameworkFileHoldsTheDefaults)
    {
        // From framework/core/tests three steps up lead to the folder that holds configs. The path
        // starts at this source file because the relative paths of the other tests point to files
        // they write themselves.
        const std::filesystem::path shipped =
            std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "configs" / "vessraconfig.json";
        FrameworkConfig fromFile;
        ParseFrameworkConfigFile(fromFile, shipped.wstring().c_str(), nullptr);
        Parse("{}");

        const FrameworkConfig& d = m_config;
        const FrameworkConfig& f = fromFile;
        EXPECT_EQ(f.Width, d.Width);
        EXPECT_EQ(f.Height, d.Height);
        EXPECT_EQ(f.BackBufferCount, d.BackBufferCount);
        EXPECT_EQ(f.UploadHeapSize, d.UploadHeapSize);
        EXPECT_EQ(f.DynamicBufferPoolSize, d.DynamicBufferPoolSize);
        EXPECT_EQ(f.GPUResourceViewCount, d.GPUResourceViewCount);
        EXPECT_EQ(f.GPUSamplerViewCount, d.GPUSamplerViewCount);
        EXPECT_EQ(f.FontSize, d.FontSize);
        EXPECT_EQ(f.SkyMap, d.SkyMap);
        EXPECT_EQ(f.DiffuseIBL, d.DiffuseIBL);
        EXPECT_EQ(f.BenchmarkFrameDuration, d.BenchmarkFrameDuration);
        EXPECT_EQ(f.RT_1_1, d.RT_1_1);
        EXPECT_EQ(f.FP16, d.FP16);
        EXPECT_EQ(f.InvertedDepth, d.InvertedDepth);
        EXPECT_EQ(f.OverrideSceneSamplers, d.OverrideSceneSamplers);
    }

    // Follows one setting through the layers: FontSize is 16 in the framework file and 20 in the
    // option file of the module the sample adds, so 20 remains. Module order comes from the same
    // sequence, framework file first, then sample, then the framework modules.
    TEST_F(ConfigTest, FilesLayerModulesAndOptionsInOrder)
    {
        WriteOptionFile("gbufferrendermodule", R"({"GBufferRenderModule": {"RenderModuleOptions": {"gbuffer": 1}}})");
        WriteOptionFile("taarendermodule", R"({"TAARenderModule": {"RenderModuleOptions": {"taa": 1}, "FontSize": 20}})");
        Parse(R"({"RenderModules": ["GBufferRenderModule"], "FeatureSupport": {"VRSTier1": true}, "FontSize": 16})",
              R"({"RenderModules": ["TAARenderModule"], "FeatureSupport": {"FP16": false}})");

        EXPECT_EQ(ModuleNames(), WithFrameworkModules({ "GBufferRenderModule", "TAARenderModule" }));
        EXPECT_EQ(m_config.RenderModules[0].Options, json({ { "gbuffer", 1 } }));
        EXPECT_EQ(m_config.RenderModules[1].Options, json({ { "taa", 1 } }));
        EXPECT_EQ(OptionFileTraces(), (std::vector<std::wstring>{ L"Parsing config file for GBufferRenderModule", L"Parsing config file for TAARenderModule" }));

        // Each layer changes only what it names; the sample's false beats the parse default.
        EXPECT_TRUE(m_config.VRSTier1);
        // Defaults have to be set before any file is applied; set afterwards, they would turn this
        // false back to true.
        EXPECT_FALSE(m_config.FP16);
        EXPECT_TRUE(m_config.RT_1_1);
        EXPECT_EQ(m_config.FontSize, 20u);
    }

    // Listing a module reads its option file at once, and modules named in that file are added
    // before the next one in the outer list. A names B, so the result is A, B, C and not A, C, B.
    TEST_F(ConfigTest, OptionFilesRecurseBeforeTheNextModule)
    {
        WriteOptionFile("a", R"({"A": {"RenderModules": ["B"], "RenderModuleOptions": {"of": "A"}}})");
        WriteOptionFile("b", R"({"B": {"RenderModuleOptions": {"of": "B"}}})");
        WriteOptionFile("c", R"({"C": {"Content": {"ParticleSpawners": [{"Position": [1, 2, 3]}]}}})");
        Parse(R"({"RenderModules": ["A", "C", "Missing", "C"]})");

        EXPECT_EQ(ModuleNames(), WithFrameworkModules({ "A", "B", "C", "Missing", "C" }));
        EXPECT_EQ(m_config.RenderModules[0].Options, json({ { "of", "A" } }));
        EXPECT_EQ(m_config.RenderModules[1].Options, json({ { "of", "B" } }));
        EXPECT_TRUE(m_config.RenderModules[3].Options.is_null());
        // A module listed twice reads its option file twice.
        EXPECT_EQ(m_config.ParticleSpawners.size(), 2u);
        // The missing file costs only a trace line: the module keeps its place in the list and
        // parsing goes on with C.
        EXPECT_EQ(OptionFileTraces(), (std::vector<std::wstring>{ L"Parsing config file for A", L"Parsing config file for B",
                                                                  L"Parsing config file for C", L"Could not find config file for Missing, skipping...",
                                                                  L"Parsing config file for C" }));
    }

    // An override replaces Options completely instead of merging, so fromFile and keep are gone
    // from the first entry. Only the first of two equal names is changed; the second keeps what
    // the option file gave it. Names without an exact match, including one in other letter case,
    // neither raise an error nor add a module.
    TEST_F(ConfigTest, OverridesReplaceTheFirstMatchingModuleOptions)
    {
        WriteOptionFile("taarendermodule", R"({"TAARenderModule": {"RenderModuleOptions": {"fromFile": true, "keep": 1}}})");
        Parse(R"({"RenderModules": ["TAARenderModule", "TAARenderModule"],
                  "RenderModuleOverrides": {"TAARenderModule": {"override": 2}, "NotConfigured": {"x": 1}, "taarendermodule": {"y": 1}}})");

        EXPECT_EQ(m_config.RenderModules[0].Options, json({ { "override", 2 } }));
        EXPECT_EQ(m_config.RenderModules[1].Options, json({ { "fromFile", true }, { "keep", 1 } }));
        EXPECT_EQ(ModuleNames(), WithFrameworkModules({ "TAARenderModule", "TAARenderModule" }));
    }

    // A dependency value names a module that must already be in the list when it is checked. The
    // sample may therefore depend on GBufferRenderModule from the framework file, but not on a
    // module that is listed only in the same object.
    TEST_F(ConfigTest, DependenciesMustNameModulesAlreadyListed)
    {
        // An option file may name itself and any module listed before it.
        WriteOptionFile("taarendermodule", R"({"TAARenderModule": {"Dependencies": {"a": "GBufferRenderModule", "b": "TAARenderModule"}}})");
        Parse(R"({"RenderModules": ["GBufferRenderModule"]})",
              R"({"Dependencies": {"gbuffer": "GBufferRenderModule"}, "RenderModules": ["TAARenderModule"]})");
        EXPECT_EQ(ModuleNames(), WithFrameworkModules({ "GBufferRenderModule", "TAARenderModule" }));

        // Dependencies are checked before the same object's module list is read.
        FrameworkConfig config;
        config.RenderModules.push_back({ "FirstModule", json() });
        EXPECT_THROW(ApplyConfigData(config, json::parse(R"({"Dependencies": {"x": "Later"}, "RenderModules": ["Later"]})")), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Could not parse dependencies for FirstModule");
    }

    // Scenes from several layers add up, whereas a single value such as SkyMap replaces the
    // earlier one. A path with no file behind it is left out and the rest are still taken.
    TEST_F(ConfigTest, ScenesAppendOnlyExistingPaths)
    {
        WriteFile("media/a.gltf", "{}");
        WriteFile("media/b.gltf", "{}");
        // Inside the raw string the doubled backslash is JSON's escape for one, so the parser sees
        // media\a.gltf. The files above were written with a forward slash and still have to be
        // found.
        Parse(R"({"Content": {"Scenes": ["media\\a.gltf", "media\\missing.gltf"]}})",
              R"({"Content": {"Scenes": ["media\\b.gltf"], "Camera": "Cam", "SceneExposure": 2.5, "SkyMap": "sky.dds"}})");
        EXPECT_EQ(m_config.Scenes, (std::vector<std::wstring>{ L"media\\a.gltf", L"media\\b.gltf" }));
        EXPECT_EQ(m_config.Camera, L"Cam");
        EXPECT_FLOAT_EQ(m_config.SceneExposure, 2.5f);
        EXPECT_EQ(m_config.SkyMap, L"sky.dds");
        // The two share a default, but setting SkyMap does not carry over to SpecularIBL.
        EXPECT_EQ(m_config.SpecularIBL, L"..\\media\\IBL\\mud_road_puresky_Specular.dds");
    }

    // The values differ from the parse defaults checked in the first test, so a key that fails to
    // reach its field is noticed. The view counts and the pool size run from 1 to 6, so swapped
    // fields show as well.
    TEST_F(ConfigTest, EveryKeyReachesItsField)
    {
        Parse(R"({
            "Validation": {"CpuValidationLayerEnabled": true, "GpuValidationLayerEnabled": true},
            "DebugOptions": {"DevelopmentMode": true, "DebugShaders": true, "EnableRenderDocCapture": true, "EnablePixCapture": true},
            "FeatureSupport": {"VRSTier1": true, "VRSTier2": true, "RT1.0": true, "RT1.1": false, "FP16": false, "ShaderModel": "SM6_6"},
            "Presentation": {"BackBufferCount": 3, "Vsync": true, "Fullscreen": true, "Width": 1280, "Height": 720, "Mode": "DISPLAYMODE_HDR10_SCRGB"},
            "Allocations": {"UploadHeapSize": 8589934592, "DynamicBufferPoolSize": 1, "GPUSamplerViewCount": 2, "GPUResourceViewCount": 3,
                            "CPUResourceViewCount": 4, "CPURenderViewCount": 5, "CPUDepthViewCount": 6},
            "KIVEnabled": true, "StablePowerState": true, "InvertedDepth": false, "OverrideSceneSamplers": false, "Screenshot": true,
            "BuildRayTracingAccelerationStructure": true, "MotionVectorGeneration": "GBufferRenderModule",
            "Content": {"Camera": "c", "DiffuseIBL": "d", "SpecularIBL": "s"},
            "Benchmark": {"Enabled": true, "FrameDuration": 500, "Path": "out"}
        })");
        const FrameworkConfig& c = m_config;
        EXPECT_TRUE(c.CpuValidationLayerEnabled && c.GpuValidationLayerEnabled && c.DevelopmentMode && c.DebugShaders);
        EXPECT_TRUE(c.EnableRenderDocCapture && c.EnablePixCapture && c.VRSTier1 && c.VRSTier2 && c.RT_1_0);
        EXPECT_FALSE(c.RT_1_1 || c.FP16 || c.InvertedDepth || c.OverrideSceneSamplers);
        EXPECT_TRUE(c.Vsync && c.Fullscreen && c.KIVEnabled && c.StablePowerState && c.TakeScreenshot);
        EXPECT_TRUE(c.BuildRayTracingAccelerationStructure && c.BenchmarkEnabled);
        EXPECT_EQ(c.MinShaderModel, ShaderModel::SM6_6);
        EXPECT_EQ(c.BackBufferCount, 3u);
        EXPECT_EQ(c.Width, 1280u);
        EXPECT_EQ(c.Height, 720u);
        EXPECT_EQ(c.CurrentDisplayMode, DisplayMode::DISPLAYMODE_HDR10_SCRGB);
        // 8589934592 is 2 to the power of 33, so this field must hold more than 32 bits.
        EXPECT_EQ(c.UploadHeapSize, 8589934592u);
        EXPECT_EQ(c.DynamicBufferPoolSize, 1u);
        EXPECT_EQ(c.GPUSamplerViewCount, 2u);
        EXPECT_EQ(c.GPUResourceViewCount, 3u);
        EXPECT_EQ(c.CPUResourceViewCount, 4u);
        EXPECT_EQ(c.CPURenderViewCount, 5u);
        EXPECT_EQ(c.CPUDepthViewCount, 6u);
        EXPECT_EQ(c.MotionVectorGeneration, "GBufferRenderModule");
        EXPECT_EQ(c.Camera, L"c");
        EXPECT_EQ(c.DiffuseIBL, L"d");
        EXPECT_EQ(c.SpecularIBL, L"s");
        EXPECT_EQ(c.BenchmarkFrameDuration, 500u);
        EXPECT_EQ(c.BenchmarkPath, L"out");
    }

    TEST_F(ConfigTest, ParticleSpawnersWithEmitters)
    {
        Parse(R"({"Content": {"ParticleSpawners": [
            {"Name": "Fire", "AtlasPath": "atlas.dds", "Position": [1, 2, 3], "Sort": false, "Emitters": [
                {"Name": "Smoke", "SpawnOffset": [0, 1, 0], "SpawnOffsetVariance": [0.5, 0, 0.5], "SpawnVelocity": [0, 2, 0],
                 "SpawnVelocityVariance": 0.25, "ParticlesPerSecond": 100, "Lifespan": 3, "SpawnSize": 0.5, "KillSize": 1, "Mass": 2,
                 "AtlasIndex": 4, "Flags": {"Streaks": true, "Reactive": false}},
                {"SpawnOffset": [0, 0, 0], "SpawnOffsetVariance": [0, 0, 0], "SpawnVelocity": [0, 0, 0], "Flags": {}}
            ]},
            {"Position": [0, 0, 0], "Emitters": "none"}
        ]}})");
        ASSERT_EQ(m_config.ParticleSpawners.size(), 2u);
        const ParticleSpawnerDesc& fire = m_config.ParticleSpawners[0];
        EXPECT_EQ(fire.Name, L"Fire");
        EXPECT_EQ(fire.AtlasPath, L"atlas.dds");
        // JSON gives three numbers and the vector has four components; the last one is filled with
        // 0.
        EXPECT_EQ(fire.Position, (ParticleVector{ 1, 2, 3, 0 }));
        EXPECT_FALSE(fire.Sort);
        ASSERT_EQ(fire.Emitters.size(), 2u);
        const ParticleEmitterDesc& smoke = fire.Emitters[0];
        EXPECT_EQ(smoke.Name, L"Smoke");
        EXPECT_EQ(smoke.SpawnOffsetVariance, (ParticleVector{ 0.5f, 0, 0.5f, 0 }));
        EXPECT_EQ(smoke.SpawnVelocity, (ParticleVector{ 0, 2, 0, 0 }));
        EXPECT_FLOAT_EQ(smoke.SpawnVelocityVariance, 0.25f);
        EXPECT_EQ(smoke.ParticlesPerSecond, 100u);
        EXPECT_FLOAT_EQ(smoke.Lifespan, 3.f);
        EXPECT_FLOAT_EQ(smoke.Mass, 2.f);
        EXPECT_EQ(smoke.AtlasIndex, 4);
        // Equality, not a bit test: Reactive is on by default, and the false in the file has to
        // clear it.
        EXPECT_EQ(smoke.Flags, kParticleEmitterFlagStreaks);
        // Defaults: reactive, no streaks, no atlas entry.
        EXPECT_EQ(fire.Emitters[1].Flags, kParticleEmitterFlagReactive);
        EXPECT_EQ(fire.Emitters[1].AtlasIndex, -1);
        EXPECT_TRUE(m_config.ParticleSpawners[1].Sort);
        // The text "none" is not an array and yields an empty emitter list without an error,
        // unlike Content.Scenes, where a string is refused.
        EXPECT_TRUE(m_config.ParticleSpawners[1].Emitters.empty());
    }

    // Under RenderResources an object defines a resource and a string makes the key an alias for
    // another name. A value of another type, like the 5 here, is passed over.
    TEST_F(ConfigTest, RenderResourcesAndAliases)
    {
        Parse(R"({"RenderResources": {"HDR": {"Format": "RGBA16_FLOAT", "AllowUAV": true}, "Depth": {"Format": "D32_FLOAT"},
                                      "Odd": {"Format": "rgba16_float", "RenderResolution": true}, "Ignored": 5}})",
              R"({"RenderResources": {"HDR": {"Format": "RG11B10_FLOAT"}, "Color": "HDR", "Depth": "HDR"}})");
        const auto& resources = m_config.RenderResources;
        ASSERT_EQ(resources.size(), 3u);
        EXPECT_EQ(resources.at(L"HDR").Format, ResourceFormat::RG11B10_FLOAT);
        EXPECT_FALSE(resources.at(L"HDR").AllowUAV); // replaced as a whole
        EXPECT_EQ(resources.at(L"Depth").Format, ResourceFormat::D32_FLOAT);
        EXPECT_EQ(resources.at(L"Odd").Format, ResourceFormat::Unknown);
        EXPECT_TRUE(resources.at(L"Odd").RenderResolution);
        EXPECT_EQ(m_config.RenderResourceMappings.at(L"Color"), L"HDR");
        EXPECT_EQ(m_config.RenderResourceMappings.at(L"Depth"), L"HDR"); // both alias and definition
        EXPECT_STREQ(m_config.GetAliasedResourceName(L"Color"), L"HDR");
        EXPECT_STREQ(m_config.GetAliasedResourceName(L"Plain"), L"Plain");

        // The chain A to B to C ends at a name that is neither defined nor an alias, and the
        // message names that end. In the cyclic case below no end exists, so the message names the
        // start of the walk.
        FrameworkConfig undefined;
        EXPECT_THROW(ApplyConfigData(undefined, json::parse(R"({"RenderResources": {"A": "B", "B": "C"}})")), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Resource C isn't defined.");

        FrameworkConfig cyclic;
        EXPECT_THROW(ApplyConfigData(cyclic, json::parse(R"({"RenderResources": {"A": "B", "B": "A"}})")), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"A cyclic render resource definition has been detected in the config file starting at A.");
    }

    // Option files nest through their RenderModules lists, so files that lead back to themselves
    // would recurse forever; the check has to throw first. It concerns only files still being
    // read: a module listed twice side by side, as C above, is allowed.
    TEST_F(ConfigTest, OptionFilesThatListEachOtherStop)
    {
        struct Case
        {
            const char*  Modules;
            const wchar_t* Chain;
        };
        const Case cases[] = {
            { R"(["Self"])", L"configs\\rm_configs\\self.json -> configs\\rm_configs\\self.json" },
            { R"(["Ping"])", L"configs\\rm_configs\\ping.json -> configs\\rm_configs\\pong.json -> configs\\rm_configs\\ping.json" },
        };
        WriteOptionFile("self", R"({"Self": {"RenderModules": ["Self"]}})");
        WriteOptionFile("ping", R"({"Ping": {"RenderModules": ["Pong"]}})");
        WriteOptionFile("pong", R"({"Pong": {"RenderModules": ["Ping"]}})");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Modules);
            FrameworkConfig config;
            EXPECT_THROW(ApplyConfigData(config, json::parse(std::string("{\"RenderModules\": ") + c.Modules + "}")), int);
            EXPECT_EQ(LastMessage(LogLevel::Fatal),
                      std::wstring(L"Render module option files list each other in \"RenderModules\" without end: ") + c.Chain);
        }
    }

    // A wrong type is an error, not a reason to fall back to the default. The message gives the
    // full key path, with dots for nested objects and zero-based indexes for arrays, as in
    // Emitters[0].
    TEST_F(ConfigTest, WrongTypesNameTheFileAndTheKey)
    {
        struct Case
        {
            const char*    Object;
            const wchar_t* Message;
        };
        // Numbers are checked against the range of their field: 300 is too large for
        // BackBufferCount, whose limit is 255, and 1e300 does not fit a float although it is valid
        // JSON. A fraction such as 1.5 is not rounded to a whole number. In the emitter row Flags
        // is absent, which counts as a wrong type.
        const Case cases[] = {
            { R"({"Presentation": {"Width": "wide"}})", L"\"Presentation.Width\" must be a whole number from 0 to 4294967295" },
            { R"({"Presentation": {"BackBufferCount": 300}})", L"\"Presentation.BackBufferCount\" must be a whole number from 0 to 255" },
            { R"({"Presentation": {"Height": -1}})", L"\"Presentation.Height\" must be a whole number from 0 to 4294967295" },
            { R"({"Presentation": {"Vsync": 1}})", L"\"Presentation.Vsync\" must be true or false" },
            { R"({"Validation": true})", L"\"Validation\" must be an object" },
            { R"({"InvertedDepth": "yes"})", L"\"InvertedDepth\" must be true or false" },
            { R"({"Content": {"Scenes": "a.gltf"}})", L"\"Content.Scenes\" must be an array of strings" },
            { R"({"Content": {"Scenes": [1]}})", L"\"Content.Scenes[0]\" must be a string" },
            { R"({"Content": {"SceneExposure": "bright"}})", L"\"Content.SceneExposure\" must be a number" },
            { R"({"Content": {"SceneExposure": 1e300}})", L"\"Content.SceneExposure\" must be a number" },
            { R"({"Content": {"ParticleSpawners": [{"Position": [1, 2]}]}})", L"\"Content.ParticleSpawners[0].Position\" must be an array of three numbers" },
            { R"({"Content": {"ParticleSpawners": [{"Position": [0, 0, 0], "Emitters": [
                    {"SpawnOffset": [0, 0, 0], "SpawnOffsetVariance": [0, 0, 0], "SpawnVelocity": [0, 0, 0]}]}]}})",
              L"\"Content.ParticleSpawners[0].Emitters[0].Flags\" must be an object" },
            { R"({"RenderModules": "GBufferRenderModule"})", L"\"RenderModules\" must be an array of strings" },
            { R"({"RenderModules": ["A", 2]})", L"\"RenderModules[1]\" must be a string" },
            { R"({"Dependencies": {"a": 1}})", L"\"Dependencies.a\" must be a string naming a render module" },
            { R"({"MotionVectorGeneration": false})", L"\"MotionVectorGeneration\" must be a string" },
            { R"({"Benchmark": {"FrameDuration": 1.5}})", L"\"Benchmark.FrameDuration\" must be a whole number from 0 to 4294967295" },
            { R"({"RenderResources": {"HDR": {"AllowUAV": "no"}}})", L"\"RenderResources.HDR.AllowUAV\" must be true or false" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Object);
            FrameworkConfig config;
            EXPECT_THROW(Parse(c.Object), int);
            // The rows leave out the shared prefix, which repeats the path just as it was passed
            // to the parser, forward slash included.
            EXPECT_EQ(LastMessage(LogLevel::Fatal), std::wstring(L"Configuration file configs/vessraconfig.json: ") + c.Message);
        }
    }

    TEST_F(ConfigTest, BadFilesAreCritical)
    {
        // A type error inside an option file names the option file.
        WriteOptionFile("taa", R"({"TAA": {"FontSize": "big"}})");
        EXPECT_THROW(Parse(R"({"RenderModules": ["TAA"]})"), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Configuration file configs\\rm_configs\\taa.json: \"FontSize\" must be a whole number from 0 to 4294967295");

        // The sample's own data is named after the file the sample read last.
        EXPECT_THROW(Parse("{}", R"({"Presentation": {"Vsync": "on"}})"), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Configuration file configs/sampleconfig.json: \"Presentation.Vsync\" must be true or false");

        WriteOptionFile("other", R"({"NotOther": {}})");
        EXPECT_THROW(Parse(R"({"RenderModules": ["Other"]})"), int);
        // An option file must hold an object named after its module; a file that is there without
        // it is critical, while a file that does not exist is only skipped.
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Configuration file configs\\rm_configs\\other.json: the object \"Other\" is missing");

        WriteOptionFile("broken", R"({"Broken": )");
        EXPECT_THROW(Parse(R"({"RenderModules": ["Broken"]})"), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Could not parse JSON file configs\\rm_configs\\broken.json");

        WriteFile("configs/vessraconfig.json", R"({"Framework": {}})");
        // Calls the parser directly because Parse would wrap the data in a Vessra object again.
        EXPECT_THROW(ParseFrameworkConfigFile(m_config, L"configs/vessraconfig.json", nullptr), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Configuration file configs/vessraconfig.json: the object \"Vessra\" is missing");

        EXPECT_THROW(ParseFrameworkConfigFile(m_config, L"configs/none.json", nullptr), int);
        // Unlike an option file, the framework file is required. The failed read logs an error
        // first, and the parser then adds its fatal message.
        EXPECT_EQ(LastMessage(LogLevel::Error), L"Could not get file size of configs/none.json");
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Could not parse JSON file configs/none.json");

        // Options with no module to belong to.
        FrameworkConfig config;
        EXPECT_THROW(ApplyConfigData(config, json::parse(R"({"RenderModuleOptions": {}})")), int);
    }

    namespace
    {
        // A sample that reads its own file the way samples do and records the hooks it gets.
        class HookSample : public Framework
        {
        public:
            using Framework::Framework;

            // Called by the framework while ParseConfigFile runs. The module count is taken before
            // the sample's file is read, since that file could add modules too.
            void ParseSampleConfig() override
            {
                ModulesSeenBySample = GetConfig()->RenderModules.size();
                ParseSampleConfigFile(L"configs/hookconfig.json", "Hook Sample");
            }

            void ParseSampleCmdLine(const wchar_t* cmdLine) override { SampleCmdLine = cmdLine; }

            size_t       ModulesSeenBySample = 0;
            // Differs from an empty command line, so a hook that was not called can be told apart
            // from one called with no text.
            std::wstring SampleCmdLine      = L"(not called)";
        };

        // The framework object starts its own logger, so this fixture runs none.
        class FrameworkConfigHooksTest : public ::testing::Test
        {
        protected:
            // Keep this order: the relative configs path is resolved against the working folder
            // that is current at the moment of the call.
            void SetUp() override
            {
                m_folder.emplace("vessra_cfg_hooks");
                std::filesystem::create_directories("configs");
            }
            void TearDown() override
            {
                m_folder.reset();
            }

            std::optional<test::TestWorkingFolder> m_folder;
        };
    } // namespace

    // Runs all layers through a real Framework object. Width is 800 in the sample's file and 640
    // on the command line, and the later one wins; FontSize goes from 15 to 18 in the sample's
    // file and no option here changes it again.
    TEST_F(FrameworkConfigHooksTest, SampleFileAndCommandLineComeAfterTheFrameworkFile)
    {
        testing::WriteTextFile("configs/vessraconfig.json", R"({"Vessra": {"RenderModules": ["GBufferRenderModule"], "FontSize": 15}})");
        testing::WriteTextFile("configs/hookconfig.json", R"({"Hook Sample": {"FontSize": 18, "Presentation": {"Width": 800}}})");

        FrameworkInitParams params;
        params.Name    = L"Hook Sample";
        HookSample sample(&params);
        sample.ParseConfigFile(L"configs/vessraconfig.json");
        sample.ParseCmdLine(L"-resolution 640 \"480\" -fullscreen");

        const FrameworkConfig& config = *GetConfig();
        EXPECT_EQ(sample.ModulesSeenBySample, 1u); // framework modules come after the sample's file
        EXPECT_EQ(config.RenderModules.size(), 4u);
        EXPECT_EQ(config.FontSize, 18u);
        EXPECT_EQ(config.Width, 640u);
        EXPECT_TRUE(config.Fullscreen);
        // The sample gets the command line as one unsplit string, quotes included.
        EXPECT_EQ(sample.SampleCmdLine, L"-resolution 640 \"480\" -fullscreen");
    }

    // Three ways to miss the object: another key, an array at the top level, and JSON that ends
    // too early. This fixture records no messages, so only the thrown int is checked.
    TEST_F(FrameworkConfigHooksTest, SampleFileWithoutItsObjectIsCritical)
    {
        testing::WriteTextFile("configs/vessraconfig.json", R"({"Vessra": {}})");
        const char* const files[] = { R"({"Other Sample": {"FontSize": 18}})", R"([1, 2])", R"({"Hook Sample": )" };
        for (const char* file : files)
        {
            SCOPED_TRACE(file);
            testing::WriteTextFile("configs/hookconfig.json", file);
            FrameworkInitParams params;
            params.Name = L"Hook Sample";
            HookSample sample(&params);
            EXPECT_THROW(sample.ParseConfigFile(L"configs/vessraconfig.json"), int);
        }
    }

    // Names are matched exactly, letter case included, and whatever fails to match gives a
    // fallback value instead of throwing: LDR for display modes, SM5_1 for shader models and
    // Unknown for formats.
    TEST(ConfigNamesTest, EnumerationsReadOnlyExactNames)
    {
        struct DisplayCase
        {
            json        Value;
            DisplayMode Mode;
        };
        // The number 2 must not be taken as the enumerator with that value; only strings count,
        // and null falls back as well.
        const DisplayCase displayCases[] = {
            { "DISPLAYMODE_LDR", DisplayMode::DISPLAYMODE_LDR },
            { "DISPLAYMODE_HDR10_2084", DisplayMode::DISPLAYMODE_HDR10_2084 },
            { "DISPLAYMODE_HDR10_SCRGB", DisplayMode::DISPLAYMODE_HDR10_SCRGB },
            { "DISPLAYMODE_SWHDR_2084", DisplayMode::DISPLAYMODE_SWHDR_2084 },
            { "DISPLAYMODE_SWHDR_SCRGB", DisplayMode::DISPLAYMODE_SWHDR_SCRGB },
            { "displaymode_hdr10_scrgb", DisplayMode::DISPLAYMODE_LDR },
            { "DISPLAYMODE_HDR", DisplayMode::DISPLAYMODE_LDR },
            { 2, DisplayMode::DISPLAYMODE_LDR },
            { nullptr, DisplayMode::DISPLAYMODE_LDR },
        };
        for (const DisplayCase& c : displayCases)
        {
            SCOPED_TRACE(c.Value.dump());
            EXPECT_EQ(c.Value.get<DisplayMode>(), c.Mode);
        }

        EXPECT_EQ(json("SM6_7").get<ShaderModel>(), ShaderModel::SM6_7);
        EXPECT_EQ(json("SM6_0").get<ShaderModel>(), ShaderModel::SM6_0);
        EXPECT_EQ(json("SM6_8").get<ShaderModel>(), ShaderModel::SM5_1);
        EXPECT_EQ(json(7).get<ShaderModel>(), ShaderModel::SM5_1);

        EXPECT_EQ(json("RGBA16_FLOAT").get<ResourceFormat>(), ResourceFormat::RGBA16_FLOAT);
        EXPECT_EQ(json("R8_UNORM").get<ResourceFormat>(), ResourceFormat::R8_UNORM);
        EXPECT_EQ(json("BGRA8_UNORM").get<ResourceFormat>(), ResourceFormat::Unknown); // has no configuration name
        EXPECT_EQ(json("rgba8_unorm").get<ResourceFormat>(), ResourceFormat::Unknown);
        EXPECT_EQ(json(18).get<ResourceFormat>(), ResourceFormat::Unknown);

        // Every configuration name reads back as its own format.
        for (const ResourceFormatNameEntry& entry : kResourceFormatNames)
        {
            EXPECT_EQ(json(std::string(entry.Name)).get<ResourceFormat>(), entry.Format);
            // The way back requires each format to appear only once in the table: with two names
            // for one format, the lookup could return only one of them and the other row would
            // fail.
            EXPECT_EQ(GetResourceFormatName(entry.Format), entry.Name);
        }
        // Pins two numeric values, so a renumbering of the enumeration that moves either of them
        // fails here.
        EXPECT_EQ(static_cast<uint32_t>(ResourceFormat::D32_FLOAT), 48u);
        EXPECT_EQ(static_cast<uint32_t>(ResourceFormat::RGB10A2_UNORM), 25u);
    }

} // namespace vessra
