#pragma once

// The parts of a SPIR-V module the translator reads: types, constants, decorations, global
// variables and the entry point's function as blocks.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <spirv/unified1/spirv.hpp>

namespace vessra::spirv2dxbc
{
    struct SpvInstruction
    {
        spv::Op               Op     = spv::OpNop;
        uint32_t              Type   = 0; // result type id, 0 when none
        uint32_t              Result = 0; // result id, 0 when none
        std::vector<uint32_t> Operands;   // words after the result type and id
    };

    enum class SpvTypeKind
    {
        Void, Bool, Int, Float, Vector, Matrix, Array, RuntimeArray, Struct, Pointer, Image, Sampler,
        SampledImage, Function, Other,
    };

    struct SpvType
    {
        SpvTypeKind           Kind        = SpvTypeKind::Other;
        uint32_t              Width       = 0;     // Int, Float
        bool                  Signed      = false; // Int
        uint32_t              Element     = 0;     // Vector, Matrix (column), Array, Pointer (pointee), SampledImage
        uint32_t              Count       = 0;     // Vector components, Matrix columns, Array length
        std::vector<uint32_t> Members;             // Struct
        spv::StorageClass     Storage     = spv::StorageClassMax; // Pointer
        // Image
        spv::Dim              Dim         = spv::DimMax;
        uint32_t              Depth       = 0;
        bool                  Arrayed     = false;
        bool                  Multisampled = false;
        uint32_t              Sampled     = 0;
    };

    struct SpvDecorations
    {
        std::optional<spv::BuiltIn> BuiltIn;
        std::optional<uint32_t>     Location;
        std::optional<uint32_t>     Binding;
        std::optional<uint32_t>     DescriptorSet;
        std::optional<uint32_t>     Offset;
        std::optional<uint32_t>     ArrayStride;
        std::optional<uint32_t>     MatrixStride;
        bool                        RowMajor      = false;
        bool                        NonWritable   = false;
        bool                        Flat          = false;
        bool                        NoPerspective = false;
        bool                        Centroid      = false;
        bool                        Sample        = false;
        bool                        Block         = false;
        bool                        BufferBlock   = false;
        std::string                 UserSemantic;
    };

    struct SpvBlock
    {
        uint32_t                    Label = 0;
        std::vector<SpvInstruction> Phis;
        std::vector<SpvInstruction> Body;
        SpvInstruction              Merge;      // OpSelectionMerge / OpLoopMerge, or OpNop
        SpvInstruction              Terminator;
    };

    struct SpvConstant
    {
        uint32_t              Type = 0;
        bool                  Composite = false;
        bool                  Undefined = false;
        std::vector<uint32_t> Words; // scalar bits, or constituent ids of a composite
    };

    struct SpvVariable
    {
        uint32_t          Id      = 0;
        uint32_t          Type    = 0; // pointer type
        spv::StorageClass Storage = spv::StorageClassMax;
        uint32_t          Initializer = 0;
    };

    struct SpvModule
    {
        spv::ExecutionModel                          Model = spv::ExecutionModelMax;
        std::string                                  EntryName;
        uint32_t                                     EntryFunction = 0;
        std::vector<uint32_t>                        Interface;
        std::array<uint32_t, 3>                      LocalSize{ 1, 1, 1 };
        bool                                         EarlyFragmentTests = false;
        uint32_t                                     GlslStd450 = 0;

        std::unordered_map<uint32_t, SpvType>        Types;
        std::unordered_map<uint32_t, SpvConstant>    Constants;
        std::map<uint32_t, SpvVariable>              Globals; // ordered for stable register numbering
        std::unordered_map<uint32_t, SpvDecorations> Decorations;
        std::unordered_map<uint32_t, std::map<uint32_t, SpvDecorations>> MemberDecorations;
        std::unordered_map<uint32_t, std::string>    Names;

        // Blocks of the entry point, in module order (the first is the entry block).
        std::vector<SpvBlock>                        Blocks;
        std::unordered_map<uint32_t, size_t>         BlockIndex;
        std::vector<SpvVariable>                     Locals;

        const SpvType& TypeOf(uint32_t typeId) const;
        const SpvDecorations& DecorationsOf(uint32_t id) const;
        const SpvDecorations& MemberDecorationsOf(uint32_t structId, uint32_t member) const;
        const SpvBlock& Block(uint32_t label) const;
        std::string NameOf(uint32_t id) const;
        // Value of a 32-bit scalar constant; throws when the id is no such constant.
        uint32_t ScalarConstant(uint32_t id) const;
        bool IsScalarConstant(uint32_t id) const;
    };

    // Parses a module of one entry point whose calls have been inlined.
    SpvModule ReadSpirvModule(const std::vector<uint32_t>& words);
} // namespace vessra::spirv2dxbc
