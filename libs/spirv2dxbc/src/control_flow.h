#pragma once

// Turns the structured control flow of a SPIR-V function into nested if/loop/switch
// constructs. SPIR-V's merge and continue declarations give the nesting; the structurer walks
// from the entry block and asks a sink to emit blocks, edge copies and construct markers.

#include "spirv_module.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace vessra::spirv2dxbc
{
    class ControlFlowSink
    {
    public:
        virtual ~ControlFlowSink() = default;
        virtual void EmitBlockBody(const SpvBlock& block) = 0;
        // Copies for the phis of `to` on the edge from `from`.
        virtual void EmitPhiCopies(uint32_t from, uint32_t to) = 0;
        virtual void If(uint32_t conditionId) = 0;
        virtual void Else() = 0;
        virtual void EndIf() = 0;
        virtual void Loop() = 0;
        virtual void EndLoop() = 0;
        virtual void Break() = 0;
        virtual void Continue() = 0;
        virtual void Switch(uint32_t selectorId) = 0;
        virtual void Case(uint32_t literal) = 0;
        virtual void Default() = 0;
        virtual void EndSwitch() = 0;
        virtual void Return() = 0;
        virtual void Kill() = 0;
        // Flag registers carry a loop exit out of the switches it is nested in.
        virtual uint32_t NewFlag() = 0;
        virtual void SetFlag(uint32_t flag, uint32_t value) = 0;
        virtual void IfFlag(uint32_t flag, uint32_t value) = 0;
    };

    class ControlFlowStructurer
    {
    public:
        ControlFlowStructurer(const SpvModule& module, ControlFlowSink& sink);
        void Run();

    private:
        enum class ConstructKind { Selection, Switch, Loop };
        enum class LoopExit : uint32_t { None = 0, Break = 1, Continue = 2 };

        struct Construct
        {
            ConstructKind Kind;
            uint32_t      Header = 0;
            uint32_t      Merge = 0;
            uint32_t      ContinueTarget = 0;
            uint32_t      Flag = 0;
            bool          FlagUsed = false;
        };

        void EmitBlock(uint32_t label);
        void EmitBlockContent(const SpvBlock& block);
        void EmitBranch(uint32_t from, uint32_t to);
        void EmitTarget(uint32_t label);
        void EmitLoopExit(size_t loopIndex, LoopExit exit);
        void EmitSwitch(const SpvBlock& block);
        int  InnermostLoop() const;

        const SpvModule&             m_module;
        ControlFlowSink&             m_sink;
        std::vector<Construct>       m_constructs;
        std::unordered_set<uint32_t> m_path;
        size_t                       m_emittedBlocks = 0;
        size_t                       m_depth = 0;
    };
} // namespace vessra::spirv2dxbc
