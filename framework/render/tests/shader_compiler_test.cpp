/*
 * Tests the shader compiler front to back, from the pure helpers that derive profiles, paths,
 * defines, hashes and argument lists to real HLSL and GLSL builds whose SPIR-V is read back. The
 * helper tests need no setup, while the compiling tests share a fixture that owns a temporary
 * working folder and starts the logger and the compiler once for the suite. A build starts from a
 * ShaderBuildDesc and optional Vulkan arguments, goes through CompileShader, and ends either in a
 * blob or in a thrown int plus log messages. ReadSpirv turns a blob into bindings, sets and entry
 * names for comparison. The log is a running list, so a mark taken before a test or a table row
 * separates its messages from earlier ones.
 */
#include "render/shader_compiler.h"
#include "render/vk/shader_compiler_vk.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vessra;

namespace
{
    // [SECTION] SPIR-V reading: just enough to see bindings and entry points.
    constexpr uint32_t kSpirvHeaderWords = 5;
    // These opcode and decoration numbers come from the SPIR-V specification, so they stay fixed
    // whichever compiler produced the module.
    constexpr uint32_t kOpEntryPoint     = 15;
    constexpr uint32_t kOpDecorate       = 71;
    constexpr uint32_t kDecorationBinding       = 33;
    constexpr uint32_t kDecorationDescriptorSet = 34;
    // The first word of an instruction holds the opcode in its low 16 bits and the length in
    // words, itself included, in its high 16 bits. A binding decoration starts with 0x00040047,
    // which splits into 4 words and opcode 71.
    constexpr uint32_t kOpcodeMask     = 0xFFFF;
    constexpr uint32_t kWordCountShift = 16;

    // Unpacks a literal string stored four characters to a word, lowest byte first, stopping at
    // the first zero byte or at end. "CSMain" is stored as 0x614D5343 0x00006E69: the first word
    // gives C, S, M, a, and the second gives i, n and then the zero that ends the text.
    std::string SpirvString(const std::vector<uint32_t>& words, size_t first, size_t end)
    {
        std::string text;
        for (size_t i = first; i < end; ++i)
        {
            for (uint32_t byte = 0; byte < 4; ++byte)
            {
                const char c = static_cast<char>((words[i] >> (byte * 8)) & 0xFF);
                if (c == '\0')
                    return text;
                text += c;
            }
        }
        return text;
    }

    // Both maps are keyed by the id of the decorated variable, because SPIR-V states the binding
    // and the set in separate instructions. Looking up the same id in both maps joins them again.
    struct SpirvInfo
    {
        std::map<uint32_t, uint32_t>    Bindings; // id -> binding
        std::map<uint32_t, uint32_t>    Sets;     // id -> descriptor set
        std::vector<std::string>        EntryPoints;
    };

    // Walks the instruction stream from the end of the header, using the length in each first word
    // to reach the next instruction. Opcodes it does not know are stepped over in the same way, so
    // the module needs no full decoding.
    SpirvInfo ReadSpirv(const std::vector<uint32_t>& words)
    {
        SpirvInfo info;
        for (size_t i = kSpirvHeaderWords; i < words.size();)
        {
            const uint32_t count  = words[i] >> kWordCountShift;
            const uint32_t opcode = words[i] & kOpcodeMask;
            // A length of zero would leave i where it is and loop forever, so the walk stops and
            // returns what it has gathered so far.
            if (count == 0)
                break;
            // In OpEntryPoint, words 1 and 2 are the execution model and the function id, and the
            // name starts at word 3. Interface ids follow the name, but the zero byte ending the
            // string keeps them out of the text. In OpDecorate, word 1 is the target, word 2 the
            // decoration and word 3 its value.
            if (opcode == kOpEntryPoint)
                info.EntryPoints.push_back(SpirvString(words, i + 3, i + count));
            else if (opcode == kOpDecorate && words[i + 2] == kDecorationBinding)
                info.Bindings[words[i + 1]] = words[i + 3];
            else if (opcode == kOpDecorate && words[i + 2] == kDecorationDescriptorSet)
                info.Sets[words[i + 1]] = words[i + 3];
            i += count;
        }
        return info;
    }

    // [SECTION] Fixture: a scratch folder with its own Shaders/ as the working folder, and the
    // logger on so messages can be checked.
    class ShaderCompilerTest : public ::testing::Test
    {
    protected:
        // Runs once before the first test of the fixture. The order matters: the folder must exist
        // before it can become the working folder, and the old working folder must be remembered
        // before it is replaced.
        static void SetUpTestSuite()
        {
            // The process id in the name keeps test processes that run at the same time out of
            // each other's folders.
            s_root = std::filesystem::temp_directory_path() / ("vessra_shader_compiler_" + std::to_string(::getpid()));
            std::filesystem::create_directories(s_root / "Shaders");
            s_previous = std::filesystem::current_path();
            // Shader paths are relative, such as Shaders/sub/a.hlsl, so they resolve against the
            // working folder. Without this step the files from WriteShaderFile would not be found.
            std::filesystem::current_path(s_root);
            // A framework made by another test may already run the logger; use it then.
            s_ownsLogger = Log::InitLogSystem(L"shader_compiler_test.log") == 0;
            // Has to succeed before a test calls CompileShader, and a non-zero result counts as a
            // failed start.
            ASSERT_EQ(InitShaderCompiler(), 0);
        }

        // Undoes the setup: the logger is stopped only if this suite started it, since another
        // user may still depend on it. The working folder moves back before the delete, because
        // the folder being removed is the current one until then.
        static void TearDownTestSuite()
        {
            if (s_ownsLogger)
                Log::ShutdownLogSystem();
            std::filesystem::current_path(s_previous);
            // With an error code argument remove_all reports trouble instead of throwing, so
            // leftover files do not turn into a test failure.
            std::error_code error;
            std::filesystem::remove_all(s_root, error);
        }

        // Remembers how many messages exist already. If the count is 12, Logged starts at index 12
        // and ignores the twelve older ones.
        void SetUp() override { m_logMark = AllMessages().size(); }

        // Writes a file below Shaders/, creating subfolders first so that names like
        // common/values.h work. Binary mode keeps the line ends as given, and the temporary stream
        // closes at the end of its statement, so the complete text is on disk before a compile
        // starts.
        static void WriteShaderFile(const std::string& name, const std::string& text)
        {
            const std::filesystem::path path = s_root / "Shaders" / name;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << text;
        }

        static std::vector<std::pair<LogLevel, std::wstring>> AllMessages()
        {
            // Flushing first lets messages logged just before the call show up in the list. Both
            // the mark and the search depend on that.
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, kLogLevelMaskAll);
            return messages;
        }

        // True when a message of this level logged during the test contains text.
        bool Logged(LogLevel level, const std::wstring& text) const
        {
            // Takes one snapshot and searches it from the mark onwards. The level has to match
            // exactly, while the text may appear anywhere in the message, so an Error does not
            // satisfy a check for Fatal.
            const auto messages = AllMessages();
            for (size_t i = m_logMark; i < messages.size(); ++i)
                if (messages[i].first == level && messages[i].second.find(text) != std::wstring::npos)
                    return true;
            return false;
        }

        // GoogleTest creates a new fixture object for each test, so whatever must last from suite
        // setup to teardown has to be static.
        static std::filesystem::path s_root;
        static std::filesystem::path s_previous;
        static bool                  s_ownsLogger;
        // SetUp sets this per test, and table-driven tests move it forward again before each row.
        size_t                       m_logMark = 0;
    };

    bool ShaderCompilerTest::s_ownsLogger = false;

    std::filesystem::path ShaderCompilerTest::s_root;
    std::filesystem::path ShaderCompilerTest::s_previous;

    // VALUE is left undefined here, so this text compiles only when the caller adds it to
    // desc.defines.
    constexpr wchar_t kComputeOutput[] =
        L"RWStructuredBuffer<uint> Output : register(u0);\n"
        L"[numthreads(8, 1, 1)] void CSMain(uint3 id : SV_DispatchThreadID) { Output[id.x] = VALUE; }\n";

    // Gives the common starting point: a compute shader with entry CSMain for model 6.0. The
    // argument may be a file name or the source itself, and tests overwrite the fields they care
    // about.
    ShaderBuildDesc ComputeDesc(const wchar_t* shader)
    {
        ShaderBuildDesc desc;
        desc.shader     = shader;
        desc.entryPoint = L"CSMain";
        desc.stage      = ShaderStage::Compute;
        desc.model      = ShaderModel::SM6_0;
        return desc;
    }
} // namespace

// [SECTION] Pure argument, naming and source rules

TEST(ShaderCompilerRules, ProfileFollowsStageAndModel)
{
    struct Case
    {
        ShaderStage    Stage;
        ShaderModel    Model;
        const wchar_t* Profile;
    };
    // The last two rows cast plain numbers to the enums to pin the fallbacks: model 12 is expected
    // to give 6_0, and stage 9 to give cs, each leaving the other half of the profile as asked.
    const Case cases[] = {
        { ShaderStage::Vertex, ShaderModel::SM5_1, L"vs_5_1" },
        { ShaderStage::Pixel, ShaderModel::SM6_0, L"ps_6_0" },
        { ShaderStage::Hull, ShaderModel::SM6_5, L"hs_6_5" },
        { ShaderStage::Domain, ShaderModel::SM6_6, L"ds_6_6" },
        { ShaderStage::Geometry, ShaderModel::SM6_7, L"gs_6_7" },
        { ShaderStage::Compute, ShaderModel::SM6_2, L"cs_6_2" },
        { ShaderStage::Compute, static_cast<ShaderModel>(12), L"cs_6_0" },
        { static_cast<ShaderStage>(9), ShaderModel::SM6_1, L"cs_6_1" },
    };
    for (const Case& c : cases)
    {
        // Copies the wide characters one by one into a narrow string for the trace output, which
        // works because the profiles are plain ASCII.
        SCOPED_TRACE(testing::Message() << "profile " << std::string(c.Profile, c.Profile + wcslen(c.Profile)));
        EXPECT_EQ(GetShaderProfile(c.Stage, c.Model), c.Profile);
    }
}

// Decides whether a string names a file or is shader source. The match is on the ending .hlsl with
// its dot, whatever the case, so .hlsl alone counts while hlsl, x.hlsli, null and inline source do
// not.
TEST(ShaderCompilerRules, FileNamesEndInHlslInAnyCase)
{
    struct Case
    {
        const wchar_t* Shader;
        bool           IsFile;
    };
    const Case cases[] = {
        { L"fpslimiter.hlsl", true }, { L"Blit.HLSL", true }, { L".hlsl", true },  { L"main", false },
        { L"hlsl", false },           { L"x.hlsli", false },  { L"sub\\a.Hlsl", true }, { nullptr, false },
        { L"[numthreads(1,1,1)] void main() {}", false },
    };
    for (const Case& c : cases)
    {
        // The null row has to be caught before wcslen, which needs a real string.
        SCOPED_TRACE(c.Shader ? std::string(c.Shader, c.Shader + wcslen(c.Shader)) : std::string("null"));
        EXPECT_EQ(IsShaderFileName(c.Shader), c.IsFile);
    }
    // Source files and includes get the same treatment: the Shaders/ prefix is added and
    // backslashes become forward slashes, so sub\a.hlsl turns into Shaders/sub/a.hlsl.
    EXPECT_EQ(GetShaderSourcePath(L"sub\\a.hlsl"), L"Shaders/sub/a.hlsl");
    EXPECT_EQ(IncludeHandler::IncludePath(L"common\\math.h"), L"Shaders/common/math.h");
}

// The final extension picks the language, so x.glsl.hlsl is HLSL. A GLSL file is compiled with
// entry main whatever name was requested, while HLSL keeps the requested name.
TEST(ShaderCompilerRules, GlslFilesAreChosenByExtensionAndEnterAtMain)
{
    struct Case
    {
        const wchar_t* Shader;
        const wchar_t* EntryPoint;
        bool           IsFile;
        ShaderLanguage Language;
        const wchar_t* CompiledEntry;
    };
    const Case cases[] = {
        { L"intersect.glsl", L"DeferredShade", true, ShaderLanguage::GLSL, L"main" },
        { L"rt\\Primary.GLSL", L"main", true, ShaderLanguage::GLSL, L"main" },
        { L".glsl", L"CSMain", true, ShaderLanguage::GLSL, L"main" },
        { L"apply.hlsl", L"ps_main", true, ShaderLanguage::HLSL, L"ps_main" },
        { L"x.glsl.hlsl", L"CSMain", true, ShaderLanguage::HLSL, L"CSMain" },
        { L"x.glslx", L"CSMain", false, ShaderLanguage::HLSL, L"CSMain" },
        // Source text is HLSL even when it mentions the extension.
        { L"// see a.glsl\n[numthreads(1,1,1)] void CSMain() {}", L"CSMain", false, ShaderLanguage::HLSL, L"CSMain" },
        { L"glsl", L"main", false, ShaderLanguage::HLSL, L"main" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Shader, c.Shader + wcslen(c.Shader)));
        ShaderBuildDesc desc = ComputeDesc(c.Shader);
        desc.entryPoint      = c.EntryPoint;
        EXPECT_EQ(IsShaderFileName(c.Shader), c.IsFile);
        EXPECT_EQ(GetShaderLanguage(c.Shader), c.Language);
        EXPECT_EQ(GetCompiledEntryPoint(desc), c.CompiledEntry);
    }
    // The requested GLSL entry is turned into a define that maps its name to main. The
    // preprocessor then reads void DeferredShade() as void main(), and #ifdef DeferredShade can
    // select the code. For main itself, an empty name or null there is nothing to rename, so the
    // list stays empty.
    EXPECT_EQ(GetGlslEntryPointDefines(L"DeferredShade"), (DefineList{ { L"DeferredShade", L"main" } }));
    EXPECT_TRUE(GetGlslEntryPointDefines(L"main").empty());
    EXPECT_TRUE(GetGlslEntryPointDefines(L"").empty());
    EXPECT_TRUE(GetGlslEntryPointDefines(nullptr).empty());
}

// B is added before A, yet A is written first, so the generated text does not depend on insertion
// order. A define with an empty value keeps the space after its name.
TEST(ShaderCompilerRules, DefinesComeFirstInNameOrder)
{
    DefineList defines;
    defines[L"B"]     = L"2";
    defines[L"A"]     = L"1";
    defines[L"EMPTY"] = L"";
    std::wstring source;
    ShaderSourceFromString(L"body", &defines, source);
    EXPECT_EQ(source, L"#define A 1\n#define B 2\n#define EMPTY \nbody");

    // The string still holds the previous result here, so expecting just the body shows that the
    // output is replaced and not appended to.
    ShaderSourceFromString(L"body", nullptr, source);
    EXPECT_EQ(source, L"body");
}

// Fixes the order of the argument list: entry, profile, warnings as errors, the debug flags if
// asked for, the pass's own arguments, then the caller's extra ones.
TEST(ShaderCompilerRules, ArgumentsInOrder)
{
    ShaderBuildDesc desc        = ComputeDesc(L"fpslimiter.hlsl");
    // The mixed spaces and tabs check that a run of blanks separates arguments without producing
    // empty ones, at the ends as well as in the middle.
    desc.additionalArguments    = L"  -Wno-for-redefinition \t  -Wno-ambig-lit-shift   -O3 ";
    const std::vector<std::wstring> extra = { L"-enable-16bit-types" };

    const std::vector<std::wstring> plain = GetShaderCompilerArguments(desc, false, nullptr);
    const std::vector<std::wstring> plainExpected = { L"-E", L"CSMain", L"-T", L"cs_6_0", L"-WX",
                                                      L"-Wno-for-redefinition", L"-Wno-ambig-lit-shift", L"-O3" };
    EXPECT_EQ(plain, plainExpected);

    const std::vector<std::wstring> debug = GetShaderCompilerArguments(desc, true, &extra);
    // The pass's arguments come after -Od, so its -O3 is the later optimization flag. The
    // translator lets the later flag win, as the -Od and -O2 pair in the mapping test shows.
    const std::vector<std::wstring> debugExpected = { L"-E", L"CSMain", L"-T", L"cs_6_0", L"-WX", L"-Zss", L"-Zi", L"-Od",
                                                      L"-Wno-for-redefinition", L"-Wno-ambig-lit-shift", L"-O3",
                                                      L"-enable-16bit-types" };
    EXPECT_EQ(debug, debugExpected);

    EXPECT_TRUE(SplitShaderArguments(nullptr).empty());
    EXPECT_TRUE(SplitShaderArguments(L"   ").empty());
}

TEST(ShaderCompilerRules, DebugFileNameIsFnv1aOverUtf16)
{
    // Reference values: 64-bit FNV-1a over the UTF-16LE bytes, computed independently.
    EXPECT_EQ(ShaderDebugNameHash(L"", L""), 14695981039346656037ull);
    EXPECT_EQ(ShaderDebugNameHash(L"CSMain", L"abc"), 7820322454567369902ull);
    // A code point outside the basic plane counts as its surrogate pair.
    EXPECT_EQ(ShaderDebugNameHash(L"main", L"\U0001F600"), 15297648719115214445ull);

    // The file name is the hash in decimal. The entry name is part of the hash, so two entries
    // built from the same source get separate files.
    EXPECT_EQ(GetShaderDebugFilePath(L"CSMain", L"abc"), L"DX12PDBs/7820322454567369902.lld");
    EXPECT_NE(GetShaderDebugFilePath(L"CSMain", L"abc"), GetShaderDebugFilePath(L"PSMain", L"abc"));
}

// [SECTION] Argument translation for the SPIR-V compiler

TEST(ShaderCompilerArguments, VulkanArgumentsGiveTheBindingModelShifts)
{
    std::vector<std::wstring> arguments = GetShaderCompilerArguments(ComputeDesc(L"x.hlsl"), false, nullptr);
    const std::vector<std::wstring> vulkan = GetVulkanShaderArguments(nullptr);
    arguments.insert(arguments.end(), vulkan.begin(), vulkan.end());

    const ShaderCompilerOptions options = TranslateShaderCompilerArguments(arguments);
    EXPECT_EQ(options.EntryPoint, L"CSMain");
    EXPECT_EQ(options.Stage, ShaderStage::Compute);
    EXPECT_TRUE(options.WarningsAsErrors);
    EXPECT_FALSE(options.DebugInfo);
    EXPECT_EQ(options.Optimization, ShaderOptimization::Performance);
    EXPECT_EQ(options.TargetEnv, ShaderTargetEnv::Vulkan1_1);
    // Each shift is added to the register number of its class: s3 becomes binding 1003 and u1
    // becomes 2001. This keeps t0, s0, u0 and b0 apart although they share descriptor set 0.
    EXPECT_EQ(options.TextureShift, 0u);
    EXPECT_EQ(options.SamplerShift, 1000u);
    EXPECT_EQ(options.UAVShift, 2000u);
    EXPECT_EQ(options.CBVShift, 3000u);
    EXPECT_FALSE(options.Enable16BitTypes);
}

// Covers the spellings that change the build. A define may follow -D as its own argument or be
// attached to it, and the name ends at the first equals sign, so -DC=x=y defines C as x=y and -DB
// gives an empty value.
TEST(ShaderCompilerArguments, MeaningfulArgumentsAreMapped)
{
    const ShaderCompilerOptions debug = TranslateShaderCompilerArguments(
        { L"-T", L"ps_6_5", L"-Zss", L"-Zi", L"-Od", L"-enable-16bit-types", L"-D", L"A=1", L"-DB", L"-DC=x=y" });
    EXPECT_EQ(debug.Stage, ShaderStage::Pixel);
    EXPECT_TRUE(debug.DebugInfo);
    EXPECT_EQ(debug.Optimization, ShaderOptimization::None);
    EXPECT_TRUE(debug.Enable16BitTypes);
    const DefineList expected = { { L"A", L"1" }, { L"B", L"" }, { L"C", L"x=y" } };
    EXPECT_EQ(debug.Defines, expected);

    EXPECT_EQ(TranslateShaderCompilerArguments({ L"-O0" }).Optimization, ShaderOptimization::None);
    // When several optimization flags are given, the last one decides.
    EXPECT_EQ(TranslateShaderCompilerArguments({ L"-Od", L"-O2" }).Optimization, ShaderOptimization::Performance);
    EXPECT_EQ(TranslateShaderCompilerArguments({ L"-T", L"hs_6_0" }).Stage, ShaderStage::Hull);
    EXPECT_EQ(TranslateShaderCompilerArguments({ L"-T", L"gs_5_1" }).Stage, ShaderStage::Geometry);
}

// An argument that cannot be honoured must stop the build, since ignoring it would produce a
// shader that differs from the one requested. The later rows are incomplete forms: a profile
// without a model, -E and -D without a value, a define without a name, and -Wno- without a
// warning.
TEST(ShaderCompilerArguments, ArgumentsWithoutMeaningHereAreRefused)
{
    const std::vector<std::vector<std::wstring>> refused = {
        { L"-HV", L"2021" },                    // language version the front end cannot honour
        { L"-Zpr" },                            // row-major packing would change every matrix
        { L"-fvk-b-shift", L"3000", L"1" },     // a shift for another register space
        { L"-fvk-t-shift", L"x", L"0" },        // not a number
        { L"-fvk-u-shift", L"2000" },           // space missing
        { L"-fspv-target-env=universal1.5" },
        { L"-T", L"lib_6_3" },
        { L"-T", L"cs" },
        { L"-E" },
        { L"-D" },
        { L"-D=1" },
        { L"-O4" },
        { L"-Wno-" },
    };
    for (const auto& arguments : refused)
    {
        SCOPED_TRACE(testing::Message() << "first argument " << std::string(arguments[0].begin(), arguments[0].end()));
        // EXPECT_THROW matches on the type, so the refusal has to arrive as an int, the same type
        // the compile tests expect for fatal errors.
        EXPECT_THROW(TranslateShaderCompilerArguments(arguments), int);
    }
}

// [SECTION] Compilation

TEST_F(ShaderCompilerTest, BindingShiftsPlaceEveryRegisterClassInSetZero)
{
    // The shader body uses each of the nine resources it declares, so the compiler has no unused
    // one to leave out of the module.
    ShaderBuildDesc desc = ComputeDesc(
        L"Texture2D<float4> Tex : register(t0);\n"
        L"StructuredBuffer<float4> Items : register(t1);\n"
        L"ByteAddressBuffer Raw : register(t2);\n"
        L"SamplerState Samp : register(s0);\n"
        L"SamplerState Samp3 : register(s3);\n"
        L"RWTexture2D<float4> Image : register(u0);\n"
        L"RWStructuredBuffer<float4> Result : register(u1);\n"
        L"cbuffer Constants : register(b0) { float4 Scale; };\n"
        L"cbuffer More : register(b2) { float4 Bias; };\n"
        L"[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID)\n"
        L"{\n"
        L"    float4 v = Tex.SampleLevel(Samp, float2(0.5, 0.5), 0) + Tex.SampleLevel(Samp3, float2(0, 0), 0);\n"
        L"    v += Items[id.x] + asfloat(Raw.Load4(id.x * 16));\n"
        L"    Image[id.xy] = v * Scale + Bias;\n"
        L"    Result[id.x] = v;\n"
        L"}\n");
    const std::vector<std::wstring> vulkan = GetVulkanShaderArguments(nullptr);
    const std::unique_ptr<ShaderBlob> blob = CompileShader(desc, &vulkan);
    ASSERT_NE(blob, nullptr);

    const SpirvInfo info = ReadSpirv(blob->Words());
    // Register numbers differ within each class, so every binding names one register.
    std::set<uint32_t> bindings;
    for (const auto& [id, binding] : info.Bindings)
    {
        bindings.insert(binding);
        // This must be an ASSERT, because the at() that follows would throw for an id without a
        // set.
        ASSERT_TRUE(info.Sets.count(id));
        EXPECT_EQ(info.Sets.at(id), 0u);
    }
    // The t registers 0 to 2 stay as they are, s0 and s3 become 1000 and 1003, u0 and u1 become
    // 2000 and 2001, and b0 and b2 become 3000 and 3002. Two resources sharing a number would
    // merge in the set and make it too small.
    EXPECT_EQ(bindings, (std::set<uint32_t>{ 0, 1, 2, 1000, 1003, 2000, 2001, 3000, 3002 }));
    ASSERT_EQ(info.EntryPoints.size(), 1u);
    EXPECT_EQ(info.EntryPoints[0], "CSMain");
}

TEST_F(ShaderCompilerTest, FileSourcesReadIncludesAndDefinesFromTheShaderFolder)
{
    WriteShaderFile("common/values.h", "#define FROM_INCLUDE 5\n");
    // The include is written relative to Shaders/, and the upper-case extension checks that the
    // name is still taken as a file. A successful build needs both FROM_INCLUDE from the header
    // and MUST_BE_SET from the description.
    WriteShaderFile("Probe.HLSL",
                    "#include \"common/values.h\"\n"
                    "#ifndef MUST_BE_SET\n#error MUST_BE_SET missing\n#endif\n"
                    "RWStructuredBuffer<uint> Output : register(u0);\n"
                    "[numthreads(8, 1, 1)] void CSMain(uint3 id : SV_DispatchThreadID) { Output[id.x] = FROM_INCLUDE + MUST_BE_SET; }\n");
    ShaderBuildDesc desc       = ComputeDesc(L"Probe.HLSL");
    desc.defines[L"MUST_BE_SET"] = L"1";
    EXPECT_NE(CompileShader(desc, nullptr), nullptr);

    // Without the define the source's own #error ends the program, naming the file.
    desc.defines.clear();
    EXPECT_THROW(CompileShader(desc, nullptr), int);
    EXPECT_TRUE(Logged(LogLevel::Fatal, L"Shaders/Probe.HLSL : "));
    EXPECT_TRUE(Logged(LogLevel::Fatal, L"MUST_BE_SET missing"));
}

// Expects two messages for one cause: an Error naming the include that could not be read, and a
// Fatal naming the file that asked for it.
TEST_F(ShaderCompilerTest, MissingIncludeIsLoggedAndFatal)
{
    WriteShaderFile("needs_missing.hlsl", "#include \"missing.h\"\n[numthreads(1, 1, 1)] void CSMain() {}\n");
    ShaderBuildDesc desc = ComputeDesc(L"needs_missing.hlsl");
    EXPECT_THROW(CompileShader(desc, nullptr), int);
    EXPECT_TRUE(Logged(LogLevel::Error, L"Could not find include file for reading missing.h"));
    EXPECT_TRUE(Logged(LogLevel::Fatal, L"Shaders/needs_missing.hlsl : "));
}

TEST_F(ShaderCompilerTest, MissingSourceFileIsLoggedAndFatal)
{
    ShaderBuildDesc desc = ComputeDesc(L"does_not_exist.hlsl");
    EXPECT_THROW(CompileShader(desc, nullptr), int);
    EXPECT_TRUE(Logged(LogLevel::Error, L"Error getting file size for include file Shaders/does_not_exist.hlsl"));
}

TEST_F(ShaderCompilerTest, DiagnosticsAreFatalAndNameTheSource)
{
    struct Case
    {
        const char*    Name;
        const wchar_t* Source;
        const wchar_t* Expected;
    };
    // These rows pass source text instead of a file name, so the messages name ShaderCodeString
    // where a path would otherwise stand.
    const Case cases[] = {
        { "syntax error", L"[numthreads(1, 1, 1)] void CSMain() { this is not hlsl }", L"ShaderCodeString : " },
        // An unknown attribute is only a warning, which -WX makes fatal.
        { "warning", L"[[vk::image_format(\"rgba8\")]] RWTexture2D<float4> Img : register(u0);\n"
                     L"[numthreads(8, 8, 1)] void CSMain(uint3 id : SV_DispatchThreadID) { Img[id.xy] = 1; }",
          L"image_format" },
        { "wrong entry point", L"[numthreads(1, 1, 1)] void Other() {}", L"ShaderCodeString : " },
        { "empty source", L"", L"ShaderCodeString : " },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Moves the mark for each row; otherwise a ShaderCodeString message from an earlier row
        // would satisfy the check of a later one.
        m_logMark            = AllMessages().size();
        ShaderBuildDesc desc = ComputeDesc(c.Source);
        EXPECT_THROW(CompileShader(desc, nullptr), int);
        EXPECT_TRUE(Logged(LogLevel::Fatal, c.Expected));
    }
    // Relies on the mark set by the last row of the table, so the empty source has to stay last.
    EXPECT_TRUE(Logged(LogLevel::Error, L"Can't parse an empty string to shader code"));
}

TEST_F(ShaderCompilerTest, InvalidSpirvNeverLeavesTheCompiler)
{
    // The front end emits an OpPhi of image type for a conditionally chosen texture local; the
    // validator must stop it before a driver sees it.
    ShaderBuildDesc desc = ComputeDesc(
        L"Texture2D<float4> A : register(t0);\n"
        L"Texture2D<float4> B : register(t1);\n"
        L"SamplerState S : register(s0);\n"
        L"RWStructuredBuffer<float4> Output : register(u0);\n"
        L"cbuffer C : register(b0) { uint Select; };\n"
        L"[numthreads(8, 1, 1)] void CSMain(uint3 id : SV_DispatchThreadID)\n"
        L"{\n"
        L"    Texture2D<float4> t;\n"
        L"    if (Select > id.x) t = A; else t = B;\n"
        L"    Output[id.x] = t.SampleLevel(S, float2(0.5, 0.5), 0);\n"
        L"}\n");
    const std::vector<std::wstring> vulkan = GetVulkanShaderArguments(nullptr);
    EXPECT_THROW(CompileShader(desc, &vulkan), int);
    // The message text matters here: an ordinary HLSL error would throw an int as well, and only
    // this check ties the failure to the validator.
    EXPECT_TRUE(Logged(LogLevel::Fatal, L"SPIR-V validation"));
}

// Runs compiles on four threads at once. The description and arguments are local to each
// iteration, so what the threads share is the compiler itself and the counter.
TEST_F(ShaderCompilerTest, ConcurrentCompilationsAllSucceed)
{
    constexpr int kThreads = 4;
    constexpr int kCompilesPerThread = 3;
    std::atomic<int> built = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&built, t] {
            for (int i = 0; i < kCompilesPerThread; ++i)
            {
                ShaderBuildDesc desc  = ComputeDesc(kComputeOutput);
                // Gives each compile its own source: thread 2 in round 1 uses 2 * 3 + 1 = 7, and
                // the twelve compiles together cover 0 to 11.
                desc.defines[L"VALUE"] = std::to_wstring(t * kCompilesPerThread + i);
                const std::vector<std::wstring> vulkan = GetVulkanShaderArguments(nullptr);
                if (CompileShader(desc, &vulkan))
                    ++built;
            }
        });
    }
    // Joining before the count is read makes it final, and it also keeps built alive for as long
    // as the threads refer to it.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(built.load(), kThreads * kCompilesPerThread);
}

// [SECTION] GLSL sources

namespace
{
    // A ray-tracing pass as the sample writes them: the acceleration structure, descriptor arrays
    // indexed per lane, the binding model's numbers written out, an include from the shader
    // folder and one of several entries selected by name.
    constexpr char kRayQueryInclude[] =
        "// Helpers shared by the ray-tracing passes.\n"
        "uint HitWord(rayQueryEXT q) { return uint(rayQueryGetIntersectionPrimitiveIndexEXT(q, true)); }\n";

    // A descriptor array takes one binding number however many elements it has, so
    // MaterialTextures uses just 50. IndexBuffers can therefore sit at 1050, among the numbers for
    // samplers, without meeting the sampler array at 1010. Both #error lines turn a missing define
    // or a wrong entry into a failed build.
    constexpr char kRayQueryShader[] =
        "#version 460\n"
        "#extension GL_EXT_ray_query : require\n"
        "#extension GL_EXT_nonuniform_qualifier : require\n"
        "#include \"rt/ray_common.h\"\n"
        "#if !defined(_VK) || !defined(USE_INLINE_RAYTRACING)\n"
        "#error the framework's defines are missing\n"
        "#endif\n"
        "layout(local_size_x = 8, local_size_y = 8) in;\n"
        "layout(set = 0, binding = 0) uniform accelerationStructureEXT Scene;\n"                              // t0
        "layout(set = 0, binding = 50) uniform texture2D MaterialTextures[1000];\n"                          // t50 x 1000
        "layout(set = 0, binding = 1010) uniform sampler Samplers[20];\n"                                    // s10 x 20
        "layout(set = 0, binding = 1050, std430) readonly buffer Indices { uint indices[]; } IndexBuffers[20000];\n" // t1050
        "layout(set = 0, binding = 2007, std430) buffer Output { vec4 values[]; };\n"                       // u7
        "layout(set = 0, binding = 3000, std140) uniform Constants { uint materialCount; float maxT; };\n" // b0
        "#ifdef DeferredShade\n"
        "void DeferredShade()\n"
        "{\n"
        "    uint id = gl_GlobalInvocationID.x;\n"
        "    rayQueryEXT query;\n"
        "    rayQueryInitializeEXT(query, Scene, gl_RayFlagsOpaqueEXT, 0xFF, vec3(0.0), 0.0, vec3(0.0, 0.0, 1.0), maxT);\n"
        "    while (rayQueryProceedEXT(query)) {}\n"
        "    uint material = IndexBuffers[nonuniformEXT(id % 20000u)].indices[HitWord(query)] % materialCount;\n"
        "    vec4 albedo = textureLod(sampler2D(MaterialTextures[nonuniformEXT(material)], Samplers[nonuniformEXT(material % 20u)]),\n"
        "                             vec2(0.5), 0.0);\n"
        "    values[id] = albedo * FAR_DEPTH + vec4(NEAR_DEPTH);\n"
        "}\n"
        "#else\n"
        "#error built for an entry this file does not hold\n"
        "#endif\n";

    // The defines a pipeline build gives every shader on Vulkan, plus one of the pass's own.
    DefineList FrameworkDefines()
    {
        // _VK and _HLSL have empty values, which is enough for the defined() test in the shader.
        return { { L"FAR_DEPTH", L"1.0" }, { L"NEAR_DEPTH", L"0.0" }, { L"_VK", L"" }, { L"_HLSL", L"" },
                 { L"USE_INLINE_RAYTRACING", L"1" } };
    }
} // namespace

// Brings the GLSL rules together in one build: a backslash path, an include, framework defines and
// an entry other than main. DeferredShade is compiled as main, so the module reports that name.
TEST_F(ShaderCompilerTest, GlslRayQueryFileCompilesWithDefinesIncludesAndItsEntryAsMain)
{
    WriteShaderFile("rt/ray_common.h", kRayQueryInclude);
    WriteShaderFile("rt/intersect.glsl", kRayQueryShader);

    ShaderBuildDesc desc     = ComputeDesc(L"rt\\intersect.glsl");
    desc.entryPoint          = L"DeferredShade";
    desc.model               = ShaderModel::SM6_5;
    desc.additionalArguments = L"-enable-16bit-types"; // meant for the HLSL compiler: no effect here
    desc.defines             = FrameworkDefines();
    // The HLSL register shifts come along as for every Vulkan build.
    const std::vector<std::wstring> vulkan = GetVulkanShaderArguments(nullptr);
    const std::unique_ptr<ShaderBlob> blob = CompileShader(desc, &vulkan);
    ASSERT_NE(blob, nullptr);

    const SpirvInfo info = ReadSpirv(blob->Words());
    ASSERT_EQ(info.EntryPoints.size(), 1u);
    EXPECT_EQ(info.EntryPoints[0], "main");
    // Bindings exactly as the layout qualifiers give them, all in set 0.
    std::set<uint32_t> bindings;
    for (const auto& [id, binding] : info.Bindings)
    {
        bindings.insert(binding);
        ASSERT_TRUE(info.Sets.count(id));
        EXPECT_EQ(info.Sets.at(id), 0u);
    }
    // The numbers must come through unshifted. If the HLSL shifts were applied to this file, 1010
    // would become 2010, 2007 would become 4007 and 3000 would become 6000.
    EXPECT_EQ(bindings, (std::set<uint32_t>{ 0, 50, 1010, 1050, 2007, 3000 }));

    // The entry selects the code: built for "main", the file's own #error ends the program.
    desc.entryPoint = L"main";
    EXPECT_THROW(CompileShader(desc, &vulkan), int);
    EXPECT_TRUE(Logged(LogLevel::Fatal, L"built for an entry this file does not hold"));
}

TEST_F(ShaderCompilerTest, GlslDiagnosticsNameTheFileAndItsLine)
{
    WriteShaderFile("rt/broken_include.h", "// helper\nuint Broken() { return undeclaredValue; }\n");
    WriteShaderFile("rt/broken_body.glsl",
                    "#version 460\n"
                    "layout(local_size_x = 1) in;\n"
                    "void main()\n"
                    "{\n"
                    "    float x = notDeclared;\n"
                    "}\n");
    WriteShaderFile("rt/uses_broken.glsl",
                    "#version 460\n"
                    "#include \"rt/broken_include.h\"\n"
                    "layout(local_size_x = 1) in;\n"
                    "void main() {}\n");
    WriteShaderFile("rt/needs_define.glsl",
                    "#version 460\n"
                    "layout(local_size_x = 1) in;\n"
                    "#ifndef MUST_BE_SET\n"
                    "#error MUST_BE_SET missing\n"
                    "#endif\n"
                    "void main() {}\n");
    struct Case
    {
        const wchar_t* Shader;
        bool           WithDefine;
        const wchar_t* Expected; // file and line as the compiler reports them
    };
    // Only needs_define.glsl reads MUST_BE_SET. The other two rows set it as well, so their line
    // numbers are checked with six defines supplied, and the last row with five.
    const Case cases[] = {
        { L"rt/broken_body.glsl", true, L"Shaders/rt/broken_body.glsl:5: error" },
        { L"rt/uses_broken.glsl", true, L"Shaders/rt/broken_include.h:2: error" },
        { L"rt/needs_define.glsl", false, L"Shaders/rt/needs_define.glsl:4: error" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Shader, c.Shader + wcslen(c.Shader)));
        m_logMark            = AllMessages().size();
        ShaderBuildDesc desc = ComputeDesc(c.Shader);
        desc.entryPoint      = L"main";
        // Defines never move the lines the compiler reports.
        desc.defines = FrameworkDefines();
        if (c.WithDefine)
            desc.defines[L"MUST_BE_SET"] = L"1";
        EXPECT_THROW(CompileShader(desc, nullptr), int);
        EXPECT_TRUE(Logged(LogLevel::Fatal, c.Expected));
    }

    // With its define the last one builds.
    ShaderBuildDesc desc         = ComputeDesc(L"rt/needs_define.glsl");
    desc.entryPoint              = L"main";
    desc.defines[L"MUST_BE_SET"] = L"1";
    EXPECT_NE(CompileShader(desc, nullptr), nullptr);
}
