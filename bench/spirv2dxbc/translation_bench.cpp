// Translation time per framework shader: HLSL to SPIR-V alone (the baseline, what the Vulkan
// build pays) against the SPIR-V to DXBC step the Direct3D 12 build adds (optimiser pre-pass
// included). Counters give the SPIR-V and DXBC sizes.

#include "hlsl_to_spirv.h"

#include <spirv2dxbc/translator.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
    using vessra::spirv2dxbc::test::CompileHlsl;
    using vessra::spirv2dxbc::test::HlslStage;

    struct EntryPoint
    {
        const char* File;
        const char* Entry;
        HlslStage   Stage;
    };

    // Each entry yields two rows, one for each step. ui.hlsl appears three times, which is why the
    // row names carry the entry point as well as the file.
    constexpr EntryPoint kEntryPoints[] = {
        { "copytexture.hlsl", "CopyTextureToSwapChainPS", HlslStage::Pixel },
        { "fpslimiter.hlsl", "CSMain", HlslStage::Compute },
        { "fullscreen.hlsl", "FullscreenVS", HlslStage::Vertex },
        { "tonemapping.hlsl", "MainCS", HlslStage::Compute },
        { "ui.hlsl", "uiVS", HlslStage::Vertex },
        { "ui.hlsl", "uiPS", HlslStage::Pixel },
        { "ui.hlsl", "MagnifierCS", HlslStage::Compute },
    };

    // The root is a macro fixed at build time, so the benchmark finds the shaders from any working
    // directory.
    std::string ShaderFolder()
    {
        return std::string(VESSRA_SOURCE_DIR) + "/Shaders";
    }

    // A file that cannot be opened gives an empty string and no error of its own.
    std::string ReadSource(const EntryPoint& e)
    {
        std::ifstream     file(ShaderFolder() + "/" + e.File);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void HlslToSpirv(benchmark::State& state, EntryPoint e)
    {
        // Read before the loop, so disk access is not part of the measured time.
        const std::string source = ReadSource(e);
        for (auto _ : state)
        {
            auto result = CompileHlsl(source, e.Entry, e.Stage, ShaderFolder());
            if (!result.Error.empty())
            {
                state.SkipWithError(result.Error.c_str());
                return;
            }
            benchmark::DoNotOptimize(result.Spirv.data());
        }
    }

    void SpirvToDxbc(benchmark::State& state, EntryPoint e)
    {
        // The SPIR-V is made once, outside the loop, so only the translation is timed. If this
        // step fails the row is skipped, as there is nothing to translate.
        const auto compiled = CompileHlsl(ReadSource(e), e.Entry, e.Stage, ShaderFolder());
        if (!compiled.Error.empty())
        {
            state.SkipWithError(compiled.Error.c_str());
            return;
        }
        size_t dxbcBytes = 0;
        for (auto _ : state)
        {
            auto result = vessra::spirv2dxbc::TranslateSpirvToDxbc(e.Entry, compiled.Spirv);
            if (!result.Succeeded())
            {
                state.SkipWithError(result.Error.c_str());
                return;
            }
            // Overwritten in each pass; the input does not change, so the last size stands for all
            // of them.
            dxbcBytes = result.Dxbc.size();
            benchmark::DoNotOptimize(result.Dxbc.data());
        }
        // SPIR-V is counted in 32-bit words, hence the factor 4: 1000 words are 4000 bytes. The
        // DXBC size is already in bytes.
        state.counters["spirv_bytes"] = double(compiled.Spirv.size() * 4);
        state.counters["dxbc_bytes"]  = double(dxbcBytes);
    }

    // The variable exists only to run the lambda during static initialisation, so that the rows
    // are registered before main looks for benchmarks to run.
    const bool kRegistered = [] {
        for (const EntryPoint& e : kEntryPoints)
        {
            const std::string name = std::string(e.File) + ":" + e.Entry;
            // The entry is passed by value and kept with the registration, so the loop variable
            // may go away before the benchmark runs.
            benchmark::RegisterBenchmark(("HlslToSpirv/" + name).c_str(), HlslToSpirv, e)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("SpirvToDxbc/" + name).c_str(), SpirvToDxbc, e)->Unit(benchmark::kMicrosecond);
        }
        return true;
    }();
} // namespace
