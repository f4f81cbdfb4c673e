// Composite and matrix instructions of the emitter: values are lists of leaves, so most of
// these only regroup leaves; movs happen where components of several leaves meet.

#include "instruction_emitter.h"

#include "translation_error.h"

namespace vessra::spirv2dxbc
{
    namespace
    {
        // The SPIR-V shuffle literal for a component that has no source and may take any value.
        constexpr uint32_t kUndefinedComponent = 0xFFFFFFFF;

        // Leaf range (and vector component, or -1) that an index path selects inside a type.
        struct LeafRange
        {
            // Position in the flattened list of leaves, counted from the start of the outermost
            // type.
            size_t First = 0;
            size_t Count = 0;
            // Stays -1 when the path ends at whole leaves; otherwise Count is 1 and this picks a
            // component of that leaf.
            int    Component = -1;
        };
    } // namespace

    // Defines the result of one composite instruction. Regrouping copies leaf descriptions and
    // emits no code; new registers come from NewLeaf where a value has to be assembled or changed.
    // Source values are never written, because other instructions may still read them.
    void InstructionEmitter::EmitComposite(const SpvInstruction& in)
    {
        const auto& o = in.Operands;
        const SpvType& type = m_module.TypeOf(in.Type);

        // Number of leaves a type flattens to. A vector is one leaf and a matrix one leaf per
        // column.
        auto leafCount = [&](uint32_t typeId) {
            std::vector<uint32_t> counts;
            LeafShapes(typeId, counts);
            return counts.size();
        };
        // Walks a literal index path down the type. For a struct { float3; float4x4 } the path 1,
        // 2, 3 skips one leaf for the float3 and two columns, giving First = 3, Count = 1,
        // Component = 3.
        auto rangeOf = [&](uint32_t typeId, const uint32_t* indices, size_t count) {
            LeafRange range;
            range.Count = leafCount(typeId);
            for (size_t i = 0; i < count; ++i)
            {
                const SpvType& t = m_module.TypeOf(typeId);
                const uint32_t index = indices[i];
                if (t.Kind == SpvTypeKind::Vector)
                {
                    // Indices are literals from the module, so each is checked before it is used
                    // to address the leaf list.
                    if (index >= t.Count)
                        throw TranslationError("a component index past the vector's end");
                    // A vector is a single leaf, so the walk ends here and First already points at
                    // it.
                    range.Component = int(index);
                    break;
                }
                if (t.Kind == SpvTypeKind::Struct)
                {
                    if (index >= t.Members.size())
                        throw TranslationError("a member index past the structure's end");
                    // Members may flatten to different numbers of leaves, so the ones before the
                    // index are summed; array elements and matrix columns are equal in size and
                    // can be multiplied.
                    for (uint32_t m = 0; m < index; ++m)
                        range.First += leafCount(t.Members[m]);
                    typeId = t.Members[index];
                }
                else if (t.Kind == SpvTypeKind::Array || t.Kind == SpvTypeKind::Matrix)
                {
                    if (index >= t.Count)
                        throw TranslationError("an element index past the array's end");
                    range.First += index * leafCount(t.Element);
                    typeId = t.Element;
                }
                else
                    throw TranslationError("an index into a scalar");
                // Narrows the range to the type just entered. An empty path skips the loop and
                // keeps the whole value.
                range.Count = leafCount(typeId);
            }
            return range;
        };
        // Narrows a leaf to component c. Swizzle and immediate both move to slot 0, so the result
        // works whether the leaf is a register or a literal. The caller must keep c below the
        // leaf's count.
        auto componentOf = [](const Leaf& leaf, uint32_t c) {
            Leaf single          = leaf;
            single.Count         = 1;
            single.Swizzle[0]    = leaf.Swizzle[c];
            single.Immediates[0] = leaf.Immediates[c];
            return single;
        };
        // A vector gathered from single components: aliased when all come from one register.
        auto gather = [&](const std::vector<Leaf>& parts) -> Leaf {
            // Two cases need no instruction: parts that are all literals, and parts that all come
            // from one register.
            bool same = true, allImmediate = true;
            for (const Leaf& p : parts)
            {
                allImmediate &= p.Type == Sm5OperandType::Immediate32;
                // Immediates are covered by the other flag. The flattened group index is kept out
                // of aliasing, so a vector built from it goes through movs.
                same &= p.Type == parts[0].Type && p.Register == parts[0].Register &&
                        p.Indexless == parts[0].Indexless && p.Type != Sm5OperandType::Immediate32 &&
                        p.Type != Sm5OperandType::InputThreadIdInGroupFlattened;
            }
            if (allImmediate || same)
            {
                // Reuses the first part's register and only rebuilds the component list: r3.x and
                // r3.z become r3.xz.
                Leaf result  = parts[0];
                result.Count = uint32_t(parts.size());
                for (size_t i = 0; i < parts.size(); ++i)
                {
                    result.Swizzle[i]    = parts[i].Swizzle[0];
                    result.Immediates[i] = parts[i].Immediates[0];
                }
                return result;
            }
            // Parts from different sources need a register of their own, filled with one mov per
            // component: r1.x, r2.y and a literal take three.
            const Leaf dst = NewLeaf(in.Result, 0, uint32_t(parts.size()));
            for (size_t i = 0; i < parts.size(); ++i)
                m_program.Emit(Sm5Op::Mov, { DstComponent(dst, uint32_t(i)), Component(parts[i], 0) });
            return dst;
        };

        switch (in.Op)
        {
        case spv::OpCompositeConstruct:
        {
            if (type.Kind == SpvTypeKind::Vector)
            {
                // Constituents may themselves be vectors, so they are split first: a float3 and a
                // float give four parts.
                std::vector<Leaf> parts;
                for (uint32_t id : o)
                {
                    const Leaf& leaf = Scalar(id);
                    for (uint32_t c = 0; c < leaf.Count; ++c)
                        parts.push_back(componentOf(leaf, c));
                }
                Define(in.Result, { gather(parts) });
                return;
            }
            // For other types the constituents' leaves are simply joined in order, which matches
            // the order rangeOf counts in. Four columns make a four-leaf matrix without any
            // instruction.
            Value value;
            for (uint32_t id : o)
            {
                const Value& part = ValueOf(id);
                value.insert(value.end(), part.begin(), part.end());
            }
            Define(in.Result, value);
            return;
        }
        case spv::OpCompositeExtract:
        {
            const Value     composite = ValueOf(o[0]);
            const uint32_t  compositeType = ResultType(o[0]);
            // Operand 0 is the composite; the index path follows it.
            const LeafRange range = rangeOf(compositeType, o.data() + 1, o.size() - 1);
            if (range.Component >= 0)
            {
                Define(in.Result, { componentOf(composite[range.First], uint32_t(range.Component)) });
                return;
            }
            // A member, element or column is a run of neighbouring leaves, so extraction is a copy
            // of that run.
            Define(in.Result, Value(composite.begin() + range.First, composite.begin() + range.First + range.Count));
            return;
        }
        case spv::OpCompositeInsert:
        {
            const Value    object    = ValueOf(o[0]);
            Value          composite = ValueOf(o[1]);
            // Operand 0 is the new part, operand 1 the composite and the path starts at operand 2.
            // The path is resolved against the result type, which equals the composite's type.
            const LeafRange range    = rangeOf(in.Type, o.data() + 2, o.size() - 2);
            if (range.Component >= 0)
            {
                // The old vector is copied to a new register before one component is overwritten,
                // so the composite given as input keeps its value. The leaf in the local list is
                // replaced last, since old refers to it.
                const Leaf& old = composite[range.First];
                const Leaf  dst = NewLeaf(in.Result, range.First, old.Count);
                Move(dst, old);
                m_program.Emit(Sm5Op::Mov, { DstComponent(dst, uint32_t(range.Component)), Component(object[0], 0) });
                composite[range.First] = dst;
            }
            else
            {
                // Whole leaves are swapped in the local copy, with no instruction emitted.
                for (size_t i = 0; i < range.Count; ++i)
                    composite[range.First + i] = object[i];
            }
            Define(in.Result, composite);
            return;
        }
        case spv::OpVectorShuffle:
        {
            const Leaf a = Scalar(o[0]), b = Scalar(o[1]);
            std::vector<Leaf> parts;
            for (size_t i = 2; i < o.size(); ++i)
            {
                // Components are numbered through both vectors: with three in the first, 4 means
                // component 1 of the second.
                const uint32_t c = o[i];
                // Tested before the range check, which this literal would fail. Zero serves as the
                // value.
                if (c == kUndefinedComponent)
                    parts.push_back(Immediate(0));
                else if (c >= a.Count + b.Count)
                    throw TranslationError("a shuffle component past both vectors");
                else
                    parts.push_back(c < a.Count ? componentOf(a, c) : componentOf(b, c - a.Count));
            }
            Define(in.Result, { gather(parts) });
            return;
        }
        case spv::OpVectorExtractDynamic:
        case spv::OpVectorInsertDynamic:
        {
            // Components cannot be indexed by a register: select with a compare per component.
            const bool     extract = in.Op == spv::OpVectorExtractDynamic;
            const Leaf     v       = Scalar(o[0]);
            const Leaf     index   = Scalar(extract ? o[1] : o[2]);
            const Leaf     dst     = NewLeaf(in.Result, 0, extract ? 1 : v.Count);
            // One scalar, rewritten by the compare for each component.
            const Leaf     test    = TempLeaf(NewTemp(), 1);
            // Extraction starts from component 0, so the loop begins at 1 and an index past the
            // end yields component 0. Insertion starts from the whole vector and tests from 0, so
            // such an index leaves it unchanged.
            if (extract)
                m_program.Emit(Sm5Op::Mov, { Dst(dst), Component(v, 0) });
            else
                Move(dst, v);
            for (uint32_t c = extract ? 1 : 0; c < v.Count; ++c)
            {
                // The compare gives a mask that movc tests for non-zero. For an extract with index
                // 2, the tests against 1 and 3 keep dst and the test against 2 replaces it.
                m_program.Emit(Sm5Op::IEq, { Dst(test), Component(index, 0), Sm5Operand::Immediate(c) });
                if (extract)
                    m_program.Emit(Sm5Op::MovC, { Dst(dst), Src(test), Component(v, c), Src(dst) });
                else
                    m_program.Emit(Sm5Op::MovC, { DstComponent(dst, c), Component(test, 0), Component(Scalar(o[1]), 0),
                                                  Component(dst, c) });
            }
            Define(in.Result, { dst });
            return;
        }
        default:
            throw TranslationError("SPIR-V instruction " + std::to_string(uint32_t(in.Op)) + " is not supported");
        }
    }

    // Matrix values hold one leaf per column, so the number of leaves is the column count and a
    // leaf's Count is the row count.
    void InstructionEmitter::EmitMatrix(const SpvInstruction& in)
    {
        const auto& o = in.Operands;
        auto dotOf = [](uint32_t n) {
            // Picks the dot product for a vector width; a single component is a plain mul.
            return n == 4 ? Sm5Op::Dp4 : n == 3 ? Sm5Op::Dp3 : n == 2 ? Sm5Op::Dp2 : Sm5Op::Mul;
        };
        // result = sum over columns of column * v[column]
        auto matrixTimesVector = [&](const Value& columns, const Leaf& v, const Leaf& dst) {
            // The first product sets dst, so no clearing is needed; four columns cost one mul and
            // three mads. The register behind dst must differ from those of the columns and v,
            // which are still read after it is first written.
            m_program.Emit(Sm5Op::Mul, { Dst(dst), Src(columns[0]), Component(v, 0) });
            for (uint32_t c = 1; c < columns.size(); ++c)
                m_program.Emit(Sm5Op::Mad, { Dst(dst), Src(columns[c]), Component(v, c), Src(dst) });
        };

        switch (in.Op)
        {
        case spv::OpMatrixTimesVector:
        {
            const Value columns = ValueOf(o[0]);
            const Leaf  dst     = NewLeaf(in.Result, 0, ComponentCount(m_module, in.Type));
            matrixTimesVector(columns, Scalar(o[1]), dst);
            Define(in.Result, { dst });
            return;
        }
        case spv::OpVectorTimesMatrix:
        {
            const Leaf  v       = Scalar(o[0]);
            const Value columns = ValueOf(o[1]);
            const Leaf  dst     = NewLeaf(in.Result, 0, uint32_t(columns.size()));
            // A row vector times a matrix: component c is the dot product of v with column c, so
            // the result has as many components as there are columns.
            for (uint32_t c = 0; c < columns.size(); ++c)
                m_program.Emit(dotOf(v.Count), { DstComponent(dst, c), Src(v), Src(columns[c]) });
            Define(in.Result, { dst });
            return;
        }
        case spv::OpMatrixTimesScalar:
        {
            const Value columns = ValueOf(o[0]);
            const Leaf  s       = Scalar(o[1]);
            Value       result;
            for (size_t c = 0; c < columns.size(); ++c)
            {
                // The column number is also the leaf index of the result, which keeps the columns
                // apart in their own registers.
                const Leaf dst = NewLeaf(in.Result, c, columns[c].Count);
                m_program.Emit(Sm5Op::Mul, { Dst(dst), Src(columns[c]), Component(s, 0) });
                result.push_back(dst);
            }
            Define(in.Result, result);
            return;
        }
        case spv::OpMatrixTimesMatrix:
        {
            const Value a = ValueOf(o[0]);
            const Value b = ValueOf(o[1]);
            Value       result;
            for (size_t c = 0; c < b.size(); ++c)
            {
                // Column c of the product is a times column c of b. With a of 4 rows and 3 columns
                // and b of 3 rows and 2 columns, this makes two leaves of four components, each
                // from a mul and two mads.
                const Leaf dst = NewLeaf(in.Result, c, a[0].Count);
                matrixTimesVector(a, b[c], dst);
                result.push_back(dst);
            }
            Define(in.Result, result);
            return;
        }
        case spv::OpTranspose:
        {
            const Value m = ValueOf(o[0]);
            Value       result;
            // Row r of the source becomes column r of the result. Its components lie in different
            // leaves, so they are gathered by movs: 2 columns of 3 rows give 3 leaves of 2
            // components in 6 movs.
            for (uint32_t r = 0; r < m[0].Count; ++r)
            {
                const Leaf dst = NewLeaf(in.Result, r, uint32_t(m.size()));
                for (uint32_t c = 0; c < m.size(); ++c)
                    m_program.Emit(Sm5Op::Mov, { DstComponent(dst, c), Component(m[c], r) });
                result.push_back(dst);
            }
            Define(in.Result, result);
            return;
        }
        // Reached when an opcode is routed here without a case of its own; refusing it stops the
        // translation instead of leaving the result undefined.
        default:
            throw TranslationError("SPIR-V instruction " + std::to_string(uint32_t(in.Op)) + " is not supported");
        }
    }
} // namespace vessra::spirv2dxbc
