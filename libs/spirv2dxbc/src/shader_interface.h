#pragma once

// What a shader binds and passes: resources by register, shader inputs and outputs by
// register, and the declarations and signature chunks that describe them.

#include "dxbc_container.h"
#include "sm5_program.h"
#include "spirv_module.h"

#include <spirv2dxbc/translator.h>

#include <map>
#include <set>
#include <unordered_map>

namespace vessra::spirv2dxbc
{
    enum class ResourceKind
    {
        ConstantBuffer, Sampler, Texture, TypedUav, StructuredSrv, StructuredUav, RawSrv, RawUav,
    };

    struct ResourceBinding
    {
        ResourceKind   Kind     = ResourceKind::Texture;
        uint32_t       Register = 0;
        uint32_t       Stride   = 0;        // structured buffers
        uint32_t       ElementType = 0;     // structured/raw buffers: the runtime array's element type
        uint32_t       ImageType = 0;       // textures and typed UAVs
        Sm5ResourceDim Dim      = Sm5ResourceDim::Buffer;
        Sm5ReturnType  Return   = Sm5ReturnType::Float;
        uint32_t       ConstantRegisters = 0;
        bool           DynamicallyIndexed = false;
        bool           Comparison = false;
        // Arrays of textures, storage textures or samplers take one register per element
        // (element k at Register + k): the runtime here has no descriptor arrays. Only the
        // elements a shader reads are declared, all of them once one index is dynamic.
        uint32_t           ArraySize = 0; // 0: not an array
        std::set<uint32_t> UsedElements;
    };

    struct GroupSharedBinding
    {
        uint32_t Register = 0;
        uint32_t ByteSize = 0;
    };

    // One shader input or output variable and where it lives.
    struct IoBinding
    {
        Sm5OperandType Type       = Sm5OperandType::Input;
        uint32_t       Register   = 0;
        bool           Indexless  = false; // vThreadID and friends
        uint32_t       Components = 4;
    };

    class ShaderInterface
    {
    public:
        ShaderInterface(const SpvModule& module, const TranslateOptions& options);

        const ResourceBinding*    Resource(uint32_t variableId) const;
        ResourceBinding*          Resource(uint32_t variableId);
        const GroupSharedBinding* GroupShared(uint32_t variableId) const;
        const IoBinding*          Io(uint32_t variableId) const;

        // Declarations that follow the code (temps and the constant-buffer access pattern are
        // only known afterwards).
        void Declare(Sm5Program& program, uint32_t tempCount) const;

        std::vector<uint8_t> InputSignature() const { return BuildSignatureChunk(m_inputs); }
        std::vector<uint8_t> OutputSignature() const { return BuildSignatureChunk(m_outputs); }

    private:
        void BindResource(const SpvVariable& variable);
        void BindInput(const SpvVariable& variable, uint32_t& nextFree);
        void BindOutput(const SpvVariable& variable, uint32_t& nextFree);
        void DeclareResource(Sm5Program& program, const ResourceBinding& binding, uint32_t reg,
                             std::set<std::pair<int, uint32_t>>& declared) const;

        const SpvModule&        m_module;
        const TranslateOptions& m_options;
        std::map<uint32_t, ResourceBinding>    m_resources;
        std::map<uint32_t, GroupSharedBinding> m_groupShared;
        std::map<uint32_t, IoBinding>          m_io;
        std::vector<SignatureElement>          m_inputs;
        std::vector<SignatureElement>          m_outputs;
        // Declarations of inputs and outputs, in signature order.
        struct IoDeclaration
        {
            Sm5Op      Op;
            Sm5Operand Operand;
            uint32_t   Controls = 0;
            uint32_t   SystemValue = 0;
            bool       HasSystemValue = false;
        };
        std::vector<IoDeclaration> m_ioDeclarations;
    };

    // Byte size of a type laid out by its Offset/ArrayStride/MatrixStride decorations
    // (explicit) or packed naturally (group-shared memory, which has no layout decorations).
    uint32_t TypeByteSize(const SpvModule& module, uint32_t typeId, bool explicitLayout);
    uint32_t ComponentCount(const SpvModule& module, uint32_t typeId);
    // Scalar type of a scalar or vector type.
    const SpvType& ScalarTypeOf(const SpvModule& module, uint32_t typeId);
} // namespace vessra::spirv2dxbc
