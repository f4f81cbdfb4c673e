// Emits shader-model-5 instructions for the SPIR-V instructions of the entry point.
//
// Index of this file
// [SECTION] values       SSA results as leaves of temp registers, constants as immediates
// [SECTION] operands     leaves to source and destination operands
// [SECTION] control flow the sink the control-flow structurer drives
// [SECTION] instructions arithmetic, conversions, comparisons, GLSL.std.450
//
// Composite and matrix instructions live in composite_ops.cpp, memory in memory_access.cpp,
// images in image_access.cpp.

#include "instruction_emitter.h"

#include "translation_error.h"

#include <spirv/unified1/GLSL.std.450.h>

#include <bit>
#include <string>

namespace vessra::spirv2dxbc
{
    namespace
    {
        // Shader model 5 allows 4096 temp registers. The same number bounds the leaf count in
        // LeafShapes, since a leaf takes a whole register.
        constexpr uint32_t kMaxTemps      = 4096;
        // Shader model 5 comparisons write all ones for true and zero for false. Booleans are kept
        // in that form throughout, which lets bitwise and, or and not serve as logical operators
        // and lets a comparison result mask a float constant.
        constexpr uint32_t kTrue          = 0xFFFFFFFF;
        // The log and exp opcodes work in base 2. Multiplying by log2(e) before exp gives the
        // natural exponential, and multiplying by ln(2) after log gives the natural logarithm.
        constexpr float    kLog2E         = 1.44269504088896340736f;
        constexpr float    kLn2           = 0.69314718055994530942f;
        constexpr float    kDegreesPerRad = 57.295779513082320876f;
        constexpr float    kRadsPerDegree = 0.017453292519943295769f;

        // Write mask for the first count components: 1 gives 0b0001, 3 gives 0b0111, 4 gives
        // 0b1111. It expects a count from 1 to 4, the lanes a register has.
        uint8_t MaskOf(uint32_t count)
        {
            return uint8_t((1u << count) - 1);
        }

        // Messages carry the numeric opcode, so an instruction this translator does not know can
        // still be looked up in the SPIR-V headers.
        std::string OpName(spv::Op op)
        {
            return std::string("SPIR-V instruction ") + std::to_string(uint32_t(op));
        }

        // Modifiers are float modifiers here (integer negation goes through ineg). Immediates
        // cannot carry one, so the modifier is applied to their bits.
        Sm5Operand WithModifier(Sm5Operand operand, Sm5Modifier modifier)
        {
            constexpr uint32_t kSignBit = 0x80000000u;
            if (operand.Type != Sm5OperandType::Immediate32)
            {
                // Registers carry the modifier in the operand itself, so no extra instruction or
                // temp is needed.
                operand.Modifier = modifier;
                return operand;
            }
            for (uint32_t& value : operand.Immediates)
            {
                // The sign bit is cleared before it is flipped, so AbsNeg gives -|x| for either
                // sign: -1.0 (0xBF800000) becomes 0x3F800000 here and 0xBF800000 again below. In
                // the other order a negative input would come out positive.
                if (modifier == Sm5Modifier::Abs || modifier == Sm5Modifier::AbsNeg)
                    value &= ~kSignBit;
                if (modifier == Sm5Modifier::Neg || modifier == Sm5Modifier::AbsNeg)
                    value ^= kSignBit;
            }
            return operand;
        }
    } // namespace

    // Construction already emits code: the FragCoord fix-up and the variable initialisers go into
    // the program here. The emitter must therefore be created before any block is emitted, so that
    // this code runs first. The constructor keeps references to the module, the interface and the
    // program, which must all outlive it.
    InstructionEmitter::InstructionEmitter(const SpvModule& module, ShaderInterface& shaderInterface,
                                           Sm5Program& program)
        : m_module(module), m_interface(shaderInterface), m_program(program)
    {
        // Result types are collected up front, phis included, so ResultType can answer for an id
        // whatever the order in which blocks are emitted later. Instructions without a result have
        // id 0 and are left out.
        for (const SpvBlock& block : module.Blocks)
        {
            for (const SpvInstruction& phi : block.Phis)
                m_resultTypes[phi.Result] = phi.Type;
            for (const SpvInstruction& in : block.Body)
                if (in.Result != 0)
                    m_resultTypes[in.Result] = in.Type;
        }
        // SPIR-V's FragCoord.w is 1/w; the pixel shader's SV_Position.w is w.
        for (uint32_t id : module.Interface)
        {
            // Interface ids that have no IO binding, or that are not FragCoord, need no rewriting
            // and keep reading their input register.
            const IoBinding* io = m_interface.Io(id);
            if (!io || module.DecorationsOf(id).BuiltIn != spv::BuiltInFragCoord)
                continue;
            constexpr uint8_t kW = 3;
            const Leaf fragCoord = TempLeaf(NewTemp(), 4);
            // The whole vector is copied first and w is then overwritten with its reciprocal, so
            // x, y and z pass through unchanged. With an input w of 4.0 the temp ends up holding
            // 0.25. Swapping the two instructions would put the raw w back.
            m_program.Emit(Sm5Op::Mov, { Dst(fragCoord), Sm5Operand::Source(Sm5OperandType::Input, io->Register, { 0, 1, 2, 3 }) });
            m_program.Emit(Sm5Op::Rcp, { DstComponent(fragCoord, kW), Sm5Operand::Scalar(Sm5OperandType::Input, io->Register, kW) });
            // Input registers cannot be written, so the corrected vector lives in a temp and this
            // entry records it as the replacement for the input variable.
            m_inputOverrides[id] = fragCoord;
        }

        // Variables that optimisation left in memory live in indexable temps, one vec4 per leaf.
        std::vector<SpvVariable> inMemory = module.Locals;
        // Private globals get the same storage as function locals, since the module has a single
        // entry point and both last for one invocation.
        for (const auto& [id, variable] : module.Globals)
            if (variable.Storage == spv::StorageClassPrivate)
                inMemory.push_back(variable);
        for (const SpvVariable& variable : inMemory)
        {
            const uint32_t pointee = module.TypeOf(variable.Type).Element;
            // The first field is the size of the map before this entry is added, because C++17
            // evaluates the right side of an assignment before the left. Variables are thus
            // numbered 0, 1, 2 and so on. The second field is the number of vec4 slots, so a
            // float4x4 takes 4.
            m_locals[variable.Id] = { uint32_t(m_locals.size()), uint32_t(LeafCount(pointee)) };
        }
        // Initialisers are stored in a second pass, after all variables have their slots.
        // Variables without an initialiser get no store.
        for (const SpvVariable& variable : inMemory)
            if (variable.Initializer != 0)
                Store(PointerOf(variable.Id), ValueOf(variable.Initializer));

        // Phi registers exist before any edge copies into them.
        for (const SpvBlock& block : module.Blocks)
            for (const SpvInstruction& phi : block.Phis)
                Define(phi.Result, AllocateValue(phi.Result, phi.Type));

        // Samplers used for depth comparison are declared in comparison mode.
        std::unordered_map<uint32_t, uint32_t> samplerOfSampledImage, samplerOfLoad, arrayOfElement;
        // Walks each comparison sample back to its sampler variable in one forward pass: access
        // chain, load, sampled image, then the Dref instruction. This depends on definitions
        // coming before their uses in Blocks, because a link not yet recorded is not looked up
        // again.
        for (const SpvBlock& block : module.Blocks)
        {
            for (const SpvInstruction& in : block.Body)
            {
                if (in.Op == spv::OpAccessChain || in.Op == spv::OpInBoundsAccessChain)
                    arrayOfElement[in.Result] = in.Operands[0];
                else if (in.Op == spv::OpLoad)
                {
                    const auto array = arrayOfElement.find(in.Operands[0]);
                    // A sampler loaded through an access chain is credited to the array variable
                    // at the base of the chain. One comparison use of one element therefore marks
                    // the whole array, which has a single binding.
                    samplerOfLoad[in.Result] = array != arrayOfElement.end() ? array->second : in.Operands[0];
                }
                else if (in.Op == spv::OpSampledImage)
                    samplerOfSampledImage[in.Result] = in.Operands[1];
                else if (in.Op == spv::OpImageSampleDrefImplicitLod || in.Op == spv::OpImageSampleDrefExplicitLod ||
                         in.Op == spv::OpImageDrefGather)
                {
                    // A sampled image whose sampler cannot be traced to a load marks nothing, and
                    // the binding keeps the mode it had.
                    const auto s = samplerOfSampledImage.find(in.Operands[0]);
                    if (s != samplerOfSampledImage.end() && samplerOfLoad.count(s->second))
                        m_comparisonSamplers.insert(samplerOfLoad[s->second]);
                }
            }
        }
        // The flag is written into the shared interface, so code that reads the bindings
        // afterwards sees it. Ids without a resource binding are skipped.
        for (uint32_t sampler : m_comparisonSamplers)
            if (ResourceBinding* binding = m_interface.Resource(sampler))
                binding->Comparison = true;
    }

    // [SECTION] values

    uint32_t InstructionEmitter::NewTemp()
    {
        // Numbers run from 0 to 4095 and are never handed back, so scratch registers, control-flow
        // flags and staged phi copies use up the same budget as SSA results.
        if (m_nextTemp >= kMaxTemps)
            throw TranslationError("the shader needs more than 4096 temp registers");
        return m_nextTemp++;
    }

    // Describes a register without reserving one; the number must come from NewTemp. The swizzle
    // keeps its default, which is what Dst relies on when it builds a write mask from the count
    // alone.
    Leaf InstructionEmitter::TempLeaf(uint32_t reg, uint32_t count) const
    {
        Leaf leaf;
        leaf.Type     = Sm5OperandType::Temp;
        leaf.Register = reg;
        leaf.Count    = count;
        return leaf;
    }

    // Registers are remembered per result id, so asking again for the same id and leaf index
    // returns the same register. Phis depend on this stability, since each incoming edge must
    // write where the phi is read.
    Leaf InstructionEmitter::NewLeaf(uint32_t resultId, size_t leafIndex, uint32_t count)
    {
        if (resultId == 0)
            return TempLeaf(NewTemp(), count); // an intermediate of no SPIR-V result
        std::vector<uint32_t>& regs = m_registersOf[resultId];
        // The list grows up to the requested index: a first request for leaf 2 reserves three
        // registers, and later requests for leaves 0 and 1 reuse the first two.
        while (regs.size() <= leafIndex)
            regs.push_back(NewTemp());
        return TempLeaf(regs[leafIndex], count);
    }

    // Flattens a type depth first and appends one component count per leaf. A struct of a float3,
    // a float4x4 and a float[2] yields 3, 4, 4, 4, 4, 1, 1, so seven registers. Scalars are not
    // packed together. ConstantValue joins its constituents in the same order, and the leaf
    // indices of the two must keep matching.
    void InstructionEmitter::LeafShapes(uint32_t typeId, std::vector<uint32_t>& counts) const
    {
        // More leaves than temp registers can never be translated; stop before walking them all.
        if (counts.size() > kMaxTemps)
            throw TranslationError("a value too large for the register file");
        const SpvType& t = m_module.TypeOf(typeId);
        switch (t.Kind)
        {
        case SpvTypeKind::Bool:
        case SpvTypeKind::Int:
        case SpvTypeKind::Float:  counts.push_back(1); break;
        case SpvTypeKind::Vector: counts.push_back(t.Count); break;
        case SpvTypeKind::Matrix:
        case SpvTypeKind::Array:
            // A matrix is walked like an array whose elements are its columns, so there is one
            // leaf per column.
            for (uint32_t i = 0; i < t.Count; ++i)
                LeafShapes(t.Element, counts);
            break;
        case SpvTypeKind::Struct:
            for (uint32_t member : t.Members)
                LeafShapes(member, counts);
            break;
        default:
            // Pointers, images, samplers and other opaque types end up here; they are tracked in
            // separate maps and have no register form.
            throw TranslationError("a value of a type that cannot live in registers");
        }
    }

    // Gives a value one temp per leaf without emitting code. With a nonzero result id a repeated
    // call returns the same registers; with id 0 it returns fresh ones.
    Value InstructionEmitter::AllocateValue(uint32_t resultId, uint32_t typeId)
    {
        std::vector<uint32_t> counts;
        LeafShapes(typeId, counts);
        Value value;
        for (size_t i = 0; i < counts.size(); ++i)
            value.push_back(NewLeaf(resultId, i, counts[i]));
        return value;
    }

    // Binds an id to its leaves, replacing an earlier binding. The leaves may belong to another
    // id, as OpCopyObject and OpBitcast do, so a bound register must not be treated as owned by
    // this id.
    void InstructionEmitter::Define(uint32_t id, Value value)
    {
        m_values[id] = std::move(value);
    }

    // The word is repeated in all four lanes although the count is 1, so any lane that is read
    // gives the same value.
    Leaf InstructionEmitter::Immediate(uint32_t value) const
    {
        Leaf leaf;
        leaf.Type       = Sm5OperandType::Immediate32;
        leaf.Count      = 1;
        leaf.Immediates = { value, value, value, value };
        return leaf;
    }

    // Keeps the bit pattern, since immediates are stored as untyped 32-bit words: 1.0f becomes
    // 0x3F800000.
    Leaf InstructionEmitter::ImmediateFloat(float value) const
    {
        return Immediate(std::bit_cast<uint32_t>(value));
    }

    // Builds the leaves of a constant as immediates, with no instruction and no temp. Composite
    // constants hold the ids of their constituents in Words, while scalars hold the literal
    // itself.
    Value InstructionEmitter::ConstantValue(uint32_t id)
    {
        const SpvConstant& c = m_module.Constants.at(id);
        const SpvType&     t = m_module.TypeOf(c.Type);
        // An undefined value may be anything in SPIR-V; zeros make it repeatable. The shape still
        // has to follow the type, because users index leaves by position.
        if (c.Undefined)
        {
            std::vector<uint32_t> counts;
            LeafShapes(c.Type, counts);
            Value value;
            for (uint32_t count : counts)
            {
                Leaf leaf  = Immediate(0);
                leaf.Count = count;
                value.push_back(leaf);
            }
            return value;
        }
        if (!c.Composite)
            return { Immediate(c.Words[0]) };
        if (t.Kind == SpvTypeKind::Vector)
        {
            Leaf leaf  = Immediate(0);
            leaf.Count = t.Count;
            // A vector is one leaf, so the scalar constituents are gathered into its lanes instead
            // of becoming leaves of their own. Lanes without a constituent stay zero.
            for (uint32_t i = 0; i < t.Count && i < c.Words.size(); ++i)
                leaf.Immediates[i] = ValueOf(c.Words[i])[0].Immediates[0];
            return { leaf };
        }
        Value value;
        for (uint32_t constituent : c.Words)
        {
            // Matrices, arrays and structs concatenate the leaves of their parts. ValueOf recurses
            // for nested composites and caches each part on the way.
            const Value& part = ValueOf(constituent);
            value.insert(value.end(), part.begin(), part.end());
        }
        return value;
    }

    // Gives the leaves of an id. Constants are built on first use and cached, so unused ones cost
    // nothing. An instruction result must have been defined before it is used, which makes the
    // order of block emission matter.
    const Value& InstructionEmitter::ValueOf(uint32_t id)
    {
        auto it = m_values.find(id);
        if (it != m_values.end())
            return it->second;
        if (m_module.Constants.count(id))
            return m_values[id] = ConstantValue(id);
        // Loaded images, samplers and resource pointers are recorded in m_imageOf, m_samplerOf and
        // m_pointers, so using one as a plain value stops the translation here.
        throw TranslationError("value %" + std::to_string(id) + " is used where it has no register form");
    }

    // Instruction and phi results are tried first, then constants. An id in neither table raises
    // an error, so callers never get a made-up type.
    uint32_t InstructionEmitter::ResultType(uint32_t id) const
    {
        const auto it = m_resultTypes.find(id);
        if (it != m_resultTypes.end())
            return it->second;
        const auto c = m_module.Constants.find(id);
        if (c != m_module.Constants.end())
            return c->second.Type;
        throw TranslationError("the type of %" + std::to_string(id) + " is unknown");
    }

    // Despite its name it accepts vectors too: the requirement is a single leaf. Matrices, and
    // structs or arrays with more than one leaf, are refused, because one instruction operand
    // cannot span registers.
    const Leaf& InstructionEmitter::Scalar(uint32_t id)
    {
        const Value& value = ValueOf(id);
        if (value.size() != 1)
            throw TranslationError("a composite where a scalar or vector is needed");
        return value[0];
    }

    // [SECTION] operands

    Sm5Operand InstructionEmitter::Src(const Leaf& leaf, uint32_t firstLane) const
    {
        // Maps each of the four lanes to a leaf component. Component 0 lands in firstLane, lanes
        // before it read component 0, and lanes past the end repeat the last component. A
        // two-component leaf with firstLane 1 gives 0, 0, 1, 1. A scalar gives 0, 0, 0, 0 and so
        // spreads over a vector operation. The count must be at least 1, or the subtraction wraps
        // around.
        std::array<uint8_t, 4> lanes{};
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            const uint32_t c = lane < firstLane ? 0 : std::min(lane - firstLane, leaf.Count - 1);
            lanes[lane]      = uint8_t(c);
        }
        if (leaf.Type == Sm5OperandType::Immediate32)
        {
            // Immediates have no swizzle, so the lane choice is applied to the values themselves.
            std::array<uint32_t, 4> values{};
            for (uint32_t lane = 0; lane < 4; ++lane)
                values[lane] = leaf.Immediates[lanes[lane]];
            return Sm5Operand::Immediate4(values);
        }
        if (leaf.Type == Sm5OperandType::InputThreadIdInGroupFlattened)
        {
            // The flattened group index is a single scalar with no register number and no swizzle,
            // so it is encoded as a one-component operand.
            Sm5Operand operand    = Sm5Operand::Bare(leaf.Type, {});
            operand.NumComponents = 1;
            return operand;
        }
        std::array<uint8_t, 4> swizzle{};
        for (uint32_t lane = 0; lane < 4; ++lane)
            swizzle[lane] = leaf.Swizzle[lanes[lane]];
        // The leaf's own swizzle is applied on top of the lane choice, which lets an extract or
        // shuffle be expressed as a leaf that points into another value's register.
        Sm5Operand operand = Sm5Operand::Source(leaf.Type, leaf.Register, swizzle);
        // Some operand types name a single system register, so the index that Source added has to
        // go.
        if (leaf.Indexless)
            operand.Indices.clear();
        return operand;
    }

    // Reads one component as a scalar operand. The leaf is narrowed to that component first, so
    // Src repeats it in all lanes, and the operand is then switched from a swizzle to a
    // single-component select.
    Sm5Operand InstructionEmitter::Component(const Leaf& leaf, uint32_t component) const
    {
        Leaf single          = leaf;
        single.Count         = 1;
        single.Swizzle[0]    = leaf.Swizzle[component];
        single.Immediates[0] = leaf.Immediates[component];
        if (leaf.Type == Sm5OperandType::Immediate32)
            return Sm5Operand::Immediate(single.Immediates[0]);
        Sm5Operand operand = Src(single);
        // One-component operands have no lanes to select from and are returned as Src built them.
        if (operand.NumComponents == 4)
        {
            operand.Select = Sm5Operand::Selection::Select1;
        }
        return operand;
    }

    // The mask covers lanes from x upwards and ignores the leaf's swizzle, so the destination must
    // be a temp leaf with the default swizzle, as TempLeaf and NewLeaf make them.
    Sm5Operand InstructionEmitter::Dst(const Leaf& leaf) const
    {
        return Sm5Operand::Dest(Sm5OperandType::Temp, leaf.Register, MaskOf(leaf.Count));
    }

    // Unlike Dst, this follows the swizzle, because it must hit the one physical lane where the
    // component lives.
    Sm5Operand InstructionEmitter::DstComponent(const Leaf& leaf, uint32_t component) const
    {
        return Sm5Operand::Dest(Sm5OperandType::Temp, leaf.Register, uint8_t(1u << leaf.Swizzle[component]));
    }

    void InstructionEmitter::Move(const Leaf& dst, const Leaf& src)
    {
        m_program.Emit(Sm5Op::Mov, { Dst(dst), Src(src) });
    }

    // The modifier goes on the source, so a mov with Neg or Abs is how float negation and absolute
    // value are done.
    void InstructionEmitter::Unary(Sm5Op op, const Leaf& dst, const Leaf& a, Sm5Modifier mod)
    {
        m_program.Emit(op, { Dst(dst), WithModifier(Src(a), mod) });
    }

    void InstructionEmitter::Binary(Sm5Op op, const Leaf& dst, const Leaf& a, const Leaf& b)
    {
        m_program.Emit(op, { Dst(dst), Src(a), Src(b) });
    }

    // [SECTION] control flow

    void InstructionEmitter::EmitBlockBody(const SpvBlock& block)
    {
        // Phis and the block's terminator are not handled here: phi values are written on the
        // incoming edges by EmitPhiCopies, and branches come through the sink methods below.
        for (const SpvInstruction& in : block.Body)
            EmitInstruction(in);
    }

    // Writes the values that the phis of one block take when control arrives from another. It must
    // be called at the end of the edge's code, after the incoming values are computed and before
    // the target reads its phis.
    void InstructionEmitter::EmitPhiCopies(uint32_t from, uint32_t to)
    {
        const SpvBlock& target = m_module.Block(to);
        if (target.Phis.empty())
            return;
        std::vector<std::pair<Leaf, Leaf>> copies;
        std::unordered_set<uint32_t>       written;
        for (const SpvInstruction& phi : target.Phis)
        {
            uint32_t incoming = 0;
            // Phi operands come in pairs of value id and predecessor block id. Zero is not a valid
            // SPIR-V id, so it can stand for an edge with no entry.
            for (size_t i = 0; i + 1 < phi.Operands.size(); i += 2)
                if (phi.Operands[i + 1] == from)
                    incoming = phi.Operands[i];
            if (incoming == 0)
                throw TranslationError("phi %" + std::to_string(phi.Result) + " has no value for an edge into it");
            const Value& dst = ValueOf(phi.Result);
            // The source is copied by value, while the destination leaves are the ones reserved in
            // the constructor.
            const Value  src = ValueOf(incoming);
            for (size_t i = 0; i < dst.size(); ++i)
            {
                copies.push_back({ dst[i], src[i] });
                written.insert(dst[i].Register);
            }
        }
        // The copies are parallel: when one reads a register another writes (a swap), stage
        // every source first.
        bool clobbers = false;
        // A leaf that reads its own destination register is harmless, since one mov reads before
        // it writes. If a different phi reads that register, that other pair sets the flag. The
        // test ignores the order of the copies, so it sometimes stages when a careful order would
        // have done.
        for (const auto& [dst, src] : copies)
            clobbers |= src.Type == Sm5OperandType::Temp && written.count(src.Register) && src.Register != dst.Register;
        if (clobbers)
        {
            // For a swap of r1 and r2, plain moves would copy r2 into r1 and then read the new r1
            // back, leaving both equal. Saving both in fresh temps first gives each phi the old
            // value of the other.
            std::vector<Leaf> staged;
            for (const auto& [dst, src] : copies)
            {
                const Leaf temp = TempLeaf(NewTemp(), src.Count);
                Move(temp, src);
                staged.push_back(temp);
            }
            for (size_t i = 0; i < copies.size(); ++i)
                Move(copies[i].first, staged[i]);
            return;
        }
        for (const auto& [dst, src] : copies)
        {
            // A register copied onto itself needs no mov, but only with the default swizzle; a
            // reordered read such as r1.yx must still be emitted.
            if (src.Type == Sm5OperandType::Temp && src.Register == dst.Register &&
                src.Swizzle == Leaf{}.Swizzle)
                continue;
            Move(dst, src);
        }
    }

    void InstructionEmitter::If(uint32_t conditionId)
    {
        // The test bit selects the branch taken on a nonzero value, which matches the all-ones
        // form of true.
        m_program.Emit(Sm5Op::If, { Component(Scalar(conditionId), 0) }, kSm5TestNonZeroBit);
    }

    void InstructionEmitter::Else() { m_program.Emit(Sm5Op::Else, {}); }
    void InstructionEmitter::EndIf() { m_program.Emit(Sm5Op::EndIf, {}); }
    void InstructionEmitter::Loop() { m_program.Emit(Sm5Op::Loop, {}); }
    void InstructionEmitter::EndLoop() { m_program.Emit(Sm5Op::EndLoop, {}); }
    void InstructionEmitter::Break() { m_program.Emit(Sm5Op::Break, {}); }
    void InstructionEmitter::Continue() { m_program.Emit(Sm5Op::Continue, {}); }

    void InstructionEmitter::Switch(uint32_t selectorId)
    {
        m_program.Emit(Sm5Op::Switch, { Component(Scalar(selectorId), 0) });
    }

    void InstructionEmitter::Case(uint32_t literal)
    {
        m_program.Emit(Sm5Op::Case, { Sm5Operand::Immediate(literal) });
    }

    void InstructionEmitter::Default() { m_program.Emit(Sm5Op::Default, {}); }
    void InstructionEmitter::EndSwitch() { m_program.Emit(Sm5Op::EndSwitch, {}); }
    void InstructionEmitter::Return() { m_program.Emit(Sm5Op::Ret, {}); }

    void InstructionEmitter::Kill()
    {
        // Discard alone lets the invocation carry on as a helper, while OpKill ends it, so a
        // return follows. The condition is a constant true, which makes the discard unconditional.
        m_program.Emit(Sm5Op::Discard, { Sm5Operand::Immediate(kTrue) }, kSm5TestNonZeroBit);
        m_program.Emit(Sm5Op::Ret, {});
    }

    uint32_t InstructionEmitter::NewFlag()
    {
        // A flag is a plain temp whose x lane is used. It holds nothing meaningful until SetFlag
        // has run on the path that leads to the test.
        return NewTemp();
    }

    void InstructionEmitter::SetFlag(uint32_t flag, uint32_t value)
    {
        m_program.Emit(Sm5Op::Mov, { Sm5Operand::Dest(Sm5OperandType::Temp, flag, 1), Sm5Operand::Immediate(value) });
    }

    void InstructionEmitter::IfFlag(uint32_t flag, uint32_t value)
    {
        // The comparison goes to a fresh temp, so the flag keeps its value and can be tested
        // again. Equality is computed explicitly because the if opcode can test for zero or
        // nonzero but not for a particular value.
        const uint32_t test = NewTemp();
        m_program.Emit(Sm5Op::IEq, { Sm5Operand::Dest(Sm5OperandType::Temp, test, 1),
                                     Sm5Operand::Scalar(Sm5OperandType::Temp, flag, 0), Sm5Operand::Immediate(value) });
        m_program.Emit(Sm5Op::If, { Sm5Operand::Scalar(Sm5OperandType::Temp, test, 0) }, kSm5TestNonZeroBit);
    }

    // [SECTION] instructions

    void InstructionEmitter::EmitInstruction(const SpvInstruction& in)
    {
        // Sends each instruction to the code for its group. Whatever is not listed falls through
        // to EmitArithmetic, which rejects opcodes it does not know, so nothing is dropped
        // silently except the cases that return without emitting.
        const auto& o = in.Operands;
        switch (in.Op)
        {
        case spv::OpNop:
        case spv::OpLine:
        case spv::OpNoLine:
        case spv::OpExtInst:
            if (in.Op == spv::OpExtInst)
                EmitExtended(in);
            return;
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
        {
            // An index into an array of resources picks a register and is not a memory address, so
            // it is recorded as a resource element. Chains into buffers and variables become
            // pointers instead.
            const ResourceBinding* r = m_module.Globals.count(o[0]) ? m_interface.Resource(o[0]) : nullptr;
            if (r && r->ArraySize > 0)
                ResourceElement(in);
            else
                AccessChain(in);
            return;
        }
        case spv::OpLoad:
        {
            const auto element = m_resourceElements.find(o[0]);
            // Loading an image or sampler emits no code. The handle is noted under the result id
            // and looked up by the instructions that sample it.
            if (element != m_resourceElements.end() || (m_interface.Resource(o[0]) && m_module.Globals.count(o[0])))
            {
                ResourceRef ref;
                if (element != m_resourceElements.end())
                    ref = element->second;
                else
                    ref.Variable = o[0];
                const ResourceBinding& r = *m_interface.Resource(ref.Variable);
                // A handle must resolve to one resource. An array loaded without an element gives
                // no register to use, so it is refused.
                if (r.ArraySize > 0 && element == m_resourceElements.end())
                    throw TranslationError("resource array \"" + m_module.NameOf(o[0]) +
                                           "\" is used whole; only its elements can be read");
                if (r.Kind == ResourceKind::Sampler)
                    m_samplerOf[in.Result] = ref;
                else
                    m_imageOf[in.Result] = ref;
                return;
            }
            Define(in.Result, Load(PointerOf(o[0]), in.Result));
            return;
        }
        case spv::OpStore:
            Store(PointerOf(o[0]), ValueOf(o[1]));
            return;
        case spv::OpCopyMemory:
        {
            const Pointer source = PointerOf(o[1]);
            // OpCopyMemory produces no result, so the load is given the id of the target pointer
            // in its place.
            Store(PointerOf(o[0]), Load(source, in.Result ? in.Result : o[0]));
            return;
        }
        case spv::OpCopyObject:
        case spv::OpCopyLogical:
            // A copy shares the source's registers or immediates and costs no instruction, which
            // works because SSA values do not change after definition.
            Define(in.Result, ValueOf(o[0]));
            return;
        case spv::OpSampledImage:
            // A sampled image is the pair of an image and a sampler, so its id gets an entry in
            // both maps. OpImage then needs just the image half. Both handles must have been
            // loaded before.
            m_imageOf[in.Result]   = m_imageOf.at(o[0]);
            m_samplerOf[in.Result] = m_samplerOf.at(o[1]);
            return;
        case spv::OpImage:
            m_imageOf[in.Result] = m_imageOf.at(o[0]);
            return;
        case spv::OpCompositeConstruct:
        case spv::OpCompositeExtract:
        case spv::OpCompositeInsert:
        case spv::OpVectorShuffle:
        case spv::OpVectorExtractDynamic:
        case spv::OpVectorInsertDynamic:
            EmitComposite(in);
            return;
        case spv::OpMatrixTimesVector:
        case spv::OpVectorTimesMatrix:
        case spv::OpMatrixTimesScalar:
        case spv::OpMatrixTimesMatrix:
        case spv::OpTranspose:
            EmitMatrix(in);
            return;
        case spv::OpImageSampleImplicitLod:
        case spv::OpImageSampleExplicitLod:
        case spv::OpImageSampleDrefImplicitLod:
        case spv::OpImageSampleDrefExplicitLod:
        case spv::OpImageFetch:
        case spv::OpImageRead:
        case spv::OpImageWrite:
        case spv::OpImageGather:
        case spv::OpImageDrefGather:
        case spv::OpImageQuerySizeLod:
        case spv::OpImageQuerySize:
        case spv::OpImageQueryLevels:
            EmitImage(in);
            return;
        case spv::OpImageTexelPointer:
        {
            Pointer p;
            p.Kind = Pointer::Space::Structured; // marked as texel by HasIndex + TypedUav binding
            ResourceRef ref;
            ref.Variable = o[0];
            if (const auto element = m_resourceElements.find(o[0]); element != m_resourceElements.end())
                ref = element->second;
            // Atomics use a fixed UAV register here, so the element index has to be known during
            // translation.
            if (ref.Dynamic)
                throw TranslationError("an atomic on an element of resource array \"" + m_module.NameOf(ref.Variable) +
                                       "\" picked at run time is not supported");
            p.Variable = ref.Variable;
            const ResourceBinding& r = BindingOf(ref.Variable);
            if (r.Kind != ResourceKind::TypedUav)
                throw TranslationError("an atomic on a resource that is not a typed UAV");
            // Array elements sit in consecutive registers: element 2 of an array bound at u3 is
            // u5.
            p.Register = r.Register + ref.Element;
            p.Uav      = true;
            p.Index    = Scalar(o[1]);
            p.HasIndex = true;
            // The result type is a pointer to the texel, so its element is the scalar the atomic
            // works on.
            p.Pointee  = m_module.TypeOf(in.Type).Element;
            m_pointers[in.Result] = p;
            return;
        }
        case spv::OpAtomicIAdd: case spv::OpAtomicISub: case spv::OpAtomicSMin: case spv::OpAtomicUMin:
        case spv::OpAtomicSMax: case spv::OpAtomicUMax: case spv::OpAtomicAnd: case spv::OpAtomicOr:
        case spv::OpAtomicXor: case spv::OpAtomicExchange: case spv::OpAtomicCompareExchange:
        case spv::OpAtomicIIncrement: case spv::OpAtomicIDecrement: case spv::OpAtomicLoad:
        case spv::OpAtomicStore:
            EmitAtomic(in);
            return;
        case spv::OpControlBarrier:
        case spv::OpMemoryBarrier:
            EmitBarrier(in);
            return;
        case spv::OpArrayLength:
        {
            const ResourceBinding& r   = BindingOf(o[0]);
            const Leaf             dst = NewLeaf(in.Result, 0, 1);
            const bool srv = r.Kind == ResourceKind::StructuredSrv || r.Kind == ResourceKind::RawSrv;
            m_program.Emit(Sm5Op::BufInfo, { Dst(dst), Sm5Operand::Source(srv ? Sm5OperandType::Resource
                                                                              : Sm5OperandType::Uav,
                                                                          r.Register, { 0, 0, 0, 0 }) });
            // Raw buffers report bytes; their SPIR-V arrays are of 4-byte words.
            if (r.Kind == ResourceKind::RawSrv || r.Kind == ResourceKind::RawUav)
                Binary(Sm5Op::UShr, dst, dst, Immediate(2));
            Define(in.Result, { dst });
            return;
        }
        case spv::OpSelectionMerge:
        case spv::OpLoopMerge:
            // Merge instructions only describe structure and carry no computation, so no code
            // comes from them.
            return;
        case spv::OpDemoteToHelperInvocation:
            // DXBC's discard already lets the invocation run on as a helper.
            m_program.Emit(Sm5Op::Discard, { Sm5Operand::Immediate(kTrue) }, kSm5TestNonZeroBit);
            return;
        default:
            EmitArithmetic(in);
            return;
        }
    }

    void InstructionEmitter::SignedDivide(spv::Op op, const Leaf& dst, const Leaf& a, const Leaf& b)
    {
        // No signed division opcode: divide magnitudes, then give the quotient its sign and the
        // remainder the dividend's sign. glslang writes HLSL's % as OpSMod, whose SPIR-V result
        // takes the divisor's sign; HLSL's % (and the Vulkan driver running that OpSMod here) takes
        // the dividend's, and both APIs must agree, so OpSMod is translated as HLSL's %.
        const uint32_t n    = dst.Count;
        const Leaf     absA = TempLeaf(NewTemp(), n);
        const Leaf     absB = TempLeaf(NewTemp(), n);
        const Leaf     t    = TempLeaf(NewTemp(), n);
        const Leaf     s    = TempLeaf(NewTemp(), n);
        // The larger of x and -x is the magnitude. The minimum integer negates to itself,
        // 0x80000000, and the unsigned division reads that as 2147483648, its true magnitude.
        Unary(Sm5Op::INeg, absA, a);
        Binary(Sm5Op::IMax, absA, a, absA);
        Unary(Sm5Op::INeg, absB, b);
        Binary(Sm5Op::IMax, absB, b, absB);
        if (op == spv::OpSDiv)
        {
            m_program.Emit(Sm5Op::UDiv, { Dst(t), Sm5Operand::NullDest(), Src(absA), Src(absB) });
            // The sign bit of a xor b is set exactly when the signs differ, and the comparison
            // with zero turns it into a mask. For -7 / 2, the magnitudes give 3, the signs differ,
            // and the result is -3.
            Binary(Sm5Op::Xor, s, a, b);
            Binary(Sm5Op::ILt, s, s, Immediate(0));
            const Leaf negated = TempLeaf(NewTemp(), n);
            Unary(Sm5Op::INeg, negated, t);
            m_program.Emit(Sm5Op::MovC, { Dst(dst), Src(s), Src(negated), Src(t) });
            return;
        }
        m_program.Emit(Sm5Op::UDiv, { Sm5Operand::NullDest(), Dst(t), Src(absA), Src(absB) });
        // absA is reused for the negated remainder, which is possible because the division has
        // already read it. -7 and 2 give remainder 1, negated to -1, while 7 and -2 give 1, since
        // the divisor's sign plays no part.
        Unary(Sm5Op::INeg, absA, t);
        Binary(Sm5Op::ILt, s, a, Immediate(0));
        m_program.Emit(Sm5Op::MovC, { Dst(dst), Src(s), Src(absA), Src(t) });
    }

    void InstructionEmitter::EmitArithmetic(const SpvInstruction& in)
    {
        const auto& o = in.Operands;
        // Opcodes that EmitInstruction does not list arrive here too. One without a type or a
        // result cannot be arithmetic, and has no register to write to.
        if (in.Type == 0 || in.Result == 0)
            throw TranslationError(OpName(in.Op) + " is not supported");
        const uint32_t n   = ComponentCount(m_module, in.Type);
        const Leaf     dst = NewLeaf(in.Result, 0, n);
        // The operands are looked up on demand, so that unary instructions never touch a second
        // operand that is not there.
        auto a = [&]() -> const Leaf& { return Scalar(o[0]); };
        auto b = [&]() -> const Leaf& { return Scalar(o[1]); };
        // Shader model 5 has less-than and greater-or-equal but not their mirror images. Swapping
        // the operands supplies those: x > y is emitted as y < x.
        auto binary = [&](Sm5Op op, bool swap = false) {
            const Leaf x = a(), y = b();
            swap ? Binary(op, dst, y, x) : Binary(op, dst, x, y);
        };
        auto negatedB = [&](Sm5Op op) {
            m_program.Emit(op, { Dst(dst), Src(a()), WithModifier(Src(b()), Sm5Modifier::Neg) });
        };
        // An unordered comparison is true when an operand is NaN, so it is the negation of the
        // opposite ordered one. Unordered x < y becomes not (x >= y): with a NaN the ge gives zero
        // and the not turns it into true.
        auto inverted = [&](Sm5Op op, bool swap) {
            binary(op, swap);
            Unary(Sm5Op::Not, dst, dst);
        };

        switch (in.Op)
        {
        case spv::OpFAdd:  binary(Sm5Op::Add); break;
        case spv::OpFSub:
            if (b().Type == Sm5OperandType::Immediate32)
            {
                // The sign is folded into the constant, so x - 1.0 becomes an add of -1.0
                // (0x3F800000 turns into 0xBF800000).
                Leaf negated = b();
                for (uint32_t& v : negated.Immediates)
                    v ^= 0x80000000u;
                Binary(Sm5Op::Add, dst, a(), negated);
            }
            else
                negatedB(Sm5Op::Add);
            break;
        case spv::OpFMul:  binary(Sm5Op::Mul); break;
        case spv::OpFDiv:  binary(Sm5Op::Div); break;
        case spv::OpFNegate:
            if (a().Type == Sm5OperandType::Immediate32)
            {
                Leaf negated = a();
                for (uint32_t& v : negated.Immediates)
                    v ^= 0x80000000u;
                Move(dst, negated);
            }
            else
                Unary(Sm5Op::Mov, dst, a(), Sm5Modifier::Neg);
            break;
        case spv::OpFMod:
        case spv::OpFRem:
        {
            // FMod follows the divisor's sign (floor), FRem the dividend's (truncate).
            const Leaf q = TempLeaf(NewTemp(), n);
            Binary(Sm5Op::Div, q, a(), b());
            Unary(in.Op == spv::OpFMod ? Sm5Op::RoundNi : Sm5Op::RoundZ, q, q);
            // Computes a - q * b from the rounded quotient. For -7 and 3 the quotient is about
            // -2.33: floor gives -3 and a result of 2, truncation gives -2 and a result of -1.
            m_program.Emit(Sm5Op::Mad, { Dst(dst), WithModifier(Src(q), Sm5Modifier::Neg), Src(b()), Src(a()) });
            break;
        }
        case spv::OpIAdd:  binary(Sm5Op::IAdd); break;
        case spv::OpISub:
        {
            // Integer operands cannot use the float sign modifier, so the negation takes an
            // instruction and a temp of its own.
            const Leaf negated = TempLeaf(NewTemp(), n);
            Unary(Sm5Op::INeg, negated, b());
            Binary(Sm5Op::IAdd, dst, a(), negated);
            break;
        }
        case spv::OpIMul:
            // The opcode writes the high half of the product first and the low half second. SPIR-V
            // asks for the low 32 bits, so the high half is thrown away.
            m_program.Emit(Sm5Op::IMul, { Sm5Operand::NullDest(), Dst(dst), Src(a()), Src(b()) });
            break;
        case spv::OpUDiv:
            // The opcode's destinations are the quotient and then the remainder; the one not
            // needed goes to the null register.
            m_program.Emit(Sm5Op::UDiv, { Dst(dst), Sm5Operand::NullDest(), Src(a()), Src(b()) });
            break;
        case spv::OpUMod:
            m_program.Emit(Sm5Op::UDiv, { Sm5Operand::NullDest(), Dst(dst), Src(a()), Src(b()) });
            break;
        case spv::OpSDiv:
        case spv::OpSRem:
        case spv::OpSMod:
        {
            const Leaf x = a(), y = b();
            SignedDivide(in.Op, dst, x, y);
            break;
        }
        case spv::OpSNegate:              Unary(Sm5Op::INeg, dst, a()); break;
        case spv::OpShiftLeftLogical:     binary(Sm5Op::IShl); break;
        case spv::OpShiftRightLogical:    binary(Sm5Op::UShr); break;
        case spv::OpShiftRightArithmetic: binary(Sm5Op::IShr); break;
        case spv::OpBitwiseAnd:
        // Logical operators share the bitwise opcodes, which is right as long as booleans are all
        // ones or zero. A true stored as 1 would break the not below, which would give 0xFFFFFFFE,
        // still nonzero.
        case spv::OpLogicalAnd:           binary(Sm5Op::And); break;
        case spv::OpBitwiseOr:
        case spv::OpLogicalOr:            binary(Sm5Op::Or); break;
        case spv::OpBitwiseXor:           binary(Sm5Op::Xor); break;
        case spv::OpNot:
        case spv::OpLogicalNot:           Unary(Sm5Op::Not, dst, a()); break;
        case spv::OpLogicalEqual:
        case spv::OpIEqual:               binary(Sm5Op::IEq); break;
        case spv::OpLogicalNotEqual:
        case spv::OpINotEqual:            binary(Sm5Op::INe); break;
        case spv::OpSLessThan:            binary(Sm5Op::ILt); break;
        case spv::OpSGreaterThan:         binary(Sm5Op::ILt, true); break;
        case spv::OpSLessThanEqual:       binary(Sm5Op::IGe, true); break;
        case spv::OpSGreaterThanEqual:    binary(Sm5Op::IGe); break;
        case spv::OpULessThan:            binary(Sm5Op::ULt); break;
        case spv::OpUGreaterThan:         binary(Sm5Op::ULt, true); break;
        case spv::OpULessThanEqual:       binary(Sm5Op::UGe, true); break;
        case spv::OpUGreaterThanEqual:    binary(Sm5Op::UGe); break;
        case spv::OpFOrdEqual:            binary(Sm5Op::Eq); break;
        case spv::OpFUnordNotEqual:       binary(Sm5Op::Ne); break;
        case spv::OpFOrdLessThan:         binary(Sm5Op::Lt); break;
        case spv::OpFOrdGreaterThan:      binary(Sm5Op::Lt, true); break;
        case spv::OpFOrdLessThanEqual:    binary(Sm5Op::Ge, true); break;
        case spv::OpFOrdGreaterThanEqual: binary(Sm5Op::Ge); break;
        case spv::OpFUnordLessThan:       inverted(Sm5Op::Ge, false); break;
        case spv::OpFUnordGreaterThan:    inverted(Sm5Op::Ge, true); break;
        case spv::OpFUnordLessThanEqual:  inverted(Sm5Op::Lt, true); break;
        case spv::OpFUnordGreaterThanEqual: inverted(Sm5Op::Lt, false); break;
        case spv::OpFOrdNotEqual:
        case spv::OpFUnordEqual:
        {
            // DXBC's eq is ordered and ne unordered; the other two need the NaN checks.
            const bool ordered = in.Op == spv::OpFOrdNotEqual;
            const Leaf na = TempLeaf(NewTemp(), n), nb = TempLeaf(NewTemp(), n);
            const Leaf x = a(), y = b();
            const Sm5Op self = ordered ? Sm5Op::Eq : Sm5Op::Ne;
            Binary(self, na, x, x);
            Binary(self, nb, y, y);
            Binary(ordered ? Sm5Op::Ne : Sm5Op::Eq, dst, x, y);
            Binary(ordered ? Sm5Op::And : Sm5Op::Or, na, na, nb);
            Binary(ordered ? Sm5Op::And : Sm5Op::Or, dst, dst, na);
            break;
        }
        case spv::OpIsNan:
        {
            const Leaf x = a();
            // NaN is the one value that differs from itself, and ne is true for it.
            Binary(Sm5Op::Ne, dst, x, x);
            break;
        }
        case spv::OpIsInf:
            // 0x7F800000 is the bit pattern of positive infinity; taking the absolute value first
            // makes negative infinity match as well.
            m_program.Emit(Sm5Op::Eq, { Dst(dst), WithModifier(Src(a()), Sm5Modifier::Abs),
                                        Src(Immediate(0x7F800000u)) });
            break;
        case spv::OpConvertFToS: Unary(Sm5Op::FtoI, dst, a()); break;
        case spv::OpConvertFToU: Unary(Sm5Op::FtoU, dst, a()); break;
        case spv::OpConvertSToF: Unary(Sm5Op::ItoF, dst, a()); break;
        case spv::OpConvertUToF: Unary(Sm5Op::UtoF, dst, a()); break;
        case spv::OpBitcast:
        case spv::OpUConvert:
        case spv::OpSConvert:
        case spv::OpFConvert:
            // Registers are untyped, so the result takes over the operand's leaf and no
            // instruction is emitted. Returning here skips the Define at the end, which would bind
            // the id to dst, a register nothing has written.
            Define(in.Result, { a() });
            return;
        case spv::OpBitCount:   Unary(Sm5Op::CountBits, dst, a()); break;
        case spv::OpBitReverse: Unary(Sm5Op::BfRev, dst, a()); break;
        case spv::OpBitFieldInsert:
            // The operand order is reversed: SPIR-V gives base, insert, offset and count, while
            // bfi takes width, offset, insert and base. The extract opcodes below are turned round
            // in the same way.
            m_program.Emit(Sm5Op::Bfi, { Dst(dst), Src(Scalar(o[3])), Src(Scalar(o[2])), Src(Scalar(o[1])),
                                         Src(Scalar(o[0])) });
            break;
        case spv::OpBitFieldSExtract:
        case spv::OpBitFieldUExtract:
            m_program.Emit(in.Op == spv::OpBitFieldSExtract ? Sm5Op::IBfe : Sm5Op::UBfe,
                           { Dst(dst), Src(Scalar(o[2])), Src(Scalar(o[1])), Src(Scalar(o[0])) });
            break;
        case spv::OpSelect:
            // movc picks per component on a nonzero condition. A scalar condition is repeated over
            // all lanes by Src, so it can select between whole vectors.
            m_program.Emit(Sm5Op::MovC, { Dst(dst), Src(Scalar(o[0])), Src(Scalar(o[1])), Src(Scalar(o[2])) });
            break;
        case spv::OpAny:
        case spv::OpAll:
        {
            const Leaf   v  = a();
            const Sm5Op  op = in.Op == spv::OpAny ? Sm5Op::Or : Sm5Op::And;
            Leaf first  = v;
            first.Count = 1;
            // The first component seeds the result and the rest are folded in one by one, so a
            // bool3 takes one mov and two further instructions. This works on masks, so the result
            // is again all ones or zero.
            Move(dst, first);
            for (uint32_t i = 1; i < v.Count; ++i)
                m_program.Emit(op, { Dst(dst), Src(dst), Component(v, i) });
            break;
        }
        case spv::OpDot:
        {
            const uint32_t size = Scalar(o[0]).Count;
            // The dot product opcodes start at two components; a single component is a plain
            // multiplication.
            const Sm5Op op = size == 2 ? Sm5Op::Dp2 : size == 3 ? Sm5Op::Dp3 : size == 4 ? Sm5Op::Dp4 : Sm5Op::Mul;
            binary(op);
            break;
        }
        case spv::OpVectorTimesScalar:
            m_program.Emit(Sm5Op::Mul, { Dst(dst), Src(a()), Component(b(), 0) });
            break;
        case spv::OpDPdx:         Unary(Sm5Op::DerivRtx, dst, a()); break;
        case spv::OpDPdy:         Unary(Sm5Op::DerivRty, dst, a()); break;
        case spv::OpDPdxCoarse:   Unary(Sm5Op::DerivRtxCoarse, dst, a()); break;
        case spv::OpDPdyCoarse:   Unary(Sm5Op::DerivRtyCoarse, dst, a()); break;
        case spv::OpDPdxFine:     Unary(Sm5Op::DerivRtxFine, dst, a()); break;
        case spv::OpDPdyFine:     Unary(Sm5Op::DerivRtyFine, dst, a()); break;
        case spv::OpFwidth:
        {
            // The x derivative needs its own temp, because dst already holds the y derivative when
            // the two absolute values are added.
            const Leaf t = TempLeaf(NewTemp(), n);
            Unary(Sm5Op::DerivRtx, t, a());
            Unary(Sm5Op::DerivRty, dst, a());
            m_program.Emit(Sm5Op::Add, { Dst(dst), WithModifier(Src(t), Sm5Modifier::Abs),
                                         WithModifier(Src(dst), Sm5Modifier::Abs) });
            break;
        }
        default:
            throw TranslationError(OpName(in.Op) + " is not supported");
        }
        Define(in.Result, { dst });
    }

    void InstructionEmitter::EmitExtended(const SpvInstruction& in)
    {
        const auto& o = in.Operands;
        // Operand 0 is the id of the imported instruction set. The second test refuses the
        // instruction when the module has no GLSL.std.450 import, even if both ids are zero.
        if (o[0] != m_module.GlslStd450 || m_module.GlslStd450 == 0)
            throw TranslationError("extended instructions outside GLSL.std.450 are not supported");
        const uint32_t n   = ComponentCount(m_module, in.Type);
        const Leaf     dst = NewLeaf(in.Result, 0, n);
        // Operand 0 is the set and operand 1 the instruction number, so the arguments start at
        // operand 2.
        auto arg = [&](size_t i) -> Leaf { return Scalar(o[2 + i]); };
        auto unary = [&](Sm5Op op, Sm5Modifier mod = Sm5Modifier::None) { Unary(op, dst, arg(0), mod); };
        auto binary = [&](Sm5Op op) { Binary(op, dst, arg(0), arg(1)); };
        auto scratch = [&](uint32_t count) { return TempLeaf(NewTemp(), count); };

        switch (GLSLstd450(o[1]))
        {
        case GLSLstd450Round:
        // round_ne rounds halves to the even neighbour, 2.5 to 2. SPIR-V demands that for
        // RoundEven and leaves the direction of halves open for Round, so one opcode serves both.
        case GLSLstd450RoundEven:   unary(Sm5Op::RoundNe); break;
        case GLSLstd450Trunc:       unary(Sm5Op::RoundZ); break;
        case GLSLstd450Floor:       unary(Sm5Op::RoundNi); break;
        case GLSLstd450Ceil:        unary(Sm5Op::RoundPi); break;
        case GLSLstd450Fract:       unary(Sm5Op::Frc); break;
        case GLSLstd450FAbs:        unary(Sm5Op::Mov, Sm5Modifier::Abs); break;
        case GLSLstd450SAbs:
        {
            const Leaf t = scratch(n);
            Unary(Sm5Op::INeg, t, arg(0));
            Binary(Sm5Op::IMax, dst, arg(0), t);
            break;
        }
        case GLSLstd450FSign:
        {
            const Leaf t = scratch(n);
            // The comparison masks select the bits of 1.0 or -1.0. At most one of the two is
            // nonzero, so an or joins them. Zero and NaN fail both comparisons and give 0.0.
            Binary(Sm5Op::Lt, t, ImmediateFloat(0.0f), arg(0));
            Binary(Sm5Op::And, t, t, ImmediateFloat(1.0f));
            Binary(Sm5Op::Lt, dst, arg(0), ImmediateFloat(0.0f));
            Binary(Sm5Op::And, dst, dst, ImmediateFloat(-1.0f));
            Binary(Sm5Op::Or, dst, dst, t);
            break;
        }
        case GLSLstd450SSign:
        {
            // (x < 0 ? -1 : 0) - (0 < x ? -1 : 0)
            const Leaf t = scratch(n);
            Binary(Sm5Op::ILt, t, Immediate(0), arg(0));
            Binary(Sm5Op::ILt, dst, arg(0), Immediate(0));
            // Negating the mask turns -1 into 1, so 5 gives 0 + 1 = 1, -5 gives -1 + 0 = -1, and 0
            // gives 0.
            Unary(Sm5Op::INeg, t, t);
            Binary(Sm5Op::IAdd, dst, dst, t);
            break;
        }
        case GLSLstd450Radians:     Binary(Sm5Op::Mul, dst, arg(0), ImmediateFloat(kRadsPerDegree)); break;
        case GLSLstd450Degrees:     Binary(Sm5Op::Mul, dst, arg(0), ImmediateFloat(kDegreesPerRad)); break;
        case GLSLstd450Sin:
            // One opcode computes sine into the first destination and cosine into the second; a
            // null destination skips the half that is not wanted. Tan uses both.
            m_program.Emit(Sm5Op::SinCos, { Dst(dst), Sm5Operand::NullDest(), Src(arg(0)) });
            break;
        case GLSLstd450Cos:
            m_program.Emit(Sm5Op::SinCos, { Sm5Operand::NullDest(), Dst(dst), Src(arg(0)) });
            break;
        case GLSLstd450Tan:
        {
            const Leaf c = scratch(n);
            m_program.Emit(Sm5Op::SinCos, { Dst(dst), Dst(c), Src(arg(0)) });
            Binary(Sm5Op::Div, dst, dst, c);
            break;
        }
        case GLSLstd450Pow:
            // Computes 2 to the power of y * log2(x), so 8 to the power of 2 goes through 3 and 6
            // to 64.
            Unary(Sm5Op::Log, dst, arg(0));
            Binary(Sm5Op::Mul, dst, dst, arg(1));
            Unary(Sm5Op::Exp, dst, dst);
            break;
        case GLSLstd450Exp:
            Binary(Sm5Op::Mul, dst, arg(0), ImmediateFloat(kLog2E));
            Unary(Sm5Op::Exp, dst, dst);
            break;
        case GLSLstd450Log:
            Unary(Sm5Op::Log, dst, arg(0));
            Binary(Sm5Op::Mul, dst, dst, ImmediateFloat(kLn2));
            break;
        case GLSLstd450Exp2:        unary(Sm5Op::Exp); break;
        case GLSLstd450Log2:        unary(Sm5Op::Log); break;
        case GLSLstd450Sqrt:        unary(Sm5Op::Sqrt); break;
        case GLSLstd450InverseSqrt: unary(Sm5Op::Rsq); break;
        case GLSLstd450FMin:
        // The min and max opcodes return the other operand when one is NaN. The N variants require
        // this and the F variants permit it, so they can share the code.
        case GLSLstd450NMin:        binary(Sm5Op::Min); break;
        case GLSLstd450FMax:
        case GLSLstd450NMax:        binary(Sm5Op::Max); break;
        case GLSLstd450UMin:        binary(Sm5Op::UMin); break;
        case GLSLstd450UMax:        binary(Sm5Op::UMax); break;
        case GLSLstd450SMin:        binary(Sm5Op::IMin); break;
        case GLSLstd450SMax:        binary(Sm5Op::IMax); break;
        case GLSLstd450FClamp:
        case GLSLstd450NClamp:
            // The lower bound is applied first, so a NaN input becomes the lower bound before the
            // upper bound is tested.
            Binary(Sm5Op::Max, dst, arg(0), arg(1));
            Binary(Sm5Op::Min, dst, dst, arg(2));
            break;
        case GLSLstd450UClamp:
            Binary(Sm5Op::UMax, dst, arg(0), arg(1));
            Binary(Sm5Op::UMin, dst, dst, arg(2));
            break;
        case GLSLstd450SClamp:
            Binary(Sm5Op::IMax, dst, arg(0), arg(1));
            Binary(Sm5Op::IMin, dst, dst, arg(2));
            break;
        case GLSLstd450FMix:
        {
            // x * (1 - a) + y * a: exact at both ends, and how the Vulkan driver here rounds it.
            const Leaf t = scratch(n);
            m_program.Emit(Sm5Op::Add, { Dst(t), Src(ImmediateFloat(1.0f)), WithModifier(Src(arg(2)), Sm5Modifier::Neg) });
            // With x = 2, y = 10 and a = 0.25, t becomes 0.75 and then 1.5, and the mad adds 2.5
            // to reach 4.
            Binary(Sm5Op::Mul, t, t, arg(0));
            m_program.Emit(Sm5Op::Mad, { Dst(dst), Src(arg(1)), Src(arg(2)), Src(t) });
            break;
        }
        case GLSLstd450Step:
            // The edge is argument 0 and x is argument 1, so x equal to the edge gives 1.0. The
            // mask keeps or clears the bits of 1.0f.
            Binary(Sm5Op::Ge, dst, arg(1), arg(0));
            Binary(Sm5Op::And, dst, dst, ImmediateFloat(1.0f));
            break;
        case GLSLstd450SmoothStep:
        {
            const Leaf t = scratch(n), range = scratch(n);
            m_program.Emit(Sm5Op::Add, { Dst(t), Src(arg(2)), WithModifier(Src(arg(0)), Sm5Modifier::Neg) });
            m_program.Emit(Sm5Op::Add, { Dst(range), Src(arg(1)), WithModifier(Src(arg(0)), Sm5Modifier::Neg) });
            // The saturate bit clamps the quotient to the range 0 to 1 as part of the division.
            m_program.Emit(Sm5Op::Div, { Dst(t), Src(t), Src(range) }, kSm5SaturateBit);
            // Evaluates t * t * (3 - 2 * t). The second factor must be formed before t is squared
            // in place; range is free for reuse after the division. Edges 0 and 4 with x = 1 give
            // t = 0.25, a factor of 2.5 and a result of 0.15625.
            m_program.Emit(Sm5Op::Mad, { Dst(range), Src(t), Src(ImmediateFloat(-2.0f)), Src(ImmediateFloat(3.0f)) });
            Binary(Sm5Op::Mul, t, t, t);
            Binary(Sm5Op::Mul, dst, t, range);
            break;
        }
        case GLSLstd450Fma:
            m_program.Emit(Sm5Op::Mad, { Dst(dst), Src(arg(0)), Src(arg(1)), Src(arg(2)) });
            break;
        case GLSLstd450Length:
        case GLSLstd450Distance:
        {
            Leaf v = arg(0);
            if (GLSLstd450(o[1]) == GLSLstd450Distance)
            {
                const Leaf d = scratch(v.Count);
                m_program.Emit(Sm5Op::Add, { Dst(d), Src(v), WithModifier(Src(arg(1)), Sm5Modifier::Neg) });
                v = d;
            }
            const Sm5Op dp = v.Count == 4 ? Sm5Op::Dp4 : v.Count == 3 ? Sm5Op::Dp3 : v.Count == 2 ? Sm5Op::Dp2 : Sm5Op::Mul;
            // For a scalar the product is x * x, and its square root is the absolute value, which
            // is the length of a one-component vector.
            Binary(dp, dst, v, v);
            Unary(Sm5Op::Sqrt, dst, dst);
            break;
        }
        case GLSLstd450Normalize:
        {
            const Leaf v = arg(0), len = scratch(1);
            const Sm5Op dp = n == 4 ? Sm5Op::Dp4 : n == 3 ? Sm5Op::Dp3 : n == 2 ? Sm5Op::Dp2 : Sm5Op::Mul;
            Binary(dp, len, v, v);
            // rsq gives one over the length directly, so scaling the vector needs no division.
            Unary(Sm5Op::Rsq, len, len);
            m_program.Emit(Sm5Op::Mul, { Dst(dst), Src(v), Component(len, 0) });
            break;
        }
        case GLSLstd450Cross:
        {
            // Reorders the first three components. Both the swizzle and the immediates are
            // permuted, because Src reads the one for registers and the other for constants.
            auto permute = [](Leaf leaf, std::array<uint8_t, 3> order) {
                Leaf p = leaf;
                for (int i = 0; i < 3; ++i)
                {
                    p.Swizzle[i]    = leaf.Swizzle[order[i]];
                    p.Immediates[i] = leaf.Immediates[order[i]];
                }
                return p;
            };
            const Leaf x = arg(0), y = arg(1), t = scratch(3);
            Binary(Sm5Op::Mul, t, permute(x, { 2, 0, 1 }), permute(y, { 1, 2, 0 }));
            // Forms x.yzx * y.zxy - x.zxy * y.yzx, so the first component is x.y * y.z - x.z *
            // y.y. The subtracted product is computed beforehand, which lets a single mad finish
            // the job.
            m_program.Emit(Sm5Op::Mad, { Dst(dst), Src(permute(x, { 1, 2, 0 })), Src(permute(y, { 2, 0, 1 })),
                                         WithModifier(Src(t), Sm5Modifier::Neg) });
            break;
        }
        case GLSLstd450Reflect:
        {
            const Leaf i = arg(0), nrm = arg(1), d = scratch(1);
            const Sm5Op dp = n == 4 ? Sm5Op::Dp4 : n == 3 ? Sm5Op::Dp3 : n == 2 ? Sm5Op::Dp2 : Sm5Op::Mul;
            Binary(dp, d, nrm, i);
            // Doubles the dot product by adding it to itself; the mad then gives i - 2 * dot(nrm,
            // i) * nrm.
            Binary(Sm5Op::Add, d, d, d);
            m_program.Emit(Sm5Op::Mad, { Dst(dst), WithModifier(Component(d, 0), Sm5Modifier::Neg), Src(nrm), Src(i) });
            break;
        }
        case GLSLstd450FindILsb: unary(Sm5Op::FirstBitLo); break;
        case GLSLstd450FindUMsb:
        case GLSLstd450FindSMsb:
        {
            // firstbit_hi counts from the top bit; SPIR-V wants the index from bit 0.
            const Leaf t = scratch(n), c = scratch(n);
            Unary(GLSLstd450(o[1]) == GLSLstd450FindUMsb ? Sm5Op::FirstBitHi : Sm5Op::FirstBitSHi, t, arg(0));
            // Computes 31 - t. For the value 8, bit 3 is the highest one set, the opcode counts 28
            // from the top, and 31 - 28 gives 3.
            Unary(Sm5Op::INeg, dst, t);
            Binary(Sm5Op::IAdd, dst, dst, Immediate(31));
            // The opcode returns all ones when it finds no bit, and SPIR-V wants -1 in that case,
            // which is the same pattern. It is passed through as it is, since 31 - (-1) would give
            // 32.
            Binary(Sm5Op::IEq, c, t, Immediate(kTrue));
            m_program.Emit(Sm5Op::MovC, { Dst(dst), Src(c), Src(t), Src(dst) });
            break;
        }
        case GLSLstd450PackHalf2x16:
        {
            const Leaf t = scratch(2);
            Unary(Sm5Op::F32toF16, t, arg(0));
            // Inserts 16 bits of the second half-float at bit 16 over the first one, so component
            // 0 ends up in the low half of the word.
            m_program.Emit(Sm5Op::Bfi, { Dst(dst), Src(Immediate(16)), Src(Immediate(16)), Component(t, 1),
                                         Component(t, 0) });
            break;
        }
        case GLSLstd450UnpackHalf2x16:
        {
            const Leaf t = scratch(2);
            // Splits the word into its low and high 16 bits in separate lanes, so that one
            // conversion handles both halves.
            m_program.Emit(Sm5Op::And, { DstComponent(t, 0), Component(arg(0), 0), Sm5Operand::Immediate(0xFFFF) });
            m_program.Emit(Sm5Op::UShr, { DstComponent(t, 1), Component(arg(0), 0), Sm5Operand::Immediate(16) });
            Unary(Sm5Op::F16toF32, dst, t);
            break;
        }
        default:
            throw TranslationError("GLSL.std.450 instruction " + std::to_string(o[1]) + " is not supported");
        }
        // The id is bound after the code is emitted, and cases that throw never reach this point,
        // so a failed instruction leaves no value behind.
        Define(in.Result, { dst });
    }
} // namespace vessra::spirv2dxbc
