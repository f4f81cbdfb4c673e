/*
 * Checks command line handling at three stages: splitting one wide string into arguments, building
 * such a string from argc and argv, and applying its options to a FrameworkConfig. Splitting and
 * building are tested against each other, so a quoting rule changed on one side shows up as a
 * failed round trip. The option tests walk tables of cases, each with its own FrameworkConfig so
 * that no setting leaks into the next. Failures show as a thrown int or as recorded log messages,
 * which pile up while the cases of one test run.
 */
#include "core/command_line.h"
#include "core/string_utils.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using CommandLineTest = testing::ConfigFolderTest;
        using Args            = std::vector<std::wstring>;
    } // namespace

    // Spaces and tabs separate arguments outside quotes, and quotes group without becoming part of
    // the result. A group may open in the middle of an argument: a"b c"d e gives ab cd and e.
    TEST(CommandLineSplitTest, WindowsRules)
    {
        struct Case
        {
            const wchar_t* Text;
            Args           Expected;
        };
        // In the row ending in x, the two backslashes before the quote become one and the quote
        // still closes the group, so x is an argument of its own. Inside a group a doubled quote
        // gives one literal quote and the group goes on. A missing closing quote lets the group
        // run to the end.
        const Case cases[] = {
            { L"", {} },
            { L"  \t ", {} },
            { L"-fullscreen", { L"-fullscreen" } },
            { L"  a\tb   c ", { L"a", L"b", L"c" } },
            { L"\"a b\" c", { L"a b", L"c" } },
            { L"a\"b c\"d e", { L"ab cd", L"e" } },
            { L"\"\"", { L"" } },
            { L"a \"\" b", { L"a", L"", L"b" } },
            { L"..\\media\\IBL\\sky.dds", { L"..\\media\\IBL\\sky.dds" } },
            { L"a\\\\b", { L"a\\\\b" } },                  // backslashes not before a quote stay
            { L"a\\\"b", { L"a\"b" } },                    // 1 backslash + quote: literal quote
            { L"a\\\\\"b c\"", { L"a\\b c" } },            // 2 backslashes + quote: one backslash, quote groups
            { L"a\\\\\\\"b", { L"a\\\"b" } },              // 3 backslashes + quote: one backslash and a quote
            { L"\"C:\\path with space\\\\\" x", { L"C:\\path with space\\", L"x" } },
            { L"\"a \"\"quoted\"\" word\"", { L"a \"quoted\" word" } },
            { L"\"unterminated group", { L"unterminated group" } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "command line [" << c.Text << "]");
            EXPECT_EQ(SplitCommandLine(c.Text), c.Expected);
        }
        // Null gives an empty list, the same result as an empty or blank text.
        EXPECT_TRUE(SplitCommandLine(nullptr).empty());
    }

    // Writes arguments into one string and splits it again, which must give back the same list
    // without argv[0]. This ties the quoting in BuildCommandLine to the parsing in
    // SplitCommandLine, so change the two together.
    TEST(CommandLineSplitTest, BuiltCommandLineSplitsBackIntoTheArguments)
    {
        // Several entries need care when quoted: the empty argument vanishes without quotes, a
        // trailing backslash could escape a closing quote, and the leading double backslash of the
        // share path must not be halved.
        const char* argv[] = {
            "/opt/vessra/bin/sample", "-loadcontent", "scene one.gltf", "", "trailing\\", "with \"quotes\"",
            "dir\\\\\"", "tab\there", "\\\\server\\share", "-benchmark", "path=C:\\out dir\\", "\xC3\xA9t\xC3\xA9",
        };
        const int   argc = static_cast<int>(std::size(argv));

        const std::wstring cmdLine = BuildCommandLine(argc, argv);
        // Expected values go through StringToWString, so BuildCommandLine has to widen the bytes
        // the same way. The program path is not part of the built line: 12 entries in argv give 11
        // expected arguments.
        Args               expected;
        for (int i = 1; i < argc; ++i)
            expected.push_back(StringToWString(argv[i]));
        EXPECT_EQ(SplitCommandLine(cmdLine.c_str()), expected) << cmdLine.c_str();

        // Plain arguments stay readable in reports.
        const char* plain[] = { "sample", "-resolution", "1280", "720" };
        EXPECT_EQ(BuildCommandLine(4, plain), L"-resolution 1280 720");
        EXPECT_EQ(BuildCommandLine(1, plain), L"");
    }

    // Checks the fields an option should touch, along with some it should leave alone. Numbers are
    // read from their leading digits, so 1280x gives 1280, while -inverteddepth false does not
    // switch the setting off as 0 does.
    TEST_F(CommandLineTest, OptionsChangeOnlyWhatTheyName)
    {
        struct Case
        {
            const wchar_t*                               Text;
            std::function<void(FrameworkConfig&)>        Expect;
        };
        // The two limiters share LimitFPSTarget, so the later one wins: 30 then 90 leaves the GPU
        // limiter on at 90, the reverse order leaves GPULimitFPS false at 30. The arguments of
        // -loadcontent run up to the next option, which is still applied.
        const Case cases[] = {
            { L"", [](FrameworkConfig& c) { EXPECT_EQ(c.Width, 1920u); EXPECT_FALSE(c.Fullscreen); EXPECT_EQ(c.Scenes, Args{ L"configured.gltf" }); } },
            { L"-devmode", [](FrameworkConfig& c) { EXPECT_TRUE(c.DevelopmentMode); EXPECT_TRUE(c.DebugShaders); EXPECT_TRUE(c.CpuValidationLayerEnabled); EXPECT_FALSE(c.GpuValidationLayerEnabled); } },
            { L"-resolution 2560 1440 -fullscreen", [](FrameworkConfig& c) { EXPECT_EQ(c.Width, 2560u); EXPECT_EQ(c.Height, 1440u); EXPECT_TRUE(c.Fullscreen); } },
            { L"-resolution 1280x 720px", [](FrameworkConfig& c) { EXPECT_EQ(c.Width, 1280u); EXPECT_EQ(c.Height, 720u); } },
            { L"-inverteddepth 0", [](FrameworkConfig& c) { EXPECT_FALSE(c.InvertedDepth); } },
            { L"-inverteddepth false", [](FrameworkConfig& c) { EXPECT_TRUE(c.InvertedDepth); } },
            { L"-loadcontent a.gltf \"b c.gltf\" -fullscreen", [](FrameworkConfig& c) { EXPECT_EQ(c.Scenes, (Args{ L"a.gltf", L"b c.gltf" })); EXPECT_TRUE(c.Fullscreen); } },
            { L"-cpulimiter 30 -gpulimiter 90", [](FrameworkConfig& c) { EXPECT_TRUE(c.LimitFPS); EXPECT_TRUE(c.GPULimitFPS); EXPECT_EQ(c.LimitFPSTarget, 90u); } },
            { L"-gpulimiter 90 -cpulimiter 30", [](FrameworkConfig& c) { EXPECT_TRUE(c.LimitFPS); EXPECT_FALSE(c.GPULimitFPS); EXPECT_EQ(c.LimitFPSTarget, 30u); } },
            { L"-cpulimiter 60fps", [](FrameworkConfig& c) { EXPECT_EQ(c.LimitFPSTarget, 60u); } },
            { L"", [](FrameworkConfig& c) { EXPECT_EQ(c.FixedTimeStep, 0.0); } },
            { L"-fixedtimestep 60 -fullscreen", [](FrameworkConfig& c) { EXPECT_DOUBLE_EQ(c.FixedTimeStep, 1.0 / 60.0); EXPECT_TRUE(c.Fullscreen); } },
            { L"-diffuseibl d.dds -specularibl s.dds -skymap k.dds -camera Cam1", [](FrameworkConfig& c) {
                  EXPECT_EQ(c.DiffuseIBL, L"d.dds"); EXPECT_EQ(c.SpecularIBL, L"s.dds"); EXPECT_EQ(c.SkyMap, L"k.dds"); EXPECT_EQ(c.Camera, L"Cam1"); } },
            { L"-exposure 1.5x", [](FrameworkConfig& c) { EXPECT_FLOAT_EQ(c.SceneExposure, 1.5f); } },
            { L"-renderdoc -pix -screenshot", [](FrameworkConfig& c) { EXPECT_TRUE(c.EnableRenderDocCapture); EXPECT_TRUE(c.EnablePixCapture); EXPECT_TRUE(c.TakeScreenshot); } },
            { L"-benchmark json duration=500 path=results", [](FrameworkConfig& c) {
                  EXPECT_TRUE(c.BenchmarkEnabled); EXPECT_TRUE(c.BenchmarkJson); EXPECT_FALSE(c.BenchmarkAppend);
                  EXPECT_EQ(c.BenchmarkFrameDuration, 500u); EXPECT_EQ(c.BenchmarkPath, L"results");
                  // The benchmark switches on the GPU frame limiter with a target of 60, though no
                  // limiter option was given.
                  EXPECT_TRUE(c.LimitFPS); EXPECT_TRUE(c.GPULimitFPS); EXPECT_EQ(c.LimitFPSTarget, 60u); } },
            { L"-benchmark append path= duration=-1 other", [](FrameworkConfig& c) {
                  // A negative duration wraps in the unsigned field: -1 becomes 4294967295, the
                  // largest uint32_t. An empty path= is accepted and sets an empty path.
                  EXPECT_TRUE(c.BenchmarkAppend); EXPECT_EQ(c.BenchmarkPath, L""); EXPECT_EQ(c.BenchmarkFrameDuration, 4294967295u); } },
            { L"-benchmark -fullscreen", [](FrameworkConfig& c) {
                  EXPECT_TRUE(c.BenchmarkEnabled); EXPECT_TRUE(c.GPULimitFPS); EXPECT_EQ(c.LimitFPSTarget, 60u); EXPECT_TRUE(c.Fullscreen); } },
            { L"-displaymode DISPLAYMODE_HDR10_2084", [](FrameworkConfig& c) {
                  EXPECT_EQ(c.CurrentDisplayMode, DisplayMode::DISPLAYMODE_HDR10_2084);
                  // The option also records itself as a benchmark permutation, a pair of the
                  // option name without its dash and the value.
                  ASSERT_EQ(c.BenchmarkPermutations.size(), 1u);
                  EXPECT_EQ(c.BenchmarkPermutations[0].first, L"displaymode");
                  EXPECT_EQ(c.BenchmarkPermutations[0].second, L"DISPLAYMODE_HDR10_2084"); } },
            // Names are case-sensitive and stray values are skipped.
            { L"-FULLSCREEN stray 42 -fullscreen", [](FrameworkConfig& c) { EXPECT_TRUE(c.Fullscreen); EXPECT_EQ(c.Width, 1920u); } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "command line [" << c.Text << "]");
            FrameworkConfig config;
            // These two values make the outcome visible: the scene already present shows that
            // -loadcontent replaces the list instead of adding to it, and InvertedDepth has to
            // start as true for 0 to make a difference.
            config.Scenes = { L"configured.gltf" };
            config.InvertedDepth = true;
            ApplyCommandLine(config, c.Text);
            c.Expect(config);
        }
    }

    // Each row has to throw an int and leave its text as the last fatal message. An option name is
    // not taken as a value: in -resolution 1920 -fullscreen the height counts as missing.
    TEST_F(CommandLineTest, MissingOrMalformedValuesAreCritical)
    {
        struct Case
        {
            const wchar_t* Text;
            const wchar_t* Message;
        };
        // 12345678901 does not fit a 32-bit integer and 1e99 does not fit a float, so both report
        // a failed conversion, while 0 converts and is refused afterwards. The quoted " -5" starts
        // with a space, so it reaches the number check instead of looking like an option.
        const Case cases[] = {
            { L"-cpulimiter", L"No target frame rate provided when  -cpulimiter requested!" },
            { L"-gpulimiter -fullscreen", L"No target frame rate provided when  -gpulimiter requested!" },
            { L"-cpulimiter abc", L"Could not convert provided command line target frame rate to numerical value." },
            { L"-gpulimiter 12345678901", L"Could not convert provided command line target frame rate to numerical value." },
            { L"-inverteddepth", L"-inverteddepth usage: -inverteddepth 1/0" },
            { L"-fixedtimestep", L"-fixedtimestep requires a frame rate above 0 (usage: -fixedtimestep <frames per second>)" },
            { L"-fixedtimestep 0", L"-fixedtimestep requires a frame rate above 0 (usage: -fixedtimestep <frames per second>)" },
            { L"-fixedtimestep fast", L"-fixedtimestep requires a frame rate above 0 (usage: -fixedtimestep <frames per second>)" },
            { L"-resolution 1920", L"-resolution requires a width and height be provided (usage: -resolution <width> <height>" },
            { L"-resolution 1920 -fullscreen", L"-resolution requires a width and height be provided (usage: -resolution <width> <height>" },
            { L"-resolution wide 1080", L"Could not convert provided command line width or height to numerical value." },
            { L"-loadcontent -fullscreen", L"No content provided for loading when -loadcontent requested!" },
            { L"-diffuseibl", L"No content provided for loading when -diffuseibl requested!" },
            { L"-specularibl", L"No content provided for loading when -specularibl requested!" },
            { L"-skymap", L"No content provided for loading when -skymap requested!" },
            { L"-camera -pix", L"No camera name provided when -camera requested!" },
            { L"-exposure", L"-exposure requires a floating point exposure be provided (usage: -exposure <value>" },
            { L"-exposure bright", L"Could not convert provided command line exposure to numerical value." },
            { L"-exposure 1e99", L"Could not convert provided command line exposure to numerical value." },
            { L"-displaymode", L"-displaymode requires a input to be provided (usage: -displaymode <input>" },
            { L"-displaymode displaymode_hdr10_2084", L"Could not convert provided command line displaymode to enum value." },
            // Zero rates and sizes would divide by zero later on.
            { L"-cpulimiter 0", L"No target frame rate above 0 provided when -cpulimiter requested!" },
            { L"-gpulimiter 0", L"No target frame rate above 0 provided when -gpulimiter requested!" },
            { L"-gpulimiter \" -5\"", L"No target frame rate above 0 provided when -gpulimiter requested!" },
            { L"-resolution 0 0", L"-resolution requires a width and height above 0 be provided (usage: -resolution <width> <height>" },
            { L"-resolution 1920 0", L"-resolution requires a width and height above 0 be provided (usage: -resolution <width> <height>" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "command line [" << c.Text << "]");
            FrameworkConfig config;
            EXPECT_THROW(ApplyCommandLine(config, c.Text), int);
            EXPECT_EQ(LastMessage(LogLevel::Fatal), c.Message);
        }
    }

    // Bad benchmark arguments do not throw; they are logged, and the duration keeps its earlier
    // value of 77 where no number can be read. Unlike -resolution 1280x, duration=12x is refused
    // as a whole.
    TEST_F(CommandLineTest, BenchmarkArgumentProblemsOnlyWarn)
    {
        struct Case
        {
            const wchar_t* Text;
            bool           Enabled;
            uint32_t       Duration;
            std::vector<std::wstring> Warnings;
        };
        // A bare -benchmark at the end logs an error and leaves the benchmark off. A number with
        // too many digits is replaced by 2147483647, the largest signed 32-bit value, with a
        // warning.
        const Case cases[] = {
            { L"-fullscreen -benchmark", false, 77, {} },
            { L"-benchmark duration=12x", true, 77, { L"Benchmark duration does not convert to a numerical value" } },
            { L"-benchmark duration=999999999999", true, 2147483647, { L"Benchmark duration exceeds number of digits that will fit into a uint32. Value will be truncated." } },
            // Nothing behind "duration=" would stop the benchmark before its first frame.
            { L"-benchmark duration=", true, 77, { L"Benchmark duration does not convert to a numerical value" } },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "command line [" << c.Text << "]");
            // The recorded messages are not cleared between cases, so the count taken here marks
            // where this case's warnings begin.
            const size_t warningsBefore = Messages(LogLevel::Warning).size();
            FrameworkConfig config;
            config.BenchmarkFrameDuration = 77;
            ApplyCommandLine(config, c.Text);
            EXPECT_EQ(config.BenchmarkEnabled, c.Enabled);
            EXPECT_EQ(config.BenchmarkFrameDuration, c.Duration);
            const std::vector<std::wstring> all = Messages(LogLevel::Warning);
            EXPECT_EQ(std::vector<std::wstring>(all.begin() + static_cast<std::ptrdiff_t>(warningsBefore), all.end()), c.Warnings);
        }
        // The error came from the first row, so finding it last also shows that no later row
        // logged a different error.
        EXPECT_EQ(LastMessage(LogLevel::Error), L"No arguments given to -benchmark");
    }

} // namespace vessra
