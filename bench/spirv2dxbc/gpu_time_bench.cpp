// The same compute shader's GPU time on both APIs: SPIR-V on Vulkan against the translated
// DXBC on Direct3D 12 (vkd3d), each measured with GPU timestamps around the dispatch. The
// ratio shows what the translation costs in shader quality (phi copies, emulated ops).

#include "gpu_harness.h"
#include "hlsl_to_spirv.h"

#include <spirv2dxbc/translator.h>

#include <benchmark/benchmark.h>

namespace
{
    using namespace vessra::spirv2dxbc::test;

    constexpr uint32_t kGroups = 256;
    // Must equal the numthreads count in the shader below, because the size of the output buffer
    // is computed from it.
    constexpr uint32_t kThreadsPerGroup = 64;

    // The index id % 128 stays within the 128 input words filled in Shader(). The final store
    // mixes acc and sum, so neither half of the loop is dead code that a compiler could drop.
    constexpr const char* kShader = R"(
cbuffer Constants : register(b0) { int4 Ints[8]; float4 Floats[8]; };
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint a = In.Load((id % 128) * 4);
    float x = (float)(a & 0xFFFF) * 0.001;
    float acc = 0;
    int   sum = 0;
    [loop] for (uint k = 0; k < 256; ++k)
    {
        acc = acc * 0.75 + sin(x + k * 0.1) * Floats[k % 8].x;
        sum += (int)(a >> (k % 32)) % 7 - 3;
        if ((k & 15) == 15)
            x = frac(x * 1.5 + acc);
    }
    Out.Store(id * 4, asuint(acc) ^ (uint)sum);
})";

    // When Error is set, the other members may be empty or only partly filled, so callers check it
    // first.
    struct Prepared
    {
        std::vector<uint32_t> Spirv;
        std::vector<uint8_t>  Dxbc;
        ComputeJob            Job;
        std::string           Error;
    };

    // Compiles and translates once, on the first call. Both rows then run the same job, one from
    // Spirv and the other from the Dxbc made out of it.
    const Prepared& Shader()
    {
        static const Prepared prepared = [] {
            Prepared p;
            const HlslCompileResult compiled = CompileHlsl(kShader, "main", HlslStage::Compute);
            if (!compiled.Error.empty())
            {
                p.Error = compiled.Error;
                return p;
            }
            const auto translated = vessra::spirv2dxbc::TranslateSpirvToDxbc("gpu_time_bench", compiled.Spirv);
            p.Error = translated.Error;
            p.Spirv = compiled.Spirv;
            p.Dxbc  = translated.Dxbc;
            // Every element of Floats therefore reads as 0.75. Ints holds the same bits, but the
            // shader does not read it.
            p.Job.Constants.assign(kConstantWords, 0x3F400000u); // 0.75f
            p.Job.Input.resize(128);
            // The product wraps modulo 2^32: i = 1 gives 2654435761 and i = 2 gives 1013904226.
            // The input is the same in every run.
            for (uint32_t i = 0; i < p.Job.Input.size(); ++i)
                p.Job.Input[i] = i * 2654435761u;
            p.Job.Groups      = kGroups;
            // One word for each invocation: 256 groups of 64 threads write 16384 words.
            p.Job.OutputWords = kGroups * kThreadsPerGroup;
            p.Job.Timed       = true;
            return p;
        }();
        return prepared;
    }

    // The template flag is the only difference between the two rows, so the job, the error
    // handling and the timing stay identical.
    template <bool kD3D12>
    void DispatchGpuTime(benchmark::State& state)
    {
        const Prepared& p = Shader();
        if (!p.Error.empty())
        {
            state.SkipWithError(p.Error.c_str());
            return;
        }
        for (auto _ : state)
        {
            const ComputeResult r = kD3D12 ? RunOnD3D12(p.Dxbc, p.Job) : RunOnVulkan(p.Spirv, p.Job);
            if (!r.Error.empty())
            {
                state.SkipWithError(r.Error.c_str());
                return;
            }
            // The library expects seconds, so 250 microseconds become 0.00025. UseManualTime in
            // the registrations makes it use this value instead of the wall time around the call.
            state.SetIterationTime(r.GpuMicroseconds * 1e-6);
        }
    }

    BENCHMARK(DispatchGpuTime<false>)->Name("GpuTime/Vulkan_SPIRV")->UseManualTime()->Unit(benchmark::kMicrosecond);
    BENCHMARK(DispatchGpuTime<true>)->Name("GpuTime/Direct3D12_DXBC")->UseManualTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
