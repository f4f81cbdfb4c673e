#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace vessra
{
    class Buffer;
    class CommandList;
    class IndirectWorkload;
    class ParameterSet;
    class PipelineObject;
    class RootSignature;

    // Keys of one block; a thread group sorts whole blocks.
    inline constexpr uint32_t kParallelSortBlockSize = 512;
    // Count and scatter groups stop here; above it each group takes several blocks, so the
    // scratch memory stays bounded.
    inline constexpr uint32_t kParallelSortMaxThreadGroups = 800;
    // Digit width of one pass and the bins it gives.
    inline constexpr uint32_t kParallelSortBitsPerPass = 4;
    inline constexpr uint32_t kParallelSortBinCount    = 1u << kParallelSortBitsPerPass;
    // 32-bit keys in 4-bit digits, least significant first.
    inline constexpr uint32_t kParallelSortIterations = 32 / kParallelSortBitsPerPass;
    // Partial sums one reduce group folds.
    inline constexpr uint32_t kParallelSortReduceSpan = 512;

    // The constant block of every sort pass (register b0); the indirect set-up pass writes the
    // same eight words on the GPU.
    struct ParallelSortConstants
    {
        uint32_t NumKeys                             = 0;
        uint32_t NumBlocksPerThreadGroup             = 0;
        uint32_t NumThreadGroups                     = 0;
        uint32_t NumThreadGroupsWithAdditionalBlocks = 0;
        uint32_t NumReduceThreadgroupPerBin          = 0;
        uint32_t NumScanValues                       = 0;
        uint32_t Shift                               = 0;
        uint32_t Padding                             = 0;
    };
    static_assert(sizeof(ParallelSortConstants) == 32, "the passes read a 32-byte block");

    // The set-up pass's block (register b0).
    struct ParallelSortSetupConstants
    {
        uint32_t MaxThreadGroups = kParallelSortMaxThreadGroups;
        uint32_t Shift           = 0;
    };
    static_assert(sizeof(ParallelSortSetupConstants) == 8, "the set-up pass reads an 8-byte block");

    // The passes' constants for keyCount keys and one digit's bit shift.
    ParallelSortConstants ComputeParallelSortConstants(uint32_t keyCount, uint32_t shift);

    // GPU least-significant-digit radix sort of 32-bit keys (ascending, stable), optionally
    // carrying a 32-bit payload per key. Each 4-bit digit runs five passes: count (per-group
    // digit histograms), reduce (partial sums per digit), scan (of those partials), scan-add
    // (per-group output offsets) and a stable scatter. The count is either given (direct) or read
    // from a GPU buffer by a one-group set-up pass (indirect), never returning to the CPU.
    class ParallelSort
    {
    public:
        ParallelSort();
        ~ParallelSort();
        ParallelSort(const ParallelSort&)            = delete;
        ParallelSort& operator=(const ParallelSort&) = delete;

        // Once: makes the scratch buffers (in the dynamic resource pool), the pipelines and the
        // parameter sets for at most maxKeys keys.
        void Create(uint32_t maxKeys, bool hasPayload, bool indirect);

        // Sorts keys (and payload) in place; both in UnorderedAccess and holding at least the
        // maximum count of entries. Direct mode: a count above the maximum is critical, 0 records
        // nothing.
        void Execute(CommandList* pCmdList, uint32_t keyCount, Buffer* pKeys, Buffer* pPayload);
        // Indirect mode: the first 32-bit value of pKeyCount (readable by shaders) is the count,
        // clamped on the GPU to the maximum.
        void Execute(CommandList* pCmdList, Buffer* pKeyCount, Buffer* pKeys, Buffer* pPayload);

        uint32_t GetMaxKeyCount() const { return m_maxKeys; }

    private:
        enum Pass : uint32_t
        {
            kCountPass,
            kReducePass,
            kScanPass,
            kScanAddPass,
            kScatterPass,
            kPassCount,
        };

        struct PassObjects
        {
            std::unique_ptr<RootSignature>  pRootSignature;
            std::unique_ptr<PipelineObject> pPipeline;
            std::unique_ptr<ParameterSet>   pParameters;
        };

        void CreatePass(Pass pass, uint32_t iteration);
        void Record(CommandList* pCmdList, const ParallelSortConstants* pDirectConstants, Buffer* pKeyCount, Buffer* pKeys,
                    Buffer* pPayload);

        uint32_t m_maxKeys    = 0;
        bool     m_hasPayload = false;
        bool     m_indirect   = false;

        // Scratch buffers, owned by the dynamic resource pool.
        Buffer* m_pSortScratch           = nullptr;
        Buffer* m_pPayloadScratch        = nullptr;
        Buffer* m_pScratch               = nullptr;
        Buffer* m_pReducedScratch        = nullptr;
        Buffer* m_pIndirectCountScatter  = nullptr;
        Buffer* m_pIndirectReduceScan    = nullptr;
        Buffer* m_pIndirectConstants     = nullptr;

        PassObjects                                                    m_setup;
        std::array<std::array<PassObjects, kParallelSortIterations>, kPassCount> m_passes;
        std::unique_ptr<IndirectWorkload>                              m_pIndirectWorkload;
    };

} // namespace vessra
