#pragma once

// Emits shader-model-5 instructions for the SPIR-V instructions of each block. Every SSA value
// gets its own temp registers (one per scalar or vector leaf of a composite); pointers are
// folded into register/offset descriptions and only turn into instructions at loads, stores
// and atomics.

#include "control_flow.h"
#include "shader_interface.h"
#include "sm5_program.h"
#include "spirv_module.h"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vessra::spirv2dxbc
{
    // A scalar or vector read from somewhere: a register through a swizzle, or immediates.
    struct Leaf
    {
        Sm5OperandType          Type       = Sm5OperandType::Temp;
        uint32_t                Register   = 0;
        bool                    Indexless  = false;
        uint32_t                Count      = 1;
        std::array<uint8_t, 4>  Swizzle    = { 0, 1, 2, 3 };
        std::array<uint32_t, 4> Immediates{};
    };
    using Value = std::vector<Leaf>;

    struct Pointer
    {
        enum class Space { Structured, Raw, ConstantBuffer, GroupShared, Input, Output, Local };
        Space    Kind = Space::Structured;
        uint32_t Variable = 0;
        uint32_t Register = 0;
        bool     Uav = false;
        uint32_t Pointee = 0;        // type of what the pointer points to
        Leaf     Index;              // structured buffers: the element
        bool     HasIndex = false;
        uint32_t Offset = 0;         // static byte offset (constant buffers: bytes too)
        bool     HasDynamic = false; // dynamic byte offset in DynamicRegister.x (constant buffers: vec4 units)
        uint32_t DynamicRegister = 0;
        uint32_t Component = 0;      // inputs/outputs: first component
        bool     ExplicitLayout = true;
        // Layout of the matrix or vector the pointer is inside of.
        uint32_t ComponentStride = 4;
        uint32_t MatrixStride = 0;
        bool     RowMajor = false;
        // Locals: a component picked by a register (components cannot be indexed directly).
        bool     HasDynamicComponent = false;
        Leaf     DynamicComponent;
        // Constant buffers: an index whose stride is not whole registers (a column of a
        // column-major matrix): every candidate is loaded and one is selected.
        bool     HasSelect = false;
        Leaf     SelectIndex;
        uint32_t SelectStride = 0;
        uint32_t SelectCount = 0;
    };

    // A texture, storage texture or sampler: the variable and, for arrays, the element (a
    // constant, or a value picked at run time).
    struct ResourceRef
    {
        uint32_t Variable = 0;
        uint32_t Element  = 0;
        bool     Dynamic  = false;
        Leaf     Index;
    };

    class InstructionEmitter : public ControlFlowSink
    {
    public:
        InstructionEmitter(const SpvModule& module, ShaderInterface& shaderInterface, Sm5Program& program);

        uint32_t TempCount() const { return m_nextTemp; }
        // Indexable temps of the variables that stay in memory, after the other declarations.
        void DeclareLocals(Sm5Program& program) const;

        void EmitBlockBody(const SpvBlock& block) override;
        void EmitPhiCopies(uint32_t from, uint32_t to) override;
        void If(uint32_t conditionId) override;
        void Else() override;
        void EndIf() override;
        void Loop() override;
        void EndLoop() override;
        void Break() override;
        void Continue() override;
        void Switch(uint32_t selectorId) override;
        void Case(uint32_t literal) override;
        void Default() override;
        void EndSwitch() override;
        void Return() override;
        void Kill() override;
        uint32_t NewFlag() override;
        void SetFlag(uint32_t flag, uint32_t value) override;
        void IfFlag(uint32_t flag, uint32_t value) override;

    private:
        // [SECTION] values
        uint32_t   NewTemp();
        Leaf       TempLeaf(uint32_t reg, uint32_t count) const;
        Leaf       NewLeaf(uint32_t resultId, size_t leafIndex, uint32_t count);
        const Value& ValueOf(uint32_t id);
        const Leaf&  Scalar(uint32_t id);
        Value      ConstantValue(uint32_t id);
        void       LeafShapes(uint32_t typeId, std::vector<uint32_t>& counts) const;
        Value      AllocateValue(uint32_t resultId, uint32_t typeId);
        void       Define(uint32_t id, Value value);

        // [SECTION] operands
        Sm5Operand Src(const Leaf& leaf, uint32_t firstLane = 0) const;
        Sm5Operand Component(const Leaf& leaf, uint32_t component) const;
        Sm5Operand Dst(const Leaf& leaf) const;
        Sm5Operand DstComponent(const Leaf& leaf, uint32_t component) const;
        void       Move(const Leaf& dst, const Leaf& src);

        // [SECTION] instructions
        void EmitInstruction(const SpvInstruction& in);
        void EmitArithmetic(const SpvInstruction& in);
        void EmitExtended(const SpvInstruction& in);
        void EmitComposite(const SpvInstruction& in);
        void EmitMatrix(const SpvInstruction& in);
        void EmitImage(const SpvInstruction& in);
        // One image instruction against the given registers (kNoRegister: no sampler).
        void EmitImageOp(const SpvInstruction& in, const ResourceBinding& image, uint32_t imageRegister,
                         uint32_t samplerRegister);
        void ResourceElement(const SpvInstruction& in);
        // Emits `body` once per element of a dynamically indexed array, in a switch on the index.
        template <typename Body>
        void ForEachElement(const ResourceRef& ref, uint32_t resultId, Body&& body);
        void EmitAtomic(const SpvInstruction& in);
        void EmitBarrier(const SpvInstruction& in);
        void Unary(Sm5Op op, const Leaf& dst, const Leaf& a, Sm5Modifier mod = Sm5Modifier::None);
        void Binary(Sm5Op op, const Leaf& dst, const Leaf& a, const Leaf& b);
        void SignedDivide(spv::Op op, const Leaf& dst, const Leaf& a, const Leaf& b);
        Leaf Immediate(uint32_t value) const;
        Leaf ImmediateFloat(float value) const;

        // [SECTION] memory
        Pointer PointerOf(uint32_t id) const;
        void    AccessChain(const SpvInstruction& in);
        void    AddDynamic(Pointer& p, const Leaf& index, uint32_t stride, bool vec4Units);
        Value   Load(const Pointer& p, uint32_t resultId);
        void    Store(const Pointer& p, const Value& value);
        // Byte offsets of every component of every leaf of a type, from `base`.
        void    LeafOffsets(uint32_t typeId, bool explicitLayout, uint32_t base, uint32_t componentStride,
                            uint32_t matrixStride, bool rowMajor, std::vector<std::vector<uint32_t>>& out) const;
        uint32_t ResultType(uint32_t id) const;
        Leaf    Address(const Pointer& p, uint32_t extraOffset);
        Leaf    StructuredAddress(const Pointer& p, uint32_t extraOffset);
        Sm5Operand ResourceOperand(const Pointer& p) const;
        const ResourceBinding& BindingOf(uint32_t variableId) const;
        void    LocalAccessChain(Pointer& p, uint32_t indexId);
        Value   LoadLocal(const Pointer& p, uint32_t resultId);
        void    StoreLocal(const Pointer& p, const Value& value);
        Sm5Operand LocalOperand(const Pointer& p, uint32_t leaf, bool dest, uint8_t mask) const;
        size_t  LeafCount(uint32_t typeId) const;

        const SpvModule&  m_module;
        ShaderInterface&  m_interface;
        Sm5Program&       m_program;
        uint32_t          m_nextTemp = 0;

        std::unordered_map<uint32_t, Value>                 m_values;
        std::unordered_map<uint32_t, std::vector<uint32_t>> m_registersOf; // registers reused by duplicated blocks
        std::unordered_map<uint32_t, Pointer>               m_pointers;
        // Loaded images and samplers by result id, and pointers to elements of resource arrays.
        std::unordered_map<uint32_t, ResourceRef>           m_imageOf;
        std::unordered_map<uint32_t, ResourceRef>           m_samplerOf;
        std::unordered_map<uint32_t, ResourceRef>           m_resourceElements;
        std::unordered_set<uint32_t>                        m_comparisonSamplers;
        std::unordered_map<uint32_t, uint32_t>              m_resultTypes;
        // Inputs read through a register prepared at the start (FragCoord with its reciprocal w).
        std::unordered_map<uint32_t, Leaf>                  m_inputOverrides;
        // Function and private variables kept in indexable temps: variable -> {x register, leaves}.
        std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> m_locals;
    };
} // namespace vessra::spirv2dxbc
