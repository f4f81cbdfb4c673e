// Memory side of the emitter: access chains fold into a register plus byte offsets, and
// loads, stores and atomics pick the instruction of the memory they reach (structured, raw,
// constant buffer, group-shared, shader inputs and outputs).

#include "instruction_emitter.h"

#include "translation_error.h"

#include <algorithm>
#include <bit>
#include <string>

namespace vessra::spirv2dxbc
{
    namespace
    {
        // Constant-buffer byte offsets split by this into a register and a component: byte 20
        // gives register 20 / 16 = 1 and component (20 % 16) / 4 = 1. Group-shared, raw and
        // structured accesses keep plain bytes, and locals count vec4 slots instead.
        constexpr uint32_t kVec4Bytes = 16;
        // These masks and the scope number are the SPIR-V encodings of memory semantics and scope.
        // EmitBarrier tests them against constants taken from the module, so they must keep the
        // values the SPIR-V specification assigns.
        constexpr uint32_t kSemanticsUniform   = 0x40;
        constexpr uint32_t kSemanticsWorkgroup = 0x100;
        constexpr uint32_t kSemanticsImage     = 0x800;
        constexpr uint32_t kScopeDevice        = 1;

        // Tells whether the components follow each other at 4-byte steps, so that one instruction
        // could cover them. {20, 24, 28} passes and {4, 20, 36}, a column of a row-major matrix,
        // does not. A single offset passes because the loop never runs; callers read the first
        // offset afterwards, so they must not pass an empty list.
        bool Contiguous(const std::vector<uint32_t>& offsets)
        {
            for (size_t i = 1; i < offsets.size(); ++i)
                if (offsets[i] != offsets[0] + 4 * i)
                    return false;
            return true;
        }
    } // namespace

    // Turns a missing binding into a translation error that names the variable, so callers can use
    // the result without a null check.
    const ResourceBinding& InstructionEmitter::BindingOf(uint32_t variableId) const
    {
        const ResourceBinding* binding = m_interface.Resource(variableId);
        if (!binding)
            throw TranslationError("\"" + m_module.NameOf(variableId) + "\" is not a resource");
        return *binding;
    }

    // Finds the description of a pointer id: first the results of earlier access chains, then
    // variables held in indexable temps, then module globals. The result is a copy, so AccessChain
    // can advance it without disturbing the base pointer, which other chains may still start from.
    Pointer InstructionEmitter::PointerOf(uint32_t id) const
    {
        const auto known = m_pointers.find(id);
        if (known != m_pointers.end())
            return known->second;

        // This lookup comes before the one in Globals because a private variable kept in memory is
        // listed there too. Reaching the global path first would end in the unsupported storage
        // class error.
        const auto local = m_locals.find(id);
        if (local != m_locals.end())
        {
            Pointer p;
            p.Kind     = Pointer::Space::Local;
            p.Variable = id;
            p.Register = local->second.first;
            for (const SpvVariable& v : m_module.Locals)
                if (v.Id == id)
                    p.Pointee = m_module.TypeOf(v.Type).Element;
            // Zero means that no function-local variable matched, since 0 is not a valid SPIR-V
            // id. The variable must then be a private one from Globals; at() throws if it is in
            // neither place.
            if (p.Pointee == 0)
                p.Pointee = m_module.TypeOf(m_module.Globals.at(id).Type).Element;
            return p;
        }
        const auto global = m_module.Globals.find(id);
        if (global == m_module.Globals.end())
            throw TranslationError("a pointer %" + std::to_string(id) + " the translator cannot follow");
        const SpvVariable& variable = global->second;
        Pointer            p;
        p.Variable = id;
        p.Pointee  = m_module.TypeOf(variable.Type).Element;
        // Resources are tried before group-shared and input/output bindings. Textures and samplers
        // also have resource bindings, but they have no byte-addressed memory, so the default case
        // of the switch rejects them.
        if (const ResourceBinding* r = m_interface.Resource(id))
        {
            p.Register = r->Register;
            switch (r->Kind)
            {
            case ResourceKind::ConstantBuffer: p.Kind = Pointer::Space::ConstantBuffer; break;
            case ResourceKind::StructuredSrv:  p.Kind = Pointer::Space::Structured; break;
            case ResourceKind::StructuredUav:  p.Kind = Pointer::Space::Structured; p.Uav = true; break;
            case ResourceKind::RawSrv:         p.Kind = Pointer::Space::Raw; break;
            case ResourceKind::RawUav:         p.Kind = Pointer::Space::Raw; p.Uav = true; break;
            default: throw TranslationError("memory access to \"" + m_module.NameOf(id) + "\", which is no buffer");
            }
            return p;
        }
        if (const GroupSharedBinding* g = m_interface.GroupShared(id))
        {
            p.Kind           = Pointer::Space::GroupShared;
            p.Register       = g->Register;
            // Without an explicit layout, AccessChain and LeafOffsets ignore offset and stride
            // decorations and pack members tightly by their natural size. Both must read this flag
            // the same way, or a chain to a member and a load of the whole struct would disagree
            // about where the member lies.
            p.ExplicitLayout = false;
            return p;
        }
        if (const IoBinding* io = m_interface.Io(id))
        {
            p.Kind     = variable.Storage == spv::StorageClassInput ? Pointer::Space::Input : Pointer::Space::Output;
            p.Register = io->Register;
            return p;
        }
        throw TranslationError("variable \"" + m_module.NameOf(id) + "\" in storage class " +
                               std::to_string(uint32_t(variable.Storage)) + " is not supported");
    }

    // Emits index * stride into a fresh temp and makes it the pointer's dynamic offset, adding any
    // offset the pointer already had. The unit is bytes for buffers, whole registers when
    // vec4Units is set, and leaf slots for locals. The old register is read but never overwritten,
    // because copies of the earlier pointer may still refer to it.
    void InstructionEmitter::AddDynamic(Pointer& p, const Leaf& index, uint32_t stride, bool vec4Units)
    {
        uint32_t scale = stride;
        if (vec4Units)
        {
            // A relative constant-buffer index moves in steps of whole registers, so a stride of 8
            // or 4 bytes cannot be expressed here. AccessChain sends such matrix and vector
            // indices to the select path instead; an array with such a stride ends in this error.
            if (stride % kVec4Bytes != 0)
                throw TranslationError("dynamic indexing of constant-buffer data whose stride (" +
                                       std::to_string(stride) + " bytes) is not a whole number of registers");
            scale = stride / kVec4Bytes;
            // Called for its check alone: it throws when the variable has no binding, so the
            // pointer dereferenced on the next line cannot be null.
            BindingOf(p.Variable);
            m_interface.Resource(p.Variable)->DynamicallyIndexed = true;
        }
        const Leaf t = TempLeaf(NewTemp(), 1);
        // The cheapest instruction for the scale is chosen: 1 is a plain copy, a power of two is a
        // shift (64 bytes in vec4 units is scale 4, a shift by 2), and others, such as 12, need a
        // multiply. IMul has two destinations, the high half first, and the high half is
        // discarded.
        if (scale == 1)
            m_program.Emit(Sm5Op::Mov, { Dst(t), Component(index, 0) });
        else if (std::has_single_bit(scale))
            m_program.Emit(Sm5Op::IShl, { Dst(t), Component(index, 0),
                                          Sm5Operand::Immediate(uint32_t(std::countr_zero(scale))) });
        else
            m_program.Emit(Sm5Op::IMul, { Sm5Operand::NullDest(), Dst(t), Component(index, 0),
                                          Sm5Operand::Immediate(scale) });
        if (p.HasDynamic)
            m_program.Emit(Sm5Op::IAdd, { Dst(t), Src(t), Sm5Operand::Scalar(Sm5OperandType::Temp, p.DynamicRegister, 0) });
        p.HasDynamic      = true;
        p.DynamicRegister = t.Register;
    }

    // Walks the indices from the outermost type inwards, narrowing Pointee at each step. Constant
    // indices add to the static Offset and cost no instruction; dynamic ones go through AddDynamic
    // or are kept for the load to resolve. The finished pointer is stored under the result id, so
    // a later chain can continue from it.
    void InstructionEmitter::AccessChain(const SpvInstruction& in)
    {
        const auto& o = in.Operands;
        Pointer     p = PointerOf(o[0]);
        const bool  cb = p.Kind == Pointer::Space::ConstantBuffer;
        const bool  io = p.Kind == Pointer::Space::Input || p.Kind == Pointer::Space::Output;

        for (size_t i = 1; i < o.size(); ++i)
        {
            if (p.Kind == Pointer::Space::Local)
            {
                LocalAccessChain(p, o[i]);
                continue;
            }
            const uint32_t indexId  = o[i];
            const bool     constant = m_module.IsScalarConstant(indexId);
            const SpvType& t        = m_module.TypeOf(p.Pointee);
            // Inputs and outputs are addressed by register and component, with no byte offset to
            // accumulate, so the one step accepted is from a vector to a component.
            if (io && t.Kind != SpvTypeKind::Vector)
                throw TranslationError("indexing into shader input or output \"" + m_module.NameOf(p.Variable) +
                                       "\" beyond its components is not supported");
            switch (t.Kind)
            {
            case SpvTypeKind::Struct:
            {
                const uint32_t member = m_module.ScalarConstant(indexId);
                if (member >= t.Members.size())
                    throw TranslationError("a member index past the structure's end");
                const SpvDecorations& md = m_module.MemberDecorationsOf(p.Pointee, member);
                // With an explicit layout the member's own Offset decoration counts. Otherwise the
                // natural sizes of the members before it are summed, so the third member after a
                // float3 and a float starts at 12 + 4 = 16.
                if (p.ExplicitLayout)
                    p.Offset += md.Offset.value_or(0);
                else
                    for (uint32_t m = 0; m < member; ++m)
                        p.Offset += TypeByteSize(m_module, t.Members[m], false);
                // Matrix layout is decorated on the struct member, not on the matrix type. It is
                // remembered here because arrays may lie between this member and the matrix, and
                // the matrix step needs it later.
                p.MatrixStride = md.MatrixStride.value_or(0);
                p.RowMajor     = md.RowMajor;
                p.Pointee      = t.Members[member];
                break;
            }
            case SpvTypeKind::RuntimeArray:
            case SpvTypeKind::Array:
            {
                const auto     decorated = m_module.DecorationsOf(p.Pointee).ArrayStride;
                const uint32_t stride    = p.ExplicitLayout && decorated ? *decorated
                                                                         : TypeByteSize(m_module, t.Element, false);
                // Structured buffers take the element number and the byte offset inside the
                // element as separate operands. The index of the outer runtime array is therefore
                // kept as it is, not multiplied by the stride and added to the offset.
                if (t.Kind == SpvTypeKind::RuntimeArray && p.Kind == Pointer::Space::Structured)
                {
                    p.Index    = Scalar(indexId);
                    p.HasIndex = true;
                }
                else if (constant)
                    p.Offset += m_module.ScalarConstant(indexId) * stride;
                else
                    AddDynamic(p, Scalar(indexId), stride, cb);
                p.Pointee = t.Element;
                break;
            }
            // Selects a column. In a column-major matrix columns are MatrixStride apart and their
            // components 4 bytes apart; row-major swaps the two. With stride 16, column 1 covers
            // bytes 16, 20, 24, 28 when column-major and 4, 20, 36, 52 when row-major.
            case SpvTypeKind::Matrix:
            {
                const uint32_t rows         = m_module.TypeOf(t.Element).Count;
                const uint32_t matrixStride = p.ExplicitLayout && p.MatrixStride ? p.MatrixStride : rows * 4;
                const bool     rowMajor     = p.ExplicitLayout && p.RowMajor;
                const uint32_t columnStride = rowMajor ? 4 : matrixStride;
                if (constant)
                    p.Offset += m_module.ScalarConstant(indexId) * columnStride;
                else if (cb && columnStride % kVec4Bytes != 0)
                {
                    // The pointer has room for one deferred selection, so a second would overwrite
                    // the first and lose its index.
                    if (p.HasSelect)
                        throw TranslationError("two dynamic indices into constant-buffer data that is not register aligned");
                    // No instruction is emitted for this index yet. Load reads each of the
                    // SelectCount columns, SelectStride bytes apart, and picks one by comparing
                    // the index.
                    p.HasSelect    = true;
                    p.SelectIndex  = Scalar(indexId);
                    p.SelectStride = columnStride;
                    p.SelectCount  = t.Count;
                }
                else
                    AddDynamic(p, Scalar(indexId), columnStride, cb);
                // Passed on to the vector step and to LeafOffsets, which would otherwise read a
                // row-major column as four neighbouring floats.
                p.ComponentStride = rowMajor ? matrixStride : 4;
                p.Pointee         = t.Element;
                break;
            }
            case SpvTypeKind::Vector:
                if (io)
                {
                    p.Component += m_module.ScalarConstant(indexId);
                }
                else if (constant)
                    p.Offset += m_module.ScalarConstant(indexId) * p.ComponentStride;
                else if (cb && p.ComponentStride % kVec4Bytes != 0)
                {
                    // A dynamic component of a tightly packed vector falls inside a register,
                    // which relative indexing cannot reach, so it is deferred like a matrix
                    // column. In a row-major matrix with stride 16 the components lie one register
                    // apart, and AddDynamic handles them with scale 1.
                    if (p.HasSelect)
                        throw TranslationError("two dynamic indices into constant-buffer data that is not register aligned");
                    p.HasSelect    = true;
                    p.SelectIndex  = Scalar(indexId);
                    p.SelectStride = p.ComponentStride;
                    p.SelectCount  = t.Count;
                }
                else
                    AddDynamic(p, Scalar(indexId), p.ComponentStride, cb);
                p.Pointee = t.Element;
                break;
            default:
                throw TranslationError("an access chain into a scalar");
            }
        }
        m_pointers[in.Result] = p;
    }

    // Appends one offset list per scalar or vector leaf, depth first in declaration order. Load
    // and Store pair list l with leaf l of the value, so this order must match the leaf order of
    // values. Types without a fixed size, such as runtime arrays, reach the default case and
    // throw.
    void InstructionEmitter::LeafOffsets(uint32_t typeId, bool explicitLayout, uint32_t base, uint32_t componentStride,
                                         uint32_t matrixStride, bool rowMajor,
                                         std::vector<std::vector<uint32_t>>& out) const
    {
        constexpr size_t kMaxLeaves = 4096;
        // Checked on every recursive call, so a huge array stops soon after the limit instead of
        // first building its whole offset list.
        if (out.size() > kMaxLeaves)
            throw TranslationError("a load or store too large for the register file");
        const SpvType& t = m_module.TypeOf(typeId);
        switch (t.Kind)
        {
        case SpvTypeKind::Bool:
        case SpvTypeKind::Int:
        case SpvTypeKind::Float:
            out.push_back({ base });
            break;
        case SpvTypeKind::Vector:
        {
            std::vector<uint32_t> offsets;
            for (uint32_t i = 0; i < t.Count; ++i)
                offsets.push_back(base + i * componentStride);
            out.push_back(offsets);
            break;
        }
        case SpvTypeKind::Matrix:
        {
            const uint32_t rows   = m_module.TypeOf(t.Element).Count;
            const uint32_t stride = explicitLayout && matrixStride ? matrixStride : rows * 4;
            const bool     rm     = explicitLayout && rowMajor;
            // Each column is passed down as a vector with its own component step. For two columns
            // of three rows at base 32 with stride 16, column-major gives {32, 36, 40} and {48,
            // 52, 56}, while row-major gives {32, 48, 64} and {36, 52, 68}.
            for (uint32_t c = 0; c < t.Count; ++c)
                LeafOffsets(t.Element, explicitLayout, base + c * (rm ? 4 : stride), rm ? stride : 4, 0, false, out);
            break;
        }
        case SpvTypeKind::Array:
        {
            const auto     decorated = m_module.DecorationsOf(typeId).ArrayStride;
            const uint32_t stride    = explicitLayout && decorated ? *decorated : TypeByteSize(m_module, t.Element, false);
            // The matrix stride and majorness are forwarded because the elements may be matrices
            // whose layout was decorated on the enclosing member. The component step restarts at
            // 4, since an array element is not part of a matrix column.
            for (uint32_t i = 0; i < t.Count; ++i)
                LeafOffsets(t.Element, explicitLayout, base + i * stride, 4, matrixStride, rowMajor, out);
            break;
        }
        case SpvTypeKind::Struct:
        {
            // Running tight offset for memory without an explicit layout. It must add up sizes
            // exactly as the struct case of AccessChain does.
            uint32_t natural = base;
            for (uint32_t m = 0; m < t.Members.size(); ++m)
            {
                const SpvDecorations& md = m_module.MemberDecorationsOf(typeId, m);
                const uint32_t offset = explicitLayout ? base + md.Offset.value_or(0) : natural;
                LeafOffsets(t.Members[m], explicitLayout, offset, 4, md.MatrixStride.value_or(0), md.RowMajor, out);
                natural += TypeByteSize(m_module, t.Members[m], false);
            }
            break;
        }
        default:
            throw TranslationError("a load or store of a type that has no memory layout");
        }
    }

    // Adds the given byte offset to the pointer's dynamic part, or returns an immediate when there
    // is none. The pointer's own Offset is not added here: callers pass it in, either directly or
    // through offsets LeafOffsets built from it, and adding it again would count it twice.
    Leaf InstructionEmitter::Address(const Pointer& p, uint32_t offset)
    {
        if (!p.HasDynamic)
            return Immediate(offset);
        const Leaf t = TempLeaf(NewTemp(), 1);
        m_program.Emit(Sm5Op::IAdd, { Dst(t), Sm5Operand::Scalar(Sm5OperandType::Temp, p.DynamicRegister, 0),
                                      Sm5Operand::Immediate(offset) });
        return t;
    }

    Sm5Operand InstructionEmitter::ResourceOperand(const Pointer& p) const
    {
        const Sm5OperandType type = p.Kind == Pointer::Space::GroupShared ? Sm5OperandType::ThreadGroupSharedMemory
                                    : p.Uav                                ? Sm5OperandType::Uav
                                                                           : Sm5OperandType::Resource;
        return Sm5Operand::Source(type, p.Register, { 0, 1, 2, 3 });
    }

    // Number of vec4 slots a type takes in an indexable temp, where each scalar or vector leaf has
    // a slot of its own, even a single float.
    size_t InstructionEmitter::LeafCount(uint32_t typeId) const
    {
        std::vector<uint32_t> counts;
        LeafShapes(typeId, counts);
        return counts.size();
    }

    // The counterpart of the AccessChain steps for variables in indexable temps. Layout
    // decorations play no part, as this memory is private to the shader.
    void InstructionEmitter::LocalAccessChain(Pointer& p, uint32_t indexId)
    {
        // Offsets of locals count leaves (vec4 elements of the indexable temp), not bytes.
        const SpvType& t        = m_module.TypeOf(p.Pointee);
        const bool     constant = m_module.IsScalarConstant(indexId);
        switch (t.Kind)
        {
        case SpvTypeKind::Struct:
        {
            const uint32_t member = m_module.ScalarConstant(indexId);
            if (member >= t.Members.size())
                throw TranslationError("a member index past the structure's end");
            // Skips the slots of the earlier members. After a member of four leaves and a single
            // float, the next one starts at slot 4 + 1 = 5.
            for (uint32_t m = 0; m < member; ++m)
                p.Offset += uint32_t(LeafCount(t.Members[m]));
            p.Pointee = t.Members[member];
            break;
        }
        case SpvTypeKind::Array:
        case SpvTypeKind::Matrix:
        {
            const uint32_t stride = uint32_t(LeafCount(t.Element));
            if (constant)
                p.Offset += m_module.ScalarConstant(indexId) * stride;
            else
                AddDynamic(p, Scalar(indexId), stride, false);
            p.Pointee = t.Element;
            break;
        }
        case SpvTypeKind::Vector:
            if (constant)
                p.Component += m_module.ScalarConstant(indexId);
            else
            {
                // A register number can be relative but a swizzle or write mask is fixed in the
                // instruction. The index is kept so that LoadLocal and StoreLocal can compare it
                // with each component number.
                p.HasDynamicComponent = true;
                p.DynamicComponent    = Scalar(indexId);
            }
            p.Pointee = t.Element;
            break;
        default:
            throw TranslationError("an access chain into a scalar");
        }
    }

    // Builds x[reg][slot], where the slot is the static offset plus the leaf number, plus the
    // dynamic register when there is one. The element is pushed after the register index, and that
    // order is what separates the two. The mask matters for destinations alone.
    Sm5Operand InstructionEmitter::LocalOperand(const Pointer& p, uint32_t leaf, bool dest, uint8_t mask) const
    {
        Sm5Operand operand = dest ? Sm5Operand::Dest(Sm5OperandType::IndexableTemp, p.Register, mask)
                                  : Sm5Operand::Source(Sm5OperandType::IndexableTemp, p.Register, { 0, 1, 2, 3 });
        Sm5Index element{ p.Offset + leaf };
        if (p.HasDynamic)
        {
            element.HasRelative = true;
            element.RelativeReg = p.DynamicRegister;
        }
        operand.Indices.push_back(element);
        return operand;
    }

    Value InstructionEmitter::LoadLocal(const Pointer& p, uint32_t resultId)
    {
        std::vector<uint32_t> counts;
        LeafShapes(p.Pointee, counts);
        Value value;
        for (uint32_t l = 0; l < counts.size(); ++l)
        {
            const Leaf dst = NewLeaf(resultId, l, counts[l]);
            if (!p.HasDynamicComponent)
            {
                Sm5Operand source = LocalOperand(p, l, false, 0);
                // Starts the swizzle at the chosen component and clamps it to w, so component 2
                // gives z, w, w, w. The clamped lanes lie beyond the leaf's own components;
                // without the clamp the swizzle would hold values past 3.
                for (uint32_t i = 0; i < 4; ++i)
                    source.Swizzle[i] = uint8_t(std::min(p.Component + i, 3u));
                m_program.Emit(Sm5Op::Mov, { Dst(dst), source });
            }
            else
            {
                // Whole vector first, then pick the component by comparing the index.
                const Leaf vector = TempLeaf(NewTemp(), 4);
                const Leaf test   = TempLeaf(NewTemp(), 1);
                m_program.Emit(Sm5Op::Mov, { Dst(vector), LocalOperand(p, l, false, 0) });
                // Component 0 is the starting value and each matching comparison replaces it. An
                // index outside 0 to 3 therefore yields component 0.
                m_program.Emit(Sm5Op::Mov, { Dst(dst), Component(vector, 0) });
                for (uint32_t c = 1; c < 4; ++c)
                {
                    m_program.Emit(Sm5Op::IEq, { Dst(test), Component(p.DynamicComponent, 0), Sm5Operand::Immediate(c) });
                    m_program.Emit(Sm5Op::MovC, { Dst(dst), Src(test), Component(vector, c), Src(dst) });
                }
            }
            value.push_back(dst);
        }
        return value;
    }

    void InstructionEmitter::StoreLocal(const Pointer& p, const Value& value)
    {
        for (uint32_t l = 0; l < value.size(); ++l)
        {
            const Leaf& leaf = value[l];
            if (!p.HasDynamicComponent)
            {
                // The mask covers leaf.Count lanes from the chosen component: one scalar at
                // component 2 gives 0b0001 << 2 = 0b0100. Source swizzles apply per destination
                // lane, so the source is shifted by the same amount to bring its first component
                // to that lane.
                const uint8_t mask = uint8_t(((1u << leaf.Count) - 1) << p.Component);
                m_program.Emit(Sm5Op::Mov, { LocalOperand(p, l, true, mask), Src(leaf, p.Component) });
                continue;
            }
            const Leaf vector = TempLeaf(NewTemp(), 4);
            const Leaf test   = TempLeaf(NewTemp(), 1);
            // The write mask cannot depend on a run-time index, so the slot is read, one lane is
            // replaced and the whole vector is written back. The read has to come first, as the
            // final move writes all four lanes. An index outside 0 to 3 puts the old contents
            // back.
            m_program.Emit(Sm5Op::Mov, { Dst(vector), LocalOperand(p, l, false, 0) });
            for (uint32_t c = 0; c < 4; ++c)
            {
                m_program.Emit(Sm5Op::IEq, { Dst(test), Component(p.DynamicComponent, 0), Sm5Operand::Immediate(c) });
                m_program.Emit(Sm5Op::MovC, { DstComponent(vector, c), Component(test, 0), Component(leaf, 0),
                                              Component(vector, c) });
            }
            m_program.Emit(Sm5Op::Mov, { LocalOperand(p, l, true, 0xF), Src(vector) });
        }
    }

    void InstructionEmitter::DeclareLocals(Sm5Program& program) const
    {
        constexpr uint32_t kComponents = 4;
        std::vector<std::pair<uint32_t, uint32_t>> locals;
        for (const auto& [id, local] : m_locals)
            locals.push_back(local);
        // The map has no defined order; sorting by register keeps the declarations the same from
        // run to run.
        std::sort(locals.begin(), locals.end());
        // A variable without leaves still gets one slot, so that no array of length zero is
        // declared.
        for (const auto& [reg, leaves] : locals)
            program.Declare(Sm5Op::DclIndexableTemp, {}, 0, { reg, std::max(leaves, 1u), kComponents });
    }

    // Reads the pointed-to type leaf by leaf into registers belonging to resultId and returns
    // those leaves. Inputs are the exception: they emit nothing, and the returned leaf reads the
    // input register directly. A deferred constant-buffer selection is resolved by calling Load
    // again for every candidate.
    Value InstructionEmitter::Load(const Pointer& p, uint32_t resultId)
    {
        if (p.Kind == Pointer::Space::Local)
            return LoadLocal(p, resultId);
        if (p.Kind == Pointer::Space::Input)
        {
            const IoBinding& io    = *m_interface.Io(p.Variable);
            Leaf             leaf;
            leaf.Type      = io.Type;
            leaf.Register  = io.Register;
            leaf.Indexless = io.Indexless;
            const auto prepared = m_inputOverrides.find(p.Variable);
            if (prepared != m_inputOverrides.end())
            {
                // The prepared register replaces the raw input, while the component selection
                // below still applies to it.
                leaf.Type     = prepared->second.Type;
                leaf.Register = prepared->second.Register;
            }
            leaf.Count     = ComponentCount(m_module, p.Pointee);
            for (uint32_t i = 0; i < 4; ++i)
                leaf.Swizzle[i] = uint8_t(std::min(p.Component + i, 3u));
            return { leaf };
        }
        if (p.Kind == Pointer::Space::Output)
            throw TranslationError("reading back shader output \"" + m_module.NameOf(p.Variable) + "\" is not supported");

        if (p.HasSelect)
        {
            Pointer candidate   = p;
            // Cleared so that the nested loads take the ordinary path; left set, they would
            // recurse without end.
            candidate.HasSelect = false;
            // Candidate 0 is loaded into the result's own registers and later ones overwrite it
            // when the index equals k. An index that matches no k from 1 up therefore reads
            // candidate 0.
            Value value         = Load(candidate, resultId);
            const Leaf test     = TempLeaf(NewTemp(), 1);
            for (uint32_t k = 1; k < p.SelectCount; ++k)
            {
                // Computed from the original offset, not from the previous candidate: with Offset
                // 64, stride 4 and four columns the loads start at 64, 68, 72 and 76. Any dynamic
                // offset in the pointer stays in effect for each of them.
                candidate.Offset  = p.Offset + k * p.SelectStride;
                // Result id 0 belongs to no SPIR-V value, which keeps these temporary copies apart
                // from the registers of the real result. Sharing them would overwrite the value
                // being selected.
                const Value other = Load(candidate, 0);
                m_program.Emit(Sm5Op::IEq, { Dst(test), Component(p.SelectIndex, 0), Sm5Operand::Immediate(k) });
                for (size_t l = 0; l < value.size(); ++l)
                    m_program.Emit(Sm5Op::MovC, { Dst(value[l]), Component(test, 0), Src(other[l]), Src(value[l]) });
            }
            return value;
        }

        std::vector<std::vector<uint32_t>> offsets;
        LeafOffsets(p.Pointee, p.ExplicitLayout, p.Offset, p.ComponentStride, p.MatrixStride, p.RowMajor, offsets);
        Value value;
        for (size_t l = 0; l < offsets.size(); ++l)
        {
            const std::vector<uint32_t>& leafOffsets = offsets[l];
            const Leaf dst = NewLeaf(resultId, l, uint32_t(leafOffsets.size()));
            value.push_back(dst);

            if (p.Kind == Pointer::Space::ConstantBuffer)
            {
                auto cbOperand = [&](uint32_t offset, std::array<uint8_t, 4> swizzle) {
                    Sm5Operand operand = Sm5Operand::Source(Sm5OperandType::ConstantBuffer, p.Register, swizzle);
                    Sm5Index   element{ offset / kVec4Bytes };
                    // The dynamic part counts whole registers, so it moves the register number
                    // without changing which component is read. That is why the swizzle can be
                    // worked out from the static offset alone.
                    if (p.HasDynamic)
                    {
                        element.HasRelative = true;
                        element.RelativeReg = p.DynamicRegister;
                    }
                    operand.Indices.push_back(element);
                    return operand;
                };
                // One move reads one register, so being contiguous is not enough: a float2 at byte
                // 12 covers 12 and 16 and spans registers 0 and 1. Comparing the two ends suffices
                // because contiguous offsets only rise.
                const bool oneRegister = leafOffsets.front() / kVec4Bytes == leafOffsets.back() / kVec4Bytes;
                if (Contiguous(leafOffsets) && oneRegister)
                {
                    std::array<uint8_t, 4> swizzle{};
                    // A float3 at byte 20 gives components 1, 2, 3 and repeats the last one for
                    // the fourth lane. The index is clamped to the last offset so that shorter
                    // leaves do not read past the list.
                    for (uint32_t i = 0; i < 4; ++i)
                        swizzle[i] = uint8_t((leafOffsets[std::min<size_t>(i, leafOffsets.size() - 1)] % kVec4Bytes) / 4);
                    m_program.Emit(Sm5Op::Mov, { Dst(dst), cbOperand(leafOffsets[0], swizzle) });
                }
                else
                {
                    // Each component is moved by itself from its own register. This serves
                    // row-major columns, whose components lie in different registers, and vectors
                    // that cross a register boundary.
                    for (uint32_t i = 0; i < leafOffsets.size(); ++i)
                    {
                        const uint8_t c = uint8_t((leafOffsets[i] % kVec4Bytes) / 4);
                        Sm5Operand    source = cbOperand(leafOffsets[i], { c, c, c, c });
                        source.Select = Sm5Operand::Selection::Select1;
                        m_program.Emit(Sm5Op::Mov, { DstComponent(dst, i), source });
                    }
                }
                continue;
            }

            // Buffers and group-shared memory: one load per contiguous run.
            auto loadRun = [&](const Sm5Operand& dest, uint32_t offset) {
                if (p.Kind == Pointer::Space::Structured)
                {
                    // The offset came from LeafOffsets, which started at p.Offset, so only the
                    // dynamic part is still to be added.
                    const Leaf address = Address(p, offset);
                    m_program.Emit(Sm5Op::LdStructured,
                                   { dest, Component(p.Index, 0), Component(address, 0), ResourceOperand(p) });
                }
                else
                {
                    const Leaf address = Address(p, offset);
                    m_program.Emit(Sm5Op::LdRaw, { dest, Component(address, 0), ResourceOperand(p) });
                }
            };
            if (Contiguous(leafOffsets))
                loadRun(Dst(dst), leafOffsets[0]);
            else
                for (uint32_t i = 0; i < leafOffsets.size(); ++i)
                    loadRun(DstComponent(dst, i), leafOffsets[i]);
        }
        return value;
    }

    // Writes each leaf of the value to the place LeafOffsets gives it. Read-only memory is refused
    // before anything is emitted. A deferred selection needs no handling here, since AccessChain
    // sets one only for constant buffers and those are refused.
    void InstructionEmitter::Store(const Pointer& p, const Value& value)
    {
        if (p.Kind == Pointer::Space::Local)
            return StoreLocal(p, value);
        if (p.Kind == Pointer::Space::Output)
        {
            const IoBinding& io   = *m_interface.Io(p.Variable);
            const Leaf&      leaf = value.at(0);
            if (io.Indexless)
            {
                // Such an output has no register number and a single component, so it gets neither
                // an index nor a write mask.
                Sm5Operand dest    = Sm5Operand::Bare(io.Type, {});
                dest.NumComponents = 1;
                m_program.Emit(Sm5Op::Mov, { dest, Component(leaf, 0) });
                return;
            }
            // Same alignment as in StoreLocal: two components stored from component 1 give mask
            // 0b0110, and the source is shifted by one lane to match.
            const uint8_t mask = uint8_t(((1u << leaf.Count) - 1) << p.Component);
            m_program.Emit(Sm5Op::Mov, { Sm5Operand::Dest(io.Type, io.Register, mask), Src(leaf, p.Component) });
            return;
        }
        if (p.Kind == Pointer::Space::Input || p.Kind == Pointer::Space::ConstantBuffer ||
            ((p.Kind == Pointer::Space::Structured || p.Kind == Pointer::Space::Raw) && !p.Uav))
            throw TranslationError("a store to read-only \"" + m_module.NameOf(p.Variable) + "\"");

        std::vector<std::vector<uint32_t>> offsets;
        LeafOffsets(p.Pointee, p.ExplicitLayout, p.Offset, p.ComponentStride, p.MatrixStride, p.RowMajor, offsets);
        // The loop below indexes the value by leaf number without a check, so the counts have to
        // agree before it starts.
        if (offsets.size() != value.size())
            throw TranslationError("a store whose value does not match the memory's type");
        const Sm5OperandType destType =
            p.Kind == Pointer::Space::GroupShared ? Sm5OperandType::ThreadGroupSharedMemory : Sm5OperandType::Uav;

        for (size_t l = 0; l < offsets.size(); ++l)
        {
            const std::vector<uint32_t>& leafOffsets = offsets[l];
            auto storeRun = [&](uint32_t count, uint32_t offset, const Sm5Operand& source) {
                // The mask tells how many consecutive dwords are written from the address: a count
                // of 3 gives 0b111 and 12 bytes. A scattered leaf is written with count 1, one
                // component per instruction.
                const Sm5Operand dest    = Sm5Operand::Dest(destType, p.Register, uint8_t((1u << count) - 1));
                const Leaf       address = Address(p, offset);
                if (p.Kind == Pointer::Space::Structured)
                    m_program.Emit(Sm5Op::StoreStructured, { dest, Component(p.Index, 0), Component(address, 0), source });
                else
                    m_program.Emit(Sm5Op::StoreRaw, { dest, Component(address, 0), source });
            };
            if (Contiguous(leafOffsets))
                storeRun(uint32_t(leafOffsets.size()), leafOffsets[0], Src(value[l]));
            else
                for (uint32_t i = 0; i < leafOffsets.size(); ++i)
                    storeRun(1, leafOffsets[i], Component(value[l], i));
        }
    }

    // Translates an atomic to the immediate form, which returns the value held before the
    // operation, as SPIR-V requires. Atomic loads become ordinary loads. Operands follow the
    // SPIR-V order of pointer, scope, semantics and value, so the value is o[3] except for
    // compare-exchange.
    void InstructionEmitter::EmitAtomic(const SpvInstruction& in)
    {
        const auto&   o = in.Operands;
        const Pointer p = PointerOf(o[0]);
        // For a typed UAV the Index leaf holds texel coordinates, not a structured element. The
        // pointer's Kind means nothing then, which is why the checks below test texel first.
        const bool    texel = p.HasIndex && m_interface.Resource(p.Variable) &&
                           m_interface.Resource(p.Variable)->Kind == ResourceKind::TypedUav;

        if (in.Op == spv::OpAtomicLoad && !texel)
        {
            Define(in.Result, Load(p, in.Result));
            return;
        }
        if (!texel && p.Kind != Pointer::Space::Structured && p.Kind != Pointer::Space::Raw &&
            p.Kind != Pointer::Space::GroupShared)
            throw TranslationError("an atomic on memory that is not a buffer or group-shared");
        if (!texel && p.Kind != Pointer::Space::GroupShared && !p.Uav)
            throw TranslationError("an atomic on read-only \"" + m_module.NameOf(p.Variable) + "\"");

        // Address: texel coordinates, (element, byte offset) for structured, a byte address otherwise.
        Sm5Operand address;
        if (texel)
            address = Src(p.Index);
        else if (p.Kind == Pointer::Space::Structured)
        {
            // No LeafOffsets call is involved here, so the static offset is passed explicitly.
            const Leaf offset = Address(p, p.Offset);
            // The atomic takes its address as one operand, so element and byte offset have to be
            // packed into the x and y of a single temp.
            const Leaf pair   = TempLeaf(NewTemp(), 2);
            m_program.Emit(Sm5Op::Mov, { DstComponent(pair, 0), Component(p.Index, 0) });
            m_program.Emit(Sm5Op::Mov, { DstComponent(pair, 1), Component(offset, 0) });
            address = Src(pair);
        }
        else
            address = Component(Address(p, p.Offset), 0);

        const Sm5OperandType resourceType =
            p.Kind == Pointer::Space::GroupShared && !texel ? Sm5OperandType::ThreadGroupSharedMemory : Sm5OperandType::Uav;
        const Sm5Operand resource = Sm5Operand::Dest(resourceType, p.Register, 0xF);

        if (in.Op == spv::OpAtomicLoad)
        {
            const Leaf dst = NewLeaf(in.Result, 0, 1);
            m_program.Emit(Sm5Op::LdUavTyped, { Dst(dst), address, ResourceOperand(p) });
            Define(in.Result, { dst });
            return;
        }

        // An atomic store has no result, but the immediate form still needs a destination, so the
        // old value goes to a temp nobody reads.
        const Leaf dst = in.Result ? NewLeaf(in.Result, 0, 1) : TempLeaf(NewTemp(), 1);
        auto       immediate = [&](Sm5Op op, const Sm5Operand& value) {
            m_program.Emit(op, { Dst(dst), resource, address, value });
        };
        switch (in.Op)
        {
        case spv::OpAtomicIAdd:      immediate(Sm5Op::ImmAtomicIAdd, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicISub:
        {
            // The subtraction is done by adding the two's complement negation, which gives the
            // same 32-bit result even when it wraps.
            const Leaf negated = TempLeaf(NewTemp(), 1);
            m_program.Emit(Sm5Op::INeg, { Dst(negated), Component(Scalar(o[3]), 0) });
            immediate(Sm5Op::ImmAtomicIAdd, Src(negated));
            break;
        }
        case spv::OpAtomicIIncrement: immediate(Sm5Op::ImmAtomicIAdd, Sm5Operand::Immediate(1)); break;
        // Adding 0xFFFFFFFF is adding -1 modulo 2^32: 5 becomes 4 and 0 wraps to 0xFFFFFFFF.
        case spv::OpAtomicIDecrement: immediate(Sm5Op::ImmAtomicIAdd, Sm5Operand::Immediate(0xFFFFFFFF)); break;
        case spv::OpAtomicSMin:      immediate(Sm5Op::ImmAtomicIMin, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicSMax:      immediate(Sm5Op::ImmAtomicIMax, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicUMin:      immediate(Sm5Op::ImmAtomicUMin, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicUMax:      immediate(Sm5Op::ImmAtomicUMax, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicAnd:       immediate(Sm5Op::ImmAtomicAnd, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicOr:        immediate(Sm5Op::ImmAtomicOr, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicXor:       immediate(Sm5Op::ImmAtomicXor, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicExchange:  immediate(Sm5Op::ImmAtomicExch, Component(Scalar(o[3]), 0)); break;
        // The exchange writes the value atomically, and its returned old value is ignored.
        case spv::OpAtomicStore:     immediate(Sm5Op::ImmAtomicExch, Component(Scalar(o[3]), 0)); break;
        case spv::OpAtomicCompareExchange:
            // SPIR-V lists the new value (o[4]) before the comparator (o[5]), while the
            // shader-model-5 instruction takes the comparator first. Hence the swap.
            m_program.Emit(Sm5Op::ImmAtomicCmpExch,
                           { Dst(dst), resource, address, Component(Scalar(o[5]), 0), Component(Scalar(o[4]), 0) });
            break;
        default:
            throw TranslationError("SPIR-V atomic " + std::to_string(uint32_t(in.Op)) + " is not supported");
        }
        if (in.Result)
            Define(in.Result, { dst });
    }

    // Folds a control or memory barrier into one sync instruction whose flags say what to wait
    // for. Scope and semantics must be constants, because the flags are part of the instruction
    // itself.
    void InstructionEmitter::EmitBarrier(const SpvInstruction& in)
    {
        const auto&    o         = in.Operands;
        const bool     control   = in.Op == spv::OpControlBarrier;
        // A control barrier has its execution scope in front, which moves the memory scope and the
        // semantics one operand along.
        const uint32_t scope     = m_module.ScalarConstant(o[control ? 1 : 0]);
        const uint32_t semantics = m_module.ScalarConstant(o[control ? 2 : 1]);
        uint32_t       flags     = control ? kSm5SyncThreadsInGroup : 0;
        if (semantics & kSemanticsWorkgroup)
            flags |= kSm5SyncGroupSharedMem;
        // Buffers and images are both UAVs here, so either bit asks for UAV ordering, and Device
        // scope asks for the global form. Semantics 0x108 contain the workgroup bit but neither of
        // these, so they order group-shared memory alone.
        if (semantics & (kSemanticsUniform | kSemanticsImage))
            flags |= scope == kScopeDevice ? kSm5SyncUavMemoryGlobal : kSm5SyncUavMemoryGroup;
        // A memory barrier that names none of these storage classes has nothing to order, so no
        // sync is emitted. A control barrier always has at least the thread flag.
        if (flags != 0)
            m_program.Emit(Sm5Op::Sync, {}, flags);
    }
} // namespace vessra::spirv2dxbc
