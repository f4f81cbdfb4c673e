/*
 * Turns a SPIR-V binary into an SpvModule: lookup tables keyed by result id, plus the basic blocks
 * of the single entry point. ReadSpirvModule first has the SPIRV-Tools parser deliver the
 * instructions into a flat list, then walks that list once in module order. The order matters,
 * because ReadType looks up types and constants recorded earlier, and labels are compared with the
 * entry function id taken from OpEntryPoint. Input that cannot be translated ends in a
 * TranslationError. The SpvModule accessors then answer lookups by id, either throwing or falling
 * back to a default when an id is absent.
 */
#include "spirv_module.h"

#include "translation_error.h"

#include <spirv-tools/libspirv.h>

namespace vessra::spirv2dxbc
{
    namespace
    {
        // Unpacks a SPIR-V string, which holds four characters per word with the first in the low
        // byte. "main" is the word 0x6E69616D followed by a zero word. Reading stops at the first
        // zero byte or at the end of the words, and a start past the end gives an empty string.
        std::string LiteralString(const std::vector<uint32_t>& words, size_t first)
        {
            std::string text;
            for (size_t i = first; i < words.size(); ++i)
            {
                for (int b = 0; b < 4; ++b)
                {
                    // Shifting the word, rather than reading its bytes from memory, gives the same
                    // text whatever the byte order of the host.
                    const char c = char((words[i] >> (8 * b)) & 0xFF);
                    if (c == 0)
                        return text;
                    text.push_back(c);
                }
            }
            return text;
        }

        // The index at points to the decoration kind, with its values after it: 1 for OpDecorate,
        // whose target id comes first, and 2 for OpMemberDecorate, which also names a member. If a
        // decoration is repeated, the last value wins.
        void ApplyDecoration(SpvDecorations& d, const std::vector<uint32_t>& operands, size_t at)
        {
            const auto kind  = spv::Decoration(operands[at]);
            // Evaluated only in the cases that need a value. Flags such as Flat have no word after
            // the kind, so checking up front would reject them.
            const auto value = [&]() -> uint32_t {
                if (at + 1 >= operands.size())
                    throw TranslationError("a decoration without its value");
                return operands[at + 1];
            };
            switch (kind)
            {
            case spv::DecorationBuiltIn:       d.BuiltIn = spv::BuiltIn(value()); break;
            case spv::DecorationLocation:      d.Location = value(); break;
            case spv::DecorationBinding:       d.Binding = value(); break;
            case spv::DecorationDescriptorSet: d.DescriptorSet = value(); break;
            case spv::DecorationOffset:        d.Offset = value(); break;
            case spv::DecorationArrayStride:   d.ArrayStride = value(); break;
            case spv::DecorationMatrixStride:  d.MatrixStride = value(); break;
            case spv::DecorationRowMajor:      d.RowMajor = true; break;
            case spv::DecorationNonWritable:   d.NonWritable = true; break;
            case spv::DecorationFlat:          d.Flat = true; break;
            case spv::DecorationNoPerspective: d.NoPerspective = true; break;
            case spv::DecorationCentroid:      d.Centroid = true; break;
            case spv::DecorationSample:        d.Sample = true; break;
            case spv::DecorationBlock:         d.Block = true; break;
            case spv::DecorationBufferBlock:   d.BufferBlock = true; break;
            case spv::DecorationUserSemantic:  d.UserSemantic = LiteralString(operands, at + 1); break;
            // Decorations with no case here are dropped without an error, so one that affects the
            // translation needs a case above and a field in SpvDecorations.
            default: break;
            }
        }

        struct ParseState
        {
            SpvModule*                  Module = nullptr;
            std::vector<SpvInstruction> Instructions;
        };

        // Called by spvBinaryParse for each instruction. The parsed instruction and its words are
        // transient, so the operands are copied before returning. Any result other than
        // SPV_SUCCESS would stop the parse.
        spv_result_t OnInstruction(void* userData, const spv_parsed_instruction_t* parsed)
        {
            auto*          state = static_cast<ParseState*>(userData);
            SpvInstruction instruction;
            instruction.Op     = spv::Op(parsed->opcode);
            instruction.Type   = parsed->type_id;
            instruction.Result = parsed->result_id;
            // Word 0 holds the opcode and word count, followed by the optional type and result
            // ids. OpTypeInt has a result but no type, so its operands start at word 2 and are
            // width and signedness; OpConstant has both, so its literal starts at word 3.
            size_t first = 1 + (parsed->type_id ? 1 : 0) + (parsed->result_id ? 1 : 0);
            instruction.Operands.assign(parsed->words + first, parsed->words + parsed->num_words);
            state->Instructions.push_back(std::move(instruction));
            return SPV_SUCCESS;
        }

        // Works in three steps: fill in the fields for the kind, check the types it names and its
        // sizes, then store it. Storing comes last, so a struct or array that names itself is
        // rejected as referring to an undeclared type.
        void ReadType(SpvModule& m, const SpvInstruction& in)
        {
            SpvType  t;
            const auto& o = in.Operands;
            switch (in.Op)
            {
            case spv::OpTypeVoid:   t.Kind = SpvTypeKind::Void; break;
            case spv::OpTypeBool:   t.Kind = SpvTypeKind::Bool; break;
            case spv::OpTypeInt:    t.Kind = SpvTypeKind::Int; t.Width = o[0]; t.Signed = o[1] != 0; break;
            case spv::OpTypeFloat:  t.Kind = SpvTypeKind::Float; t.Width = o[0]; break;
            case spv::OpTypeVector: t.Kind = SpvTypeKind::Vector; t.Element = o[0]; t.Count = o[1]; break;
            case spv::OpTypeMatrix: t.Kind = SpvTypeKind::Matrix; t.Element = o[0]; t.Count = o[1]; break;
            case spv::OpTypeArray:
                t.Kind    = SpvTypeKind::Array;
                t.Element = o[0];
                // The length operand is the id of a constant, unlike the literal count of a
                // vector, so that constant must already have been read. A length that is not a
                // plain scalar constant throws here.
                t.Count   = m.ScalarConstant(o[1]);
                break;
            case spv::OpTypeRuntimeArray: t.Kind = SpvTypeKind::RuntimeArray; t.Element = o[0]; break;
            case spv::OpTypeStruct:       t.Kind = SpvTypeKind::Struct; t.Members = o; break;
            case spv::OpTypePointer:
                t.Kind    = SpvTypeKind::Pointer;
                t.Storage = spv::StorageClass(o[0]);
                // The pointee is left out of the declaration check below because SPIR-V allows a
                // pointer to name a type that is declared later.
                t.Element = o[1];
                break;
            case spv::OpTypeImage:
                t.Kind         = SpvTypeKind::Image;
                t.Element      = o[0];
                t.Dim          = spv::Dim(o[1]);
                // Depth and Sampled stay numbers because SPIR-V gives each three states. Depth 2
                // means no indication either way, and Sampled 0 means known only at run time.
                t.Depth        = o[2];
                t.Arrayed      = o[3] != 0;
                t.Multisampled = o[4] != 0;
                t.Sampled      = o[5];
                break;
            case spv::OpTypeSampler:      t.Kind = SpvTypeKind::Sampler; break;
            case spv::OpTypeSampledImage: t.Kind = SpvTypeKind::SampledImage; t.Element = o[0]; break;
            case spv::OpTypeFunction:     t.Kind = SpvTypeKind::Function; break;
            default:                      t.Kind = SpvTypeKind::Other; break;
            }
            // Types name only types declared before them (pointers aside), which also rules out
            // cycles the recursive walks over types would never leave.
            auto declared = [&](uint32_t id) {
                if (!m.Types.count(id))
                    throw TranslationError("type %" + std::to_string(in.Result) + " refers to undeclared type %" +
                                           std::to_string(id));
            };
            // For a matrix the count is its number of columns, and each column is a vector type
            // that has already passed this same check.
            constexpr uint32_t kMinComponents = 2, kMaxComponents = 4;
            switch (t.Kind)
            {
            case SpvTypeKind::Vector:
            case SpvTypeKind::Matrix:
                declared(t.Element);
                if (t.Count < kMinComponents || t.Count > kMaxComponents)
                    throw TranslationError("a vector or matrix of " + std::to_string(t.Count) + " components");
                break;
            case SpvTypeKind::Array:
                // A zero length is refused before falling through to the element check that arrays
                // share with runtime arrays and sampled images.
                if (t.Count == 0)
                    throw TranslationError("an array of no elements");
                [[fallthrough]];
            case SpvTypeKind::RuntimeArray:
            case SpvTypeKind::SampledImage:
                declared(t.Element);
                break;
            case SpvTypeKind::Struct:
                for (uint32_t member : t.Members)
                    declared(member);
                break;
            default:
                break;
            }
            // Width is filled in only for Int and Float, so other kinds must not reach this test.
            // An 8-bit integer, for example, throws "8-bit integers are not supported".
            if ((t.Kind == SpvTypeKind::Int || t.Kind == SpvTypeKind::Float) && t.Width != 32)
            {
                if (t.Width == 16)
                    throw TranslationError("16-bit types are not supported (the device has no native 16-bit support)");
                throw TranslationError(std::to_string(t.Width) + "-bit " +
                                       (t.Kind == SpvTypeKind::Int ? "integers" : "floats") + " are not supported");
            }
            m.Types[in.Result] = std::move(t);
        }

        // Rejects a module for what it declares, even if no instruction uses the feature.
        // Capabilities come first in a module, so this gives a clear message before any type is
        // read. Capabilities not listed pass; Int8, for instance, is stopped by the width check in
        // ReadType once such a type is declared.
        void CheckCapability(uint32_t capability)
        {
            switch (spv::Capability(capability))
            {
            case spv::CapabilityFloat16:
            case spv::CapabilityInt16:
            case spv::CapabilityStorageBuffer16BitAccess:
            case spv::CapabilityUniformAndStorageBuffer16BitAccess:
            case spv::CapabilityStoragePushConstant16:
            case spv::CapabilityStorageInputOutput16:
                throw TranslationError("16-bit types are not supported (the device has no native 16-bit support)");
            case spv::CapabilityGroupNonUniform:
            case spv::CapabilityGroupNonUniformVote:
            case spv::CapabilityGroupNonUniformArithmetic:
            case spv::CapabilityGroupNonUniformBallot:
            case spv::CapabilityGroupNonUniformShuffle:
            case spv::CapabilityGroupNonUniformShuffleRelative:
            case spv::CapabilityGroupNonUniformClustered:
            case spv::CapabilityGroupNonUniformQuad:
                throw TranslationError("wave operations are not supported by shader model 5");
            case spv::CapabilityFloat64:
            case spv::CapabilityInt64:
            case spv::CapabilityInt64Atomics:
                throw TranslationError("64-bit types are not supported");
            default:
                break;
            }
        }
    } // namespace

    const SpvType& SpvModule::TypeOf(uint32_t typeId) const
    {
        const auto it = Types.find(typeId);
        if (it == Types.end())
            throw TranslationError("unknown type %" + std::to_string(typeId));
        return it->second;
    }

    // An undecorated id gets a shared default object, so callers can read fields without testing
    // for presence. The lookup uses find, which adds no entry to the table.
    const SpvDecorations& SpvModule::DecorationsOf(uint32_t id) const
    {
        static const SpvDecorations kNone;
        const auto it = Decorations.find(id);
        return it == Decorations.end() ? kNone : it->second;
    }

    // The same default serves both misses: a struct with no decorated members, and a member
    // without decorations in a struct that has some.
    const SpvDecorations& SpvModule::MemberDecorationsOf(uint32_t structId, uint32_t member) const
    {
        static const SpvDecorations kNone;
        const auto it = MemberDecorations.find(structId);
        if (it == MemberDecorations.end())
            return kNone;
        const auto mit = it->second.find(member);
        return mit == it->second.end() ? kNone : mit->second;
    }

    // BlockIndex maps a label to a position in Blocks, which stays correct while Blocks grows
    // during reading. Only labels of the entry function are recorded, so a label from another
    // function throws.
    const SpvBlock& SpvModule::Block(uint32_t label) const
    {
        const auto it = BlockIndex.find(label);
        if (it == BlockIndex.end())
            throw TranslationError("a branch to unknown block %" + std::to_string(label));
        return Blocks[it->second];
    }

    // Falls back to the id, as in "%12", when the name is missing or empty, so messages always
    // have something to show.
    std::string SpvModule::NameOf(uint32_t id) const
    {
        const auto it = Names.find(id);
        return it == Names.end() || it->second.empty() ? "%" + std::to_string(id) : it->second;
    }

    // True for single-word OpConstant values and for the boolean constants. OpConstantNull and
    // OpUndef are stored as Undefined with no words, so a null integer does not count as a scalar
    // constant here.
    bool SpvModule::IsScalarConstant(uint32_t id) const
    {
        const auto it = Constants.find(id);
        return it != Constants.end() && !it->second.Composite && !it->second.Undefined && it->second.Words.size() == 1;
    }

    // Returns the raw bits whatever the type: -1 comes back as 0xFFFFFFFF and the float 1.0 as
    // 0x3F800000. Callers must interpret them by the constant's type.
    uint32_t SpvModule::ScalarConstant(uint32_t id) const
    {
        if (!IsScalarConstant(id))
            throw TranslationError("a value that must be a constant (%" + std::to_string(id) + ") is not");
        return Constants.at(id).Words[0];
    }

    SpvModule ReadSpirvModule(const std::vector<uint32_t>& words)
    {
        SpvModule  module;
        ParseState state;
        state.Module = &module;

        spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
        spv_diagnostic diagnostic = nullptr;
        const spv_result_t result = spvBinaryParse(context, &state, words.data(), words.size(), nullptr,
                                                   OnInstruction, &diagnostic);
        // The text is copied before the diagnostic that owns it is destroyed. Both library objects
        // are released before the result is tested, so the throw does not leak them.
        std::string message = diagnostic && diagnostic->error ? diagnostic->error : "";
        spvDiagnosticDestroy(diagnostic);
        spvContextDestroy(context);
        if (result != SPV_SUCCESS)
            throw TranslationError("the SPIR-V module cannot be parsed: " + message);

        bool         entryFound = false;
        // Zero means outside any function, which works because 0 is never a valid SPIR-V id.
        uint32_t     currentFunction = 0;
        SpvBlock*    block = nullptr;
        for (const SpvInstruction& in : state.Instructions)
        {
            const auto& o = in.Operands;
            switch (in.Op)
            {
            case spv::OpCapability:
                CheckCapability(o[0]);
                break;
            case spv::OpExtInstImport:
                if (LiteralString(o, 0) == "GLSL.std.450")
                    module.GlslStd450 = in.Result;
                break;
            case spv::OpEntryPoint:
                if (entryFound)
                    throw TranslationError("the module holds more than one entry point");
                entryFound           = true;
                module.Model         = spv::ExecutionModel(o[0]);
                module.EntryFunction = o[1];
                module.EntryName     = LiteralString(o, 2);
                // The name takes size / 4 + 1 words including its terminator, which is (size + 4)
                // / 4. "main" takes 8 / 4 = 2 words, so the interface ids start at operand 4; a
                // two-letter name takes one, so they start at 3.
                for (size_t i = 2 + (module.EntryName.size() + 4) / 4; i < o.size(); ++i)
                    module.Interface.push_back(o[i]);
                break;
            case spv::OpExecutionMode:
                if (spv::ExecutionMode(o[1]) == spv::ExecutionModeLocalSize)
                    module.LocalSize = { o[2], o[3], o[4] };
                else if (spv::ExecutionMode(o[1]) == spv::ExecutionModeEarlyFragmentTests)
                    module.EarlyFragmentTests = true;
                break;
            case spv::OpName:
                module.Names[o[0]] = LiteralString(o, 1);
                break;
            case spv::OpDecorate:
            case spv::OpDecorateString:
                ApplyDecoration(module.Decorations[o[0]], o, 1);
                break;
            case spv::OpMemberDecorate:
            case spv::OpMemberDecorateString:
                ApplyDecoration(module.MemberDecorations[o[0]][o[1]], o, 2);
                break;
            case spv::OpTypeVoid: case spv::OpTypeBool: case spv::OpTypeInt: case spv::OpTypeFloat:
            case spv::OpTypeVector: case spv::OpTypeMatrix: case spv::OpTypeArray: case spv::OpTypeRuntimeArray:
            case spv::OpTypeStruct: case spv::OpTypePointer: case spv::OpTypeImage: case spv::OpTypeSampler:
            case spv::OpTypeSampledImage: case spv::OpTypeFunction:
                ReadType(module, in);
                break;
            case spv::OpConstantTrue:
            case spv::OpConstantFalse:
                // True is stored with every bit set, the same mask that shader model 5 comparisons
                // produce, so constants and computed booleans can be combined by bitwise
                // instructions.
                module.Constants[in.Result] = SpvConstant{ in.Type, false, false,
                                                           { in.Op == spv::OpConstantTrue ? ~0u : 0u } };
                break;
            case spv::OpConstant:
                // A 64-bit literal takes two words. Holding every OpConstant to one word lets
                // ScalarConstant return Words[0] as the whole value.
                if (o.size() != 1)
                    throw TranslationError("a constant wider than 32 bits");
                module.Constants[in.Result] = SpvConstant{ in.Type, false, false, o };
                break;
            case spv::OpConstantComposite:
                // Here the words are the ids of the constituents, not values, which is why the
                // Composite flag has to be checked before reading them.
                module.Constants[in.Result] = SpvConstant{ in.Type, true, false, o };
                break;
            case spv::OpConstantNull:
            case spv::OpUndef:
                // An OpUndef inside a function body also lands here, so it becomes a constant and
                // does not appear in the block's Body.
                module.Constants[in.Result] = SpvConstant{ in.Type, false, true, {} };
                break;
            case spv::OpSpecConstant:
            case spv::OpSpecConstantTrue:
            case spv::OpSpecConstantFalse:
            case spv::OpSpecConstantComposite:
            case spv::OpSpecConstantOp:
                throw TranslationError("specialization constants are not supported");
            case spv::OpVariable:
            {
                // The type recorded is the pointer type, so the variable's own type is that
                // pointer's Element. An initializer of 0 means there is none.
                SpvVariable variable{ in.Result, in.Type, spv::StorageClass(o[0]), o.size() > 1 ? o[1] : 0 };
                if (currentFunction != 0)
                    module.Locals.push_back(variable);
                else
                    module.Globals[in.Result] = variable;
                break;
            }
            case spv::OpFunction:
                currentFunction = in.Result;
                break;
            case spv::OpFunctionEnd:
                currentFunction = 0;
                block = nullptr;
                break;
            case spv::OpFunctionCall:
                // Only the entry function's blocks are kept, so a callee's body would be lost.
                // Calls must therefore be inlined before this reader runs.
                throw TranslationError("a function call survived inlining");
            case spv::OpLabel:
                if (currentFunction == module.EntryFunction)
                {
                    // The index is taken before the push, so it is the position the new block is
                    // about to get.
                    module.BlockIndex[in.Result] = module.Blocks.size();
                    module.Blocks.push_back(SpvBlock{});
                    // Growing Blocks may move its elements, so the pointer is taken afresh at each
                    // label and not kept past the terminator.
                    block        = &module.Blocks.back();
                    block->Label = in.Result;
                }
                break;
            default:
                // Skips instructions outside the entry function's blocks, such as OpMemoryModel,
                // OpSource and function parameters. What remains is sorted into phis, merge,
                // terminator and body, with line information left out.
                if (currentFunction != module.EntryFunction || block == nullptr)
                    break;
                if (in.Op == spv::OpPhi)
                    block->Phis.push_back(in);
                else if (in.Op == spv::OpSelectionMerge || in.Op == spv::OpLoopMerge)
                    block->Merge = in;
                else if (in.Op == spv::OpBranch || in.Op == spv::OpBranchConditional || in.Op == spv::OpSwitch ||
                         in.Op == spv::OpReturn || in.Op == spv::OpReturnValue || in.Op == spv::OpKill ||
                         in.Op == spv::OpTerminateInvocation || in.Op == spv::OpUnreachable)
                {
                    block->Terminator = in;
                    // Closes the block, so nothing more is added until the next label opens one.
                    block             = nullptr;
                }
                else if (in.Op != spv::OpLine && in.Op != spv::OpNoLine)
                    block->Body.push_back(in);
                break;
            }
        }
        if (!entryFound)
            throw TranslationError("the module has no entry point");
        // An entry function declared without a label ends up here. After this check, Blocks[0]
        // exists and is the block where execution starts, since SPIR-V puts the entry block first.
        if (module.Blocks.empty())
            throw TranslationError("the entry point has no body");
        return module;
    }
} // namespace vessra::spirv2dxbc
