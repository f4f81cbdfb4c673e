/*
 * Turns SPIR-V's graph of blocks into the nested loops, ifs and switches of DXBC, reported to a
 * sink in program order. It walks from the entry block by recursion, and a stack of open
 * constructs tells whether a branch is a break, a continue, the end of an if arm or a block to
 * emit in place. EmitBlock opens loops, EmitBlockContent handles terminators and EmitSwitch
 * handles switches; their branches come back through EmitTarget. A construct must be pushed before
 * its body and popped before its merge block, or branches resolve against the wrong one.
 */
#include "control_flow.h"

#include "translation_error.h"

#include <algorithm>
#include <string>

namespace vessra::spirv2dxbc
{
    namespace
    {
        // Continue constructs are copied to every continue site; this bounds the growth on
        // hostile input.
        constexpr size_t kMaxEmittedBlocks = 100000;
        // Nesting is recursion here; far beyond any real shader, well inside the stack.
        constexpr size_t kMaxDepth = 2000;
    } // namespace

    ControlFlowStructurer::ControlFlowStructurer(const SpvModule& module, ControlFlowSink& sink)
        : m_module(module), m_sink(sink)
    {
    }

    // Starts at the first block, which SPIR-V makes the entry. Blocks that no branch leads to are
    // not emitted.
    void ControlFlowStructurer::Run()
    {
        EmitBlock(m_module.Blocks.front().Label);
    }

    // Index into the construct stack, or -1 outside any loop.
    int ControlFlowStructurer::InnermostLoop() const
    {
        for (int i = int(m_constructs.size()) - 1; i >= 0; --i)
            if (m_constructs[i].Kind == ConstructKind::Loop)
                return i;
        return -1;
    }

    // Phi copies belong to the edge, so they come first: the target may turn into a break or
    // continue, and code after that would not run. Merge blocks entered through EmitTarget alone
    // had their copies made at the branches inside the construct.
    void ControlFlowStructurer::EmitBranch(uint32_t from, uint32_t to)
    {
        m_sink.EmitPhiCopies(from, to);
        EmitTarget(to);
    }

    void ControlFlowStructurer::EmitLoopExit(size_t loopIndex, LoopExit exit)
    {
        // A DXBC break inside a switch leaves only the switch: route the exit through the
        // innermost switch's flag and repeat it after that switch ends.
        for (size_t i = m_constructs.size(); i-- > loopIndex + 1;)
        {
            // The scan runs from the innermost construct down to just above the loop; ifs are
            // passed over because a break goes through them.
            Construct& c = m_constructs[i];
            if (c.Kind != ConstructKind::Switch)
                continue;
            // Tells EmitSwitch to test the flag after the switch. The flag must be set before the
            // break leaves.
            c.FlagUsed = true;
            m_sink.SetFlag(c.Flag, static_cast<uint32_t>(exit));
            m_sink.Break();
            return;
        }
        const Construct& loop = m_constructs[loopIndex];
        // No switch lies between here and the loop, so a plain DXBC jump reaches it.
        if (exit == LoopExit::Break)
            m_sink.Break();
        else if (loop.ContinueTarget == loop.Header)
            m_sink.Continue();
        else
            EmitBlock(loop.ContinueTarget); // DXBC continue would skip SPIR-V's continue block
    }

    // Decides what reaching a label means at the current nesting: a jump, falling out of an if
    // arm, or a block not yet part of an open construct, which is emitted on the spot.
    void ControlFlowStructurer::EmitTarget(uint32_t label)
    {
        const int loop = InnermostLoop();
        if (loop >= 0)
        {
            const Construct& l = m_constructs[size_t(loop)];
            if (label == l.Header)
            {
                // The back edge: only reached from the continue construct, so no switch lies between.
                m_sink.Continue();
                return;
            }
        }
        for (size_t i = m_constructs.size(); i-- > 0;)
        {
            const Construct& c         = m_constructs[i];
            // Falling out of an if arm lands on its merge block only when nothing else is open
            // inside that if.
            const bool       innermost = i + 1 == m_constructs.size();
            if (c.Kind == ConstructKind::Loop)
            {
                if (label == c.Merge)
                    return EmitLoopExit(i, LoopExit::Break);
                if (label == c.ContinueTarget)
                    return EmitLoopExit(i, LoopExit::Continue);
                // Loops do not nest exits across each other; stop at the innermost one.
                break;
            }
            if (label == c.Merge)
            {
                // A DXBC break inside ifs leaves the enclosing switch, as SPIR-V's does.
                if (c.Kind == ConstructKind::Switch)
                {
                    m_sink.Break();
                    return;
                }
                // With one if inside another, a branch from the inner arm to the outer merge would
                // need to skip the rest of the outer arm, which has no plain DXBC form here.
                if (!innermost)
                    throw TranslationError("a branch to the merge block of an enclosing selection is not supported");
                return; // falls out of the if arm
            }
        }
        EmitBlock(label);
    }

    void ControlFlowStructurer::EmitBlock(uint32_t label)
    {
        // Counts emissions, not distinct blocks, so repeated copies of a continue block add up.
        if (++m_emittedBlocks > kMaxEmittedBlocks)
            throw TranslationError("control flow too large to structure");
        // Lowers the depth on every way out, including a throw. A successor is emitted inside its
        // predecessor's call, so even a straight chain of blocks adds depth.
        struct DepthGuard
        {
            size_t& Depth;
            explicit DepthGuard(size_t& depth) : Depth(++depth) {}
            ~DepthGuard() { --Depth; }
        } guard(m_depth);
        if (m_depth > kMaxDepth)
            throw TranslationError("control flow nested too deeply");
        // The set holds the blocks still being emitted. Meeting one again means a cycle that is
        // not a loop's back edge, while a finished block has been erased and may be emitted again.
        if (!m_path.insert(label).second)
            throw TranslationError("unstructured control flow (block %" + std::to_string(label) + " is re-entered)");

        const SpvBlock& block = m_module.Block(label);
        if (block.Merge.Op == spv::OpLoopMerge)
        {
            // OpLoopMerge names the merge block first and the continue target second.
            Construct loop{ ConstructKind::Loop, label, block.Merge.Operands[0], block.Merge.Operands[1] };
            m_sink.Loop();
            // The header is the first block of the loop body, so its code runs on every iteration.
            m_constructs.push_back(loop);
            EmitBlockContent(block);
            m_constructs.pop_back();
            m_sink.EndLoop();
            m_path.erase(label);
            // The merge block lies outside the loop, so it is resolved against the constructs that
            // enclose it.
            EmitTarget(loop.Merge);
            return;
        }
        EmitBlockContent(block);
        m_path.erase(label);
    }

    void ControlFlowStructurer::EmitSwitch(const SpvBlock& block)
    {
        const SpvInstruction& t = block.Terminator;
        if (block.Merge.Op != spv::OpSelectionMerge)
            throw TranslationError("a switch without a merge block");
        const uint32_t merge = block.Merge.Operands[0];
        const uint32_t selector = t.Operands[0];
        const uint32_t defaultTarget = t.Operands[1];

        // Group the literals by target, in first-seen order.
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> targets;
        // After the selector and the default target, the operands are pairs of literal and target.
        for (size_t i = 2; i + 1 < t.Operands.size(); i += 2)
        {
            const uint32_t literal = t.Operands[i];
            const uint32_t target  = t.Operands[i + 1];
            // Literals sharing a target become several case labels on one body: 1 to A, 2 to B, 3
            // to A gives A with 1 and 3, then B with 2.
            auto it = std::find_if(targets.begin(), targets.end(), [&](const auto& e) { return e.first == target; });
            if (it == targets.end())
                targets.push_back({ target, { literal } });
            else
                it->second.push_back(literal);
        }

        Construct sw{ ConstructKind::Switch, block.Label, merge };
        // Outside a loop there is no exit to route, so no flag is needed.
        if (InnermostLoop() >= 0)
        {
            sw.Flag = m_sink.NewFlag();
            // Cleared before the switch, since otherwise a value from an earlier iteration could
            // trigger the tests after it.
            m_sink.SetFlag(sw.Flag, static_cast<uint32_t>(LoopExit::None));
        }
        m_sink.Switch(selector);
        m_constructs.push_back(sw);
        std::vector<uint32_t> defaultLiterals;
        for (const auto& [target, literals] : targets)
        {
            if (target == defaultTarget)
            {
                // Literals that lead to the default target are held back, to label the same body
                // as the default at the end.
                defaultLiterals = literals;
                continue;
            }
            for (uint32_t literal : literals)
                m_sink.Case(literal);
            EmitBranch(block.Label, target);
        }
        for (uint32_t literal : defaultLiterals)
            m_sink.Case(literal);
        m_sink.Default();
        EmitBranch(block.Label, defaultTarget);
        // EmitLoopExit marks the entry on the stack, not the local sw, so the entry is copied
        // before it is popped.
        const Construct done = m_constructs.back();
        m_constructs.pop_back();
        m_sink.EndSwitch();

        if (done.FlagUsed)
        {
            // The flag is used only when a loop encloses the switch, so the index is valid here.
            const size_t loop = size_t(InnermostLoop());
            for (LoopExit exit : { LoopExit::Break, LoopExit::Continue })
            {
                m_sink.IfFlag(done.Flag, static_cast<uint32_t>(exit));
                // The switch is already popped. If another switch lies between it and the loop,
                // this sets that one's flag and breaks again, so nested switches are left one at a
                // time.
                EmitLoopExit(loop, exit);
                m_sink.EndIf();
            }
        }
        EmitTarget(merge);
    }

    void ControlFlowStructurer::EmitBlockContent(const SpvBlock& block)
    {
        m_sink.EmitBlockBody(block);
        const SpvInstruction& t = block.Terminator;
        switch (t.Op)
        {
        case spv::OpBranch:
            EmitBranch(block.Label, t.Operands[0]);
            break;
        case spv::OpBranchConditional:
        {
            const uint32_t condition = t.Operands[0];
            const uint32_t whenTrue  = t.Operands[1];
            const uint32_t whenFalse = t.Operands[2];
            if (block.Merge.Op == spv::OpSelectionMerge)
            {
                const uint32_t merge = block.Merge.Operands[0];
                // Pushed before the arms, so a branch to the merge block ends the arm instead of
                // emitting the block inside it.
                m_constructs.push_back(Construct{ ConstructKind::Selection, block.Label, merge });
                m_sink.If(condition);
                EmitBranch(block.Label, whenTrue);
                m_sink.Else();
                EmitBranch(block.Label, whenFalse);
                m_sink.EndIf();
                m_constructs.pop_back();
                // Emitted once after the if, for both arms. An if without an else has the merge
                // block as its false target, which leaves just the phi copies in that arm.
                EmitTarget(merge);
            }
            else
            {
                // Without a merge both sides leave the construct (break, continue or the loop body).
                m_sink.If(condition);
                EmitBranch(block.Label, whenTrue);
                m_sink.Else();
                EmitBranch(block.Label, whenFalse);
                m_sink.EndIf();
            }
            break;
        }
        case spv::OpSwitch:
            EmitSwitch(block);
            break;
        case spv::OpReturn:
        // Control never gets here in a valid shader; a return closes the path like any other.
        case spv::OpUnreachable:
            m_sink.Return();
            break;
        case spv::OpKill:
        // Both ways of ending a pixel shader invocation map to the same sink call.
        case spv::OpTerminateInvocation:
            m_sink.Kill();
            break;
        case spv::OpReturnValue:
            throw TranslationError("the entry point returns a value");
        default:
            throw TranslationError("block %" + std::to_string(block.Label) + " has no terminator");
        }
    }
} // namespace vessra::spirv2dxbc
