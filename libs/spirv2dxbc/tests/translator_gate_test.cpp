// Every framework shader and every render-test shader goes through translation, then the
// runtime's own DXBC reader (vkd3d-compiler, DXBC to SPIR-V) and spirv-val; a container with
// one checksum bit flipped must be refused.

#include "hlsl_to_spirv.h"

#include <spirv2dxbc/translator.h>

#include "dxbc_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        namespace fs = std::filesystem;

        // One shader to translate: a source file, the function in it to compile and the stage it
        // runs in. It holds plain pointers to string literals, so copies made by the test
        // framework stay valid for the whole program.
        struct EntryPoint
        {
            // Joined to VESSRA_SOURCE_DIR when the file is read. Its stem, without folder or
            // extension, also becomes the first half of the test's name.
            const char* File; // relative to the source tree
            const char* Entry;
            HlslStage   Stage;
        };

        // The order matters in one place: the two checksum tests take element 1, the CSMain of
        // fpslimiter.hlsl, as their sample. Stem and entry name together must be unique, since
        // they form the test name; ui.hlsl appears three times and is told apart only by its
        // entries.
        const EntryPoint kEntryPoints[] = {
            { "Shaders/copytexture.hlsl", "CopyTextureToSwapChainPS", HlslStage::Pixel },
            { "Shaders/fpslimiter.hlsl", "CSMain", HlslStage::Compute },
            { "Shaders/fullscreen.hlsl", "FullscreenVS", HlslStage::Vertex },
            // Arrays of textures and samplers: the G-buffer pass declares its material arrays (read by
            // none of its default forms), the lighting pass reads its shadow maps by constant index.
            { "Shaders/gbufferps.hlsl", "MainPS", HlslStage::Pixel },
            { "Shaders/lighting.hlsl", "MainCS", HlslStage::Compute },
            { "Shaders/tonemapping.hlsl", "MainCS", HlslStage::Compute },
            { "Shaders/ui.hlsl", "uiVS", HlslStage::Vertex },
            { "Shaders/ui.hlsl", "uiPS", HlslStage::Pixel },
            { "Shaders/ui.hlsl", "MagnifierCS", HlslStage::Compute },
            { "framework/render/tests/Shaders/fullscreen_probe.hlsl", "VSMain", HlslStage::Vertex },
            { "framework/render/tests/Shaders/fullscreen_probe.hlsl", "PSMain", HlslStage::Pixel },
            { "framework/render/tests/Shaders/parameter_set_probe.hlsl", "CSMain", HlslStage::Compute },
        };

        // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace
        // of EntryPoint. Without it a failing parameter would be printed as raw bytes.
        void PrintTo(const EntryPoint& e, std::ostream* os)
        {
            *os << e.File << ":" << e.Entry;
        }

        struct CommandResult
        {
            // Stays -1 when the pipe could not be opened or the command was ended by a signal, so
            // a check for 0 fails in both cases.
            int         ExitCode = -1;
            std::string Output;
        };

        // Runs one command through the shell and blocks until it ends. Because a shell is used,
        // callers can put an environment setting such as VKD3D_DEBUG=err in front of the program
        // name, and a program that is not installed shows up as exit code 127 with the shell's
        // message in Output.
        CommandResult RunCommand(const std::string& command)
        {
            CommandResult result;
            // Standard error is folded into standard output because popen gives only one stream,
            // and the tools' diagnostics are what the tests search and print.
            FILE*         pipe = popen((command + " 2>&1").c_str(), "r");
            if (!pipe)
                return result;
            std::array<char, 256> buffer;
            // Each call takes at most 255 characters, so a longer line arrives in pieces that are
            // simply appended. Reading to the end before pclose keeps the child from blocking on a
            // full pipe.
            while (fgets(buffer.data(), int(buffer.size()), pipe))
                result.Output += buffer.data();
            const int status = pclose(pipe);
            // The value from pclose is a wait status, not an exit code: a program that returns 1
            // has to be unpacked by WEXITSTATUS to give 1.
            result.ExitCode  = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }

        // A temporary folder for the files handed to the command line tools, removed with its
        // contents when the object goes out of scope, also when an ASSERT leaves the test early.
        class ScratchFolder
        {
        public:
            // The process id keeps test programs that run side by side apart. Inside one process
            // the path is the same each time, so only one ScratchFolder may be alive at once: the
            // first to be destroyed would delete the files of the other.
            ScratchFolder()
                : m_path(fs::temp_directory_path() / ("spirv2dxbc_gate_" + std::to_string(getpid())))
            {
                fs::create_directories(m_path);
            }
            ~ScratchFolder()
            {
                // The overload with an error code reports failure without throwing; an exception
                // leaving a destructor would end the program.
                std::error_code ignored;
                fs::remove_all(m_path, ignored);
            }
            fs::path operator/(const std::string& name) const { return m_path / name; }

        private:
            fs::path m_path;
        };

        void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
        {
            // The stream is a temporary, so it is flushed and closed at the end of this statement
            // and the file is complete before a tool opens it. Binary mode keeps the bytes as they
            // are on platforms that rewrite line ends.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }

        // Reads a shader from the source tree, compiles it to SPIR-V and translates that to a DXBC
        // container. ASSERT macros need a function returning void, so failures are recorded with
        // EXPECT and the function carries on; callers therefore check for an empty result before
        // they use it.
        std::vector<uint8_t> Translate(const EntryPoint& e)
        {
            const fs::path    path = fs::path(VESSRA_SOURCE_DIR) / e.File;
            std::ifstream     file(path);
            std::stringstream text;
            text << file.rdbuf();
            // The shader's own folder goes along with the text, since the text alone no longer
            // tells where it came from.
            const HlslCompileResult compiled = CompileHlsl(text.str(), e.Entry, e.Stage, path.parent_path().string());
            EXPECT_TRUE(compiled.Error.empty()) << compiled.Error;
            const TranslateResult translated = TranslateSpirvToDxbc(e.Entry, compiled.Spirv);
            EXPECT_TRUE(translated.Succeeded()) << translated.Error;
            return translated.Dxbc;
        }

        // Carries no state of its own; it exists to tie the parameter type to the test below and
        // to the list of framework shaders.
        class TranslatorGateTest : public ::testing::TestWithParam<EntryPoint>
        {
        };

        // Checks the translation by a round trip: the container is read back into SPIR-V by
        // vkd3d-compiler, and spirv-val then judges that SPIR-V. The first step shows that the
        // container can be parsed, the second that what was read makes a valid module.
        TEST_P(TranslatorGateTest, RuntimeReadsTheTranslationAndItsSpirvValidates)
        {
            const std::vector<uint8_t> dxbc = Translate(GetParam());
            ASSERT_FALSE(dxbc.empty());
            ScratchFolder folder;
            WriteFile(folder / "shader.dxbc", dxbc);

            // The debug level is set to err so that the reader's error messages, and not its
            // lesser ones, land in the output that is searched below.
            const CommandResult read = RunCommand("VKD3D_DEBUG=err vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                           (folder / "shader.spv").string() + " " + (folder / "shader.dxbc").string());
            // This has to stop the test on failure, because spirv-val would otherwise be given a
            // file that was not written.
            ASSERT_EQ(read.ExitCode, 0) << read.Output;
            // The exit code alone is not enough: the reader can log an error and still finish with
            // 0.
            EXPECT_EQ(read.Output.find("err:"), std::string::npos) << read.Output;
            const CommandResult validate = RunCommand("spirv-val " + (folder / "shader.spv").string());
            EXPECT_EQ(validate.ExitCode, 0) << validate.Output;
        }

        // System values and forms no framework shader uses yet still reach the runtime intact.
        struct InlineShader
        {
            // Used both as the test's name, so it may hold only letters, digits and underscores,
            // and as the name passed to the translator. The function inside the source is always
            // called main.
            const char* Name;
            const char* Source;
            HlslStage   Stage;
            // The default of 1 stands for Vulkan 1.1. The last entry of the table sets 3 to get
            // the other form of discard.
            uint32_t    VulkanMinor = 1; // the front end's target environment
        };

        // Each source is small and aims at particular forms: depth output with a front-face test,
        // instance ids with integer and noperspective outputs, group ids with a groupshared
        // struct, and discard next to a derivative.
        const InlineShader kInlineShaders[] = {
            { "PixelDepthAndFrontFace", R"(
struct Out { float4 Color : SV_Target0; float Depth : SV_Depth; };
Out main(float4 p : SV_Position, bool front : SV_IsFrontFace, nointerpolation uint id : TEXCOORD3)
{
    Out o;
    o.Color = front ? float4(1, 0, 0, 1) : float4(0, 1, 0, id);
    o.Depth = p.z * 0.5;
    return o;
})", HlslStage::Pixel },
            { "VertexInstanceAndIntegerOutput", R"(
struct Out { float4 Position : SV_Position; nointerpolation int2 Cell : CELL7; noperspective float Fade : FADE; };
Out main(uint vertexId : SV_VertexID, uint instance : SV_InstanceID, float3 position : POSITION)
{
    Out o;
    o.Position = float4(position + float3(instance, vertexId, 0), 1);
    o.Cell = int2(instance, -int(vertexId));
    o.Fade = instance * 0.25;
    return o;
})", HlslStage::Vertex },
            { "ComputeGroupIdsAndSharedStructs", R"(
struct Pair { float3 A; uint B; };
groupshared Pair Shared[16];
RWStructuredBuffer<Pair> Out : register(u0);
[numthreads(4, 4, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID, uint index : SV_GroupIndex)
{
    Shared[index].A = float3(local);
    Shared[index].B = group.x + group.y * 16;
    GroupMemoryBarrierWithGroupSync();
    Out[group.x * 16 + index] = Shared[15 - index];
})", HlslStage::Compute },
            // For Vulkan 1.3 targets the front end writes discard as a demotion to a helper invocation.
            { "PixelDiscardAsDemotion", R"(
float4 main(float2 uv : TEXCOORD0) : SV_Target0
{
    if (uv.x > 0.5)
        discard;
    return float4(uv, ddx(uv.x), 1);
})", HlslStage::Pixel, 3 },
        };

        void PrintTo(const InlineShader& s, std::ostream* os)
        {
            *os << s.Name;
        }

        class TranslatorInlineGateTest : public ::testing::TestWithParam<InlineShader>
        {
        };

        // Follows the same path as the framework shader test, but starts from text in memory.
        // Nothing is read from disk, so the include folder is empty, and compile or translation
        // errors can stop the test at once because this body returns void.
        TEST_P(TranslatorInlineGateTest, RuntimeReadsTheTranslationAndItsSpirvValidates)
        {
            const InlineShader&     shader   = GetParam();
            const HlslCompileResult compiled = CompileHlsl(shader.Source, "main", shader.Stage, {}, false, shader.VulkanMinor);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            const TranslateResult translated = TranslateSpirvToDxbc(shader.Name, compiled.Spirv);
            ASSERT_TRUE(translated.Succeeded()) << translated.Error;
            ScratchFolder folder;
            WriteFile(folder / "inline.dxbc", translated.Dxbc);
            const CommandResult read = RunCommand("VKD3D_DEBUG=err vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                                  (folder / "inline.spv").string() + " " + (folder / "inline.dxbc").string());
            ASSERT_EQ(read.ExitCode, 0) << read.Output;
            EXPECT_EQ(read.Output.find("err:"), std::string::npos) << read.Output;
            const CommandResult validate = RunCommand("spirv-val " + (folder / "inline.spv").string());
            EXPECT_EQ(validate.ExitCode, 0) << validate.Output;
        }

        INSTANTIATE_TEST_SUITE_P(Forms, TranslatorInlineGateTest, ::testing::ValuesIn(kInlineShaders),
                                 [](const auto& info) { return std::string(info.param.Name); });

        // glslang gives a texture that is both compared and sampled two variables on one
        // register; the runtime's reader complains about a second declaration of it.
        TEST(TranslatorGate, ATextureComparedAndSampledIsDeclaredOnce)
        {
            // The one texture Shadow is used with both sampler kinds in a single expression, so
            // that neither use can be dropped: their sum goes to the output buffer.
            const HlslCompileResult compiled = CompileHlsl(R"(
Texture2D<float> Shadow : register(t0);
SamplerState Linear : register(s0);
SamplerComparisonState Compare : register(s1);
RWStructuredBuffer<float> Out : register(u0);
[numthreads(8, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    Out[id] = Shadow.SampleCmpLevelZero(Compare, float2(id, 0.5), 0.5) + Shadow.SampleLevel(Linear, float2(0.5, id), 0);
})", "main", HlslStage::Compute);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            const TranslateResult translated = TranslateSpirvToDxbc("main", compiled.Spirv);
            ASSERT_TRUE(translated.Succeeded()) << translated.Error;
            ScratchFolder folder;
            WriteFile(folder / "shadow.dxbc", translated.Dxbc);
            const CommandResult read = RunCommand("VKD3D_DEBUG=err vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                                  (folder / "shadow.spv").string() + " " + (folder / "shadow.dxbc").string());
            ASSERT_EQ(read.ExitCode, 0) << read.Output;
            // A repeated declaration shows up as a logged error, so this search is the check that
            // the test is about; the exit code above covers only outright refusal.
            EXPECT_EQ(read.Output.find("err:"), std::string::npos) << read.Output;
        }

        INSTANTIATE_TEST_SUITE_P(FrameworkShaders, TranslatorGateTest, ::testing::ValuesIn(kEntryPoints),
                                 [](const auto& info) {
                                     // Gives names such as fpslimiter_CSMain. The folder and the
                                     // extension are left out because slashes and dots are not
                                     // allowed in test names.
                                     return fs::path(info.param.File).stem().string() + "_" + info.param.Entry;
                                 });

        // The checksum's last block differs when the tail of the hashed bytes is 56 bytes or more;
        // an unknown chunk of 0..63 bytes walks the tail through every length.
        TEST(TranslatorGate, RuntimeAcceptsTheChecksumForEveryTailLength)
        {
            // The container starts with a 4-byte magic, a 16-byte checksum, a version word and a
            // total size word, which puts the chunk count at 4 + 16 + 4 + 4 = 28. The table of
            // chunk offsets follows directly.
            constexpr size_t kChunkCountOffset = 28;
            constexpr size_t kBlockSize        = 64;
            const std::vector<uint8_t> dxbc = Translate(kEntryPoints[1]);
            ASSERT_FALSE(dxbc.empty());

            // Take the translated chunks apart, then rebuild with a padding chunk in front.
            std::vector<DxbcChunk> chunks;
            // Numbers are stored with the low byte first. The two low bytes are enough for the
            // handful of chunks in a translated shader.
            const uint32_t count = uint32_t(dxbc[kChunkCountOffset]) | uint32_t(dxbc[kChunkCountOffset + 1]) << 8;
            for (uint32_t i = 0; i < count; ++i)
            {
                // The offset table begins at byte 32 with one 4-byte entry per chunk, so the entry
                // for chunk 2 is at 28 + 4 + 8 = 40.
                const size_t offsetAt = kChunkCountOffset + 4 + 4 * i;
                const size_t offset   = size_t(dxbc[offsetAt]) | size_t(dxbc[offsetAt + 1]) << 8 | size_t(dxbc[offsetAt + 2]) << 16;
                // A chunk is a four-character code, a 4-byte data size and then the data. The size
                // is thus at offset + 4 and the data at offset + 8, and the size does not count
                // those 8 header bytes.
                const size_t size     = size_t(dxbc[offset + 4]) | size_t(dxbc[offset + 5]) << 8 | size_t(dxbc[offset + 6]) << 16;
                DxbcChunk chunk;
                std::copy(dxbc.begin() + long(offset), dxbc.begin() + long(offset) + 4, chunk.FourCC);
                chunk.Data.assign(dxbc.begin() + long(offset + 8), dxbc.begin() + long(offset + 8 + size));
                chunks.push_back(chunk);
            }
            ScratchFolder folder;
            std::vector<bool> tailSeen(kBlockSize, false);
            // Sixteen rounds, from 0 to 60 bytes of padding. Each adds one more word than the
            // last, so the hashed length moves through sixteen different remainders of 64,
            // wherever it starts.
            for (uint32_t padding = 0; padding < kBlockSize; padding += 4)
            {
                std::vector<DxbcChunk> padded = chunks;
                // The padding chunk goes in front, so the offsets of all the real chunks move as
                // well and BuildDxbcContainer has to write a new table each time.
                padded.insert(padded.begin(), DxbcChunk{ { 'P', 'A', 'D', 'X' }, std::vector<uint8_t>(padding, 0x5A) });
                const std::vector<uint8_t> container = BuildDxbcContainer(padded);
                // The hash leaves out the magic and the checksum itself, 4 + 16 = 20 bytes. A
                // container of 332 bytes has 312 hashed bytes, and 312 % 64 gives a tail of 56.
                tailSeen[(container.size() - 20) % kBlockSize] = true;
                // The library's own check comes first, so a builder and checker that disagree are
                // told apart from a reader that disagrees with both.
                ASSERT_TRUE(DxbcChecksumMatches(container));
                WriteFile(folder / "padded.dxbc", container);
                const CommandResult read = RunCommand("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                                      (folder / "padded.spv").string() + " " +
                                                      (folder / "padded.dxbc").string());
                EXPECT_EQ(read.ExitCode, 0) << padding << " bytes of padding: " << read.Output;
            }
            // Containers are whole words, so the tail takes every fourth length, both sides of 56.
            EXPECT_EQ(std::count(tailSeen.begin(), tailSeen.end(), true), long(kBlockSize / 4));
        }

        // [earlydepthstencil] travels as a global flag; the runtime turns it into its own mode.
        TEST(TranslatorGate, EarlyDepthStencilReachesTheRuntime)
        {
            const HlslCompileResult compiled = CompileHlsl(
                "[earlydepthstencil] float4 PSMain(float4 p : SV_Position) : SV_Target0 { return p; }", "PSMain",
                HlslStage::Pixel);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            const TranslateResult translated = TranslateSpirvToDxbc("PSMain", compiled.Spirv);
            ASSERT_TRUE(translated.Succeeded()) << translated.Error;
            ScratchFolder folder;
            WriteFile(folder / "early.dxbc", translated.Dxbc);
            const CommandResult read = RunCommand("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                                  (folder / "early.spv").string() + " " + (folder / "early.dxbc").string());
            ASSERT_EQ(read.ExitCode, 0) << read.Output;
            // Without an output file spirv-dis prints the disassembly, which RunCommand collects.
            // If the tool did not run, the text lacks the execution mode and the test fails as
            // well.
            const CommandResult text = RunCommand("spirv-dis " + (folder / "early.spv").string());
            EXPECT_NE(text.Output.find("EarlyFragmentTests"), std::string::npos) << text.Output;
        }

        // Shaders are built on worker threads: translation keeps no shared state, so blobs made
        // at the same time are the ones made one by one.
        TEST(TranslatorGate, ConcurrentTranslationsGiveTheSameBlobs)
        {
            // Every thread translates the full list of modules, so each module is translated once
            // per thread in addition to the serial run.
            constexpr size_t kThreads = 4;
            std::vector<std::vector<uint32_t>> modules;
            std::vector<std::vector<uint8_t>>  expected;
            for (const EntryPoint& e : kEntryPoints)
            {
                const fs::path    path = fs::path(VESSRA_SOURCE_DIR) / e.File;
                std::ifstream     file(path);
                std::stringstream text;
                text << file.rdbuf();
                // The front end runs here, one shader after another, so the threads below exercise
                // only the translator.
                modules.push_back(CompileHlsl(text.str(), e.Entry, e.Stage, path.parent_path().string()).Spirv);
                expected.push_back(TranslateSpirvToDxbc(e.Entry, modules.back()).Dxbc);
            }
            // Sized before any thread starts, so the outer vector never moves its elements. Each
            // thread appends only to its own element and only reads modules, which is why no lock
            // is needed.
            std::vector<std::vector<std::vector<uint8_t>>> results(kThreads);
            std::vector<std::thread>                       threads;
            for (size_t t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    // The start is shifted by the thread number so that different modules are in
                    // work at the same time: with twelve modules, thread 3 begins at module 3 and
                    // its last step takes (11 + 3) % 12 = 2. The name passed here differs from the
                    // serial run, so equal blobs also show that the name does not end up in them.
                    for (size_t i = 0; i < modules.size(); ++i)
                        results[t].push_back(TranslateSpirvToDxbc("concurrent", modules[(i + t) % modules.size()]).Dxbc);
                });
            // The results may be read only after all threads have been joined.
            for (std::thread& thread : threads)
                thread.join();
            for (size_t t = 0; t < kThreads; ++t)
                for (size_t i = 0; i < modules.size(); ++i)
                    EXPECT_EQ(results[t][i], expected[(i + t) % modules.size()]) << "thread " << t << ", shader " << i;
        }

        TEST(TranslatorGate, RuntimeRefusesAFlippedChecksumBit)
        {
            constexpr size_t kChecksumOffset = 4;
            std::vector<uint8_t> dxbc = Translate(kEntryPoints[1]);
            ASSERT_FALSE(dxbc.empty());
            // Flips a single bit in byte 9, inside the checksum at bytes 4 to 19. The hashed bytes
            // stay as they were, so nothing but the checksum can be the reason for a refusal.
            dxbc[kChecksumOffset + 5] ^= 0x10;
            ScratchFolder folder;
            WriteFile(folder / "shader.dxbc", dxbc);
            const CommandResult read = RunCommand("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                           (folder / "shader.spv").string() + " " + (folder / "shader.dxbc").string());
            EXPECT_NE(read.ExitCode, 0);
            // The message is checked too, because a nonzero exit code alone would also come from a
            // tool that is not installed or from some other parse error.
            EXPECT_NE(read.Output.find("checksum"), std::string::npos) << read.Output;
        }
    } // namespace
} // namespace vessra::spirv2dxbc::test
