/*
 * Turns the global variables of a SPIR-V module into shader model 5 registers, signature elements
 * and declarations. Construction does the binding: one walk over the globals handles resources and
 * group-shared memory, then two passes over the entry point's interface handle inputs and outputs.
 * The results sit in maps keyed by variable id, which the lookup methods read, and in lists of
 * signature elements and pending declarations. Callers may adjust a resource binding through the
 * mutable lookup, and that has to happen before Declare, which writes the collected state into a
 * program. Input the target cannot express raises a TranslationError instead of being
 * approximated.
 */
#include "shader_interface.h"

#include "translation_error.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vessra::spirv2dxbc
{
    namespace
    {
        // Interpolation modes and resource dimensions are moved up by this many bits before they
        // are passed as the controls of a declaration.
        constexpr uint32_t kControlShift       = 11;
        // A constant register holds four 32-bit values, so constant buffer sizes are rounded up to
        // this unit.
        constexpr uint32_t kVec4Bytes          = 16;
        // Upper limit for one constant buffer, counted in 16-byte registers and not in bytes.
        constexpr uint32_t kMaxConstantRegisters = 4096;
        // Goes into the signature element of an output that has no numbered register, which here
        // is pixel depth.
        constexpr uint32_t kNoRegister         = 0xFFFFFFFF;

        // Repeats one type in four 4-bit fields, one for each component of the view. A type with
        // the value 5 gives 0x5555. The value has to fit in four bits, or the fields would run
        // into each other.
        uint32_t ReturnTypeToken(Sm5ReturnType type)
        {
            const uint32_t t = static_cast<uint32_t>(type);
            return t | t << 4 | t << 8 | t << 12;
        }

        // Only signedness is checked once float is ruled out, so the id passed in must be a scalar
        // type, such as the sampled type of an image.
        Sm5ReturnType ReturnTypeOf(const SpvModule& m, uint32_t scalarTypeId)
        {
            const SpvType& t = m.TypeOf(scalarTypeId);
            if (t.Kind == SpvTypeKind::Float)
                return Sm5ReturnType::Float;
            return t.Signed ? Sm5ReturnType::Sint : Sm5ReturnType::Uint;
        }

        // The multisampled flag matters only for 2D images, and the arrayed flag is not consulted
        // for 3D and buffer images. Dimensions outside this list, such as subpass inputs, throw.
        Sm5ResourceDim DimensionOf(const SpvType& image)
        {
            switch (image.Dim)
            {
            case spv::Dim1D: return image.Arrayed ? Sm5ResourceDim::Texture1DArray : Sm5ResourceDim::Texture1D;
            case spv::Dim2D:
                if (image.Multisampled)
                    return image.Arrayed ? Sm5ResourceDim::Texture2DMsArray : Sm5ResourceDim::Texture2DMs;
                return image.Arrayed ? Sm5ResourceDim::Texture2DArray : Sm5ResourceDim::Texture2D;
            case spv::Dim3D:     return Sm5ResourceDim::Texture3D;
            case spv::DimCube:   return image.Arrayed ? Sm5ResourceDim::TextureCubeArray : Sm5ResourceDim::TextureCube;
            case spv::DimBuffer: return Sm5ResourceDim::Buffer;
            default: throw TranslationError("an image dimension shader model 5 has no resource for");
            }
        }

        // Judges a vector by its component type, so a float3 gives Float32. Whatever is neither
        // float nor signed integer ends up as Uint32, bool included.
        SignatureComponentType SignatureTypeOf(const SpvModule& m, uint32_t typeId)
        {
            const SpvType& s = ScalarTypeOf(m, typeId);
            if (s.Kind == SpvTypeKind::Float)
                return SignatureComponentType::Float32;
            return s.Kind == SpvTypeKind::Int && s.Signed ? SignatureComponentType::Sint32
                                                          : SignatureComponentType::Uint32;
        }

        // "TEXCOORD3" -> {"TEXCOORD", 3}; without a semantic the location names it.
        std::pair<std::string, uint32_t> SplitSemantic(const std::string& semantic, uint32_t location)
        {
            // The location serves as the semantic index, so location 2 without a semantic becomes
            // TEXCOORD2.
            if (semantic.empty())
                return { "TEXCOORD", location };
            size_t digits = semantic.size();
            // Walks back over the trailing digits only, so digits in the middle of a name stay
            // part of it. The cast is needed because isdigit is undefined for negative char
            // values.
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1])))
                --digits;
            // A semantic without trailing digits gets index 0: "COLOR" becomes {"COLOR", 0}, the
            // same result as "COLOR0".
            const uint32_t index = digits < semantic.size() ? uint32_t(std::stoul(semantic.substr(digits))) : 0;
            return { semantic.substr(0, digits), index };
        }

        // Names for the built-ins a shader might use that have no translation here.
        std::string BuiltInName(spv::BuiltIn builtIn)
        {
            switch (builtIn)
            {
            case spv::BuiltInPointSize:            return "PointSize";
            case spv::BuiltInClipDistance:         return "ClipDistance (SV_ClipDistance)";
            case spv::BuiltInCullDistance:         return "CullDistance (SV_CullDistance)";
            case spv::BuiltInPrimitiveId:          return "PrimitiveId (SV_PrimitiveID)";
            case spv::BuiltInLayer:                return "Layer (SV_RenderTargetArrayIndex)";
            case spv::BuiltInViewportIndex:        return "ViewportIndex (SV_ViewportArrayIndex)";
            case spv::BuiltInSampleId:             return "SampleId (SV_SampleIndex)";
            case spv::BuiltInSampleMask:           return "SampleMask (SV_Coverage)";
            case spv::BuiltInSamplePosition:       return "SamplePosition";
            case spv::BuiltInHelperInvocation:     return "HelperInvocation";
            case spv::BuiltInNumWorkgroups:        return "NumWorkgroups";
            case spv::BuiltInSubgroupSize:         return "SubgroupSize (WaveGetLaneCount)";
            case spv::BuiltInSubgroupLocalInvocationId: return "SubgroupLocalInvocationId (WaveGetLaneIndex)";
            case spv::BuiltInBaseVertex:           return "BaseVertex";
            case spv::BuiltInBaseInstance:         return "BaseInstance";
            case spv::BuiltInDrawIndex:            return "DrawIndex";
            case spv::BuiltInViewIndex:            return "ViewIndex (SV_ViewID)";
            // Built-ins without a name above are reported by their numeric value, so the error
            // message still identifies them.
            default:                               return "number " + std::to_string(uint32_t(builtIn));
            }
        }

        // Registers of one class share a numbering (t for textures and read-only buffers, ...).
        int RegisterClass(ResourceKind kind)
        {
            // The returned numbers serve only as the first half of the key in DeclareResource's
            // set. They keep t3 and u3 apart while making two textures on t3 collide.
            switch (kind)
            {
            case ResourceKind::ConstantBuffer: return 0;
            case ResourceKind::Sampler:        return 1;
            case ResourceKind::Texture:
            case ResourceKind::StructuredSrv:
            case ResourceKind::RawSrv:         return 2;
            // The remaining kinds are the typed, structured and raw UAVs, which share the u
            // registers.
            default:                           return 3;
            }
        }

        // Sets the lowest bits, one per component: 3 components give (1 << 3) - 1 = 7, which is
        // xyz. Components are therefore assumed to start at x.
        uint8_t MaskOf(uint32_t components)
        {
            return uint8_t((1u << components) - 1);
        }
    } // namespace

    // Accepts scalars and vectors only. A matrix, array or struct throws, so a caller that wants
    // its own error message has to check the type first, as BindOutput does.
    uint32_t ComponentCount(const SpvModule& module, uint32_t typeId)
    {
        const SpvType& t = module.TypeOf(typeId);
        if (t.Kind == SpvTypeKind::Vector)
            return t.Count;
        if (t.Kind == SpvTypeKind::Float || t.Kind == SpvTypeKind::Int || t.Kind == SpvTypeKind::Bool)
            return 1;
        throw TranslationError("a composite where a scalar or vector is needed");
    }

    // Looks through a vector to its component type and returns anything else unchanged, composites
    // included. Callers must still check the kind of the result.
    const SpvType& ScalarTypeOf(const SpvModule& module, uint32_t typeId)
    {
        const SpvType& t = module.TypeOf(typeId);
        return t.Kind == SpvTypeKind::Vector ? module.TypeOf(t.Element) : t;
    }

    // Computes a size recursively in one of two ways. With explicitLayout the stride and offset
    // decorations decide, as constant buffers need; without it, members and elements are packed
    // end to end, as used for group-shared memory. A struct of a float at offset 0 and a float4 at
    // offset 16 measures 32 bytes explicitly and 20 packed.
    uint32_t TypeByteSize(const SpvModule& module, uint32_t typeId, bool explicitLayout)
    {
        const SpvType& t = module.TypeOf(typeId);
        switch (t.Kind)
        {
        // A bool takes a full 32-bit slot here, the same as an int or a float.
        case SpvTypeKind::Bool:
        case SpvTypeKind::Int:
        case SpvTypeKind::Float:
            return 4;
        case SpvTypeKind::Vector:
            return 4 * t.Count;
        case SpvTypeKind::Matrix:
            return t.Count * TypeByteSize(module, t.Element, explicitLayout);
        case SpvTypeKind::Array:
        {
            const auto& stride = module.DecorationsOf(typeId).ArrayStride;
            // The stride covers padding between elements: four floats with a stride of 16 take 64
            // bytes, against 16 when packed. An array without a stride decoration falls back to
            // the size of its element.
            const uint32_t elementStride =
                explicitLayout && stride ? *stride : TypeByteSize(module, t.Element, explicitLayout);
            return elementStride * t.Count;
        }
        case SpvTypeKind::Struct:
        {
            uint32_t size = 0;
            for (uint32_t i = 0; i < t.Members.size(); ++i)
            {
                const uint32_t memberSize = TypeByteSize(module, t.Members[i], explicitLayout);
                const auto&    offset     = module.MemberDecorationsOf(typeId, i).Offset;
                // The explicit size is the furthest end of any member, so members need not be
                // listed in offset order and gaps are counted. A member without an offset is
                // appended to the size reached so far.
                size = explicitLayout && offset ? std::max(size, *offset + memberSize) : size + memberSize;
            }
            return size;
        }
        // Runtime arrays land here along with opaque types, since their length is not known at
        // translation time.
        default:
            throw TranslationError("a type without a size in memory");
        }
    }

    // Does all the binding up front, so an unsupported resource, input or output throws here and
    // no partly built object is left behind.
    ShaderInterface::ShaderInterface(const SpvModule& module, const TranslateOptions& options)
        : m_module(module), m_options(options)
    {
        // Group-shared variables have no binding decoration, so they are numbered from 0 in the
        // order in which the globals are walked.
        uint32_t groupSharedRegister = 0;
        for (const auto& [id, variable] : module.Globals)
        {
            switch (variable.Storage)
            {
            case spv::StorageClassUniform:
            case spv::StorageClassUniformConstant:
            case spv::StorageClassStorageBuffer:
                BindResource(variable);
                break;
            case spv::StorageClassWorkgroup:
            {
                const uint32_t pointee = module.TypeOf(variable.Type).Element;
                // The variable's type is a pointer, so the size is taken from its pointee. Passing
                // false packs the memory tightly, ignoring any stride or offset.
                m_groupShared[id] = GroupSharedBinding{ groupSharedRegister++, TypeByteSize(module, pointee, false) };
                break;
            }
            case spv::StorageClassPushConstant:
                throw TranslationError("push constants have no shader model 5 form");
            // Inputs and outputs are left to the interface passes below. Variables of other
            // storage classes get no binding, so the lookups return null for them.
            default:
                break;
            }
        }

        // Locations keep their register numbers (vertex outputs link to pixel inputs by them);
        // system values take the registers after the highest location.
        uint32_t nextInput = 0, nextOutput = 0;
        // The first pass only finds the highest location on each side. It has to finish before any
        // variable is bound, because a built-in listed ahead of a located variable would otherwise
        // take a register that variable needs.
        for (uint32_t id : module.Interface)
        {
            const auto& d = module.DecorationsOf(id);
            if (!d.Location)
                continue;
            const auto it = module.Globals.find(id);
            if (it == module.Globals.end())
                continue;
            uint32_t& next = it->second.Storage == spv::StorageClassInput ? nextInput : nextOutput;
            // Locations 0 and 2 leave next at 3, so the first system value goes to register 3 and
            // register 1 stays unused.
            next           = std::max(next, *d.Location + 1);
        }
        // The second pass binds in interface order, which fixes both the order of the signature
        // elements and the registers of system values. The counters are passed by reference so
        // that each system value moves them on by one.
        for (uint32_t id : module.Interface)
        {
            const auto it = module.Globals.find(id);
            if (it == module.Globals.end())
                continue;
            if (it->second.Storage == spv::StorageClassInput)
                BindInput(it->second, nextInput);
            else if (it->second.Storage == spv::StorageClassOutput)
                BindOutput(it->second, nextOutput);
        }
    }

    // Classifies one resource variable by its pointee type and storage class, then records its
    // kind, register and the details its declaration needs. The entry is stored only at the end,
    // after all checks have passed.
    void ShaderInterface::BindResource(const SpvVariable& variable)
    {
        const SpvModule&      m = m_module;
        const SpvDecorations& d = m.DecorationsOf(variable.Id);
        const std::string     name = m.NameOf(variable.Id);
        // A variable without a descriptor set counts as set 0, the only set that can be expressed
        // without register spaces.
        if (d.DescriptorSet.value_or(0) != 0)
            throw TranslationError("resource \"" + name + "\" uses a register space (needs shader model 5.1)");
        if (!d.Binding)
            throw TranslationError("resource \"" + name + "\" has no binding");

        // Global variables are typed as pointers, so one step through Element gives the resource
        // type itself.
        uint32_t       typeId = m.TypeOf(variable.Type).Element;
        const SpvType* type   = &m.TypeOf(typeId);
        // Zero means a single resource, not an empty array. Declare relies on this to choose
        // between one register and the list of used elements.
        uint32_t       arraySize = 0;
        if (type->Kind == SpvTypeKind::RuntimeArray)
            throw TranslationError("resource array \"" + name + "\" has no size (unbounded arrays are not supported)");
        if (type->Kind == SpvTypeKind::Array)
        {
            const SpvType& element = m.TypeOf(type->Element);
            // An array of arrays is refused here too, since the element is then itself an array.
            if (element.Kind != SpvTypeKind::Image && element.Kind != SpvTypeKind::Sampler)
                throw TranslationError("resource array \"" + name +
                                       "\" is not supported (only arrays of textures and samplers are)");
            // From here on the element type stands in for the array. Both typeId and type must
            // move together, because later code uses the id for decorations and the reference for
            // the shape.
            arraySize = type->Count;
            typeId    = type->Element;
            type      = &element;
        }

        // Undoes the per-class offset that lets b, t, s and u registers share one range of binding
        // numbers. With a shift of 100, binding 103 becomes register 3. A binding below the shift
        // throws, since the unsigned subtraction would wrap to a huge register.
        auto registerOf = [&](uint32_t shift, char cls) {
            if (*d.Binding < shift)
                throw TranslationError("resource \"" + name + "\" has binding " + std::to_string(*d.Binding) +
                                       ", below the " + cls + " register shift " + std::to_string(shift));
            return *d.Binding - shift;
        };

        ResourceBinding binding;
        if (type->Kind == SpvTypeKind::Struct)
        {
            const SpvDecorations& td = m.DecorationsOf(typeId);
            // SPIR-V has two ways to write a storage buffer: a BufferBlock struct in the Uniform
            // class, or the StorageBuffer class. Without this test the first would be taken for a
            // constant buffer.
            const bool storage = td.BufferBlock || variable.Storage == spv::StorageClassStorageBuffer;
            if (!storage)
            {
                binding.Kind              = ResourceKind::ConstantBuffer;
                binding.Register          = registerOf(m_options.CbvShift, 'b');
                // Rounds up to whole registers: 20 bytes give (20 + 15) / 16 = 2.
                binding.ConstantRegisters = (TypeByteSize(m, typeId, true) + kVec4Bytes - 1) / kVec4Bytes;
                if (binding.ConstantRegisters > kMaxConstantRegisters)
                    throw TranslationError("constant buffer \"" + name + "\" is larger than 4096 registers");
            }
            else
            {
                // HLSL buffers arrive as { T data[]; }: the runtime array's stride is the structure stride.
                const SpvType* runtime = type->Members.size() == 1 ? &m.TypeOf(type->Members[0]) : nullptr;
                // The pointer is null when the struct does not have exactly one member, so it is
                // tested before its kind is read.
                if (!runtime || runtime->Kind != SpvTypeKind::RuntimeArray)
                    throw TranslationError("storage buffer \"" + name + "\" is not an array of structures");
                const auto stride = m.DecorationsOf(type->Members[0]).ArrayStride;
                // Structured strides are handled in whole 32-bit units, so a missing stride or one
                // such as 6 is refused.
                if (!stride || *stride % 4 != 0)
                    throw TranslationError("storage buffer \"" + name + "\" has no usable array stride");
                // The NonWritable decoration may sit on the member, the struct or the variable,
                // and any one of them makes the buffer an SRV. This also decides which shift
                // applies to the binding, t or u.
                const bool readOnly = m.MemberDecorationsOf(typeId, 0).NonWritable || td.NonWritable || d.NonWritable;
                const SpvType& element = m.TypeOf(runtime->Element);
                // A byte-address buffer and a structured buffer of uint are the same SPIR-V; the raw
                // form fits both views the runtime here creates for them.
                const bool raw = element.Kind == SpvTypeKind::Int && *stride == 4;
                binding.Stride      = *stride;
                binding.ElementType = runtime->Element;
                if (readOnly)
                {
                    binding.Kind     = raw ? ResourceKind::RawSrv : ResourceKind::StructuredSrv;
                    binding.Register = registerOf(m_options.TextureShift, 't');
                }
                else
                {
                    binding.Kind     = raw ? ResourceKind::RawUav : ResourceKind::StructuredUav;
                    binding.Register = registerOf(m_options.UavShift, 'u');
                }
            }
        }
        else if (type->Kind == SpvTypeKind::Sampler)
        {
            binding.Kind     = ResourceKind::Sampler;
            binding.Register = registerOf(m_options.SamplerShift, 's');
        }
        else if (type->Kind == SpvTypeKind::Image)
        {
            binding.ImageType = typeId;
            binding.Dim       = DimensionOf(*type);
            binding.Return    = ReturnTypeOf(m, type->Element);
            // In SPIR-V a Sampled value of 2 marks an image used without a sampler for reads and
            // writes, which corresponds to a typed UAV. Other values are bound as textures.
            if (type->Sampled == 2)
            {
                if (type->Multisampled)
                    throw TranslationError("multisampled UAV \"" + name + "\" is not supported");
                binding.Kind     = ResourceKind::TypedUav;
                binding.Register = registerOf(m_options.UavShift, 'u');
            }
            else
            {
                binding.Kind     = ResourceKind::Texture;
                binding.Register = registerOf(m_options.TextureShift, 't');
            }
        }
        else if (type->Kind == SpvTypeKind::SampledImage)
        {
            throw TranslationError("combined image sampler \"" + name + "\" has no shader model 5 form");
        }
        else
        {
            throw TranslationError("resource \"" + name + "\" has a type shader model 5 cannot bind");
        }
        // Set for each kind in one place. The used elements and the comparison and
        // dynamic-indexing flags are not determined here; they depend on how the shader body uses
        // the resource.
        binding.ArraySize        = arraySize;
        m_resources[variable.Id] = binding;
    }

    // Records an input in up to three places: the operand lookup, the input signature and the
    // pending declarations. Compute thread ids skip the signature, because they are read from
    // dedicated operand types and not from numbered registers. nextFree is advanced only by
    // built-ins that need a numbered register.
    void ShaderInterface::BindInput(const SpvVariable& variable, uint32_t& nextFree)
    {
        const SpvModule&      m       = m_module;
        const SpvDecorations& d       = m.DecorationsOf(variable.Id);
        const uint32_t        typeId  = m.TypeOf(variable.Type).Element;
        const std::string     name    = m.NameOf(variable.Id);
        const bool            isPixel = m.Model == spv::ExecutionModelFragment;

        if (d.BuiltIn)
        {
            IoBinding io;
            // Assumes a thread id at first; the group of vertex and pixel system values below
            // turns this off when it assigns a register.
            io.Indexless = true;
            switch (*d.BuiltIn)
            {
            case spv::BuiltInGlobalInvocationId:   io.Type = Sm5OperandType::InputThreadId; io.Components = 3; break;
            case spv::BuiltInWorkgroupId:          io.Type = Sm5OperandType::InputThreadGroupId; io.Components = 3; break;
            case spv::BuiltInLocalInvocationId:    io.Type = Sm5OperandType::InputThreadIdInGroup; io.Components = 3; break;
            case spv::BuiltInLocalInvocationIndex:
                io.Type       = Sm5OperandType::InputThreadIdInGroupFlattened;
                io.Components = 1;
                break;
            case spv::BuiltInVertexIndex:
            case spv::BuiltInInstanceIndex:
            case spv::BuiltInFragCoord:
            case spv::BuiltInFrontFacing:
            {
                io.Type       = Sm5OperandType::Input;
                io.Indexless  = false;
                // Taking the register from nextFree keeps system values above all located inputs.
                io.Register   = nextFree++;
                io.Components = ComponentCount(m, typeId);
                SignatureElement e;
                e.Register      = io.Register;
                e.Mask          = MaskOf(io.Components);
                e.ReadWriteMask = e.Mask;
                // Unsigned suits the vertex id, instance id and front-face flag. Only the position
                // replaces it, with float.
                e.ComponentType = SignatureComponentType::Uint32;
                // Starts as the declaration for a system-generated value outside a pixel shader.
                // The two pixel built-ins below swap the opcode and add an interpolation mode.
                IoDeclaration decl{ Sm5Op::DclInputSgv, Sm5Operand::Dest(Sm5OperandType::Input, io.Register, e.Mask) };
                decl.HasSystemValue = true;
                switch (*d.BuiltIn)
                {
                case spv::BuiltInVertexIndex:
                    e.SemanticName = "SV_VertexID";
                    e.SystemValue  = uint32_t(Sm5SystemValue::VertexId);
                    break;
                case spv::BuiltInInstanceIndex:
                    e.SemanticName = "SV_InstanceID";
                    e.SystemValue  = uint32_t(Sm5SystemValue::InstanceId);
                    break;
                case spv::BuiltInFragCoord:
                    e.SemanticName  = "SV_Position";
                    e.SystemValue   = uint32_t(Sm5SystemValue::Position);
                    e.ComponentType = SignatureComponentType::Float32;
                    decl.Op         = Sm5Op::DclInputPsSiv;
                    // The pixel position is already in screen space, so it is interpolated without
                    // perspective correction.
                    decl.Controls   = uint32_t(Sm5Interpolation::LinearNoPerspective) << kControlShift;
                    break;
                // The outer switch admits four built-ins and three are handled above, so only
                // FrontFacing reaches this default. Its value is the same across a primitive,
                // hence constant interpolation.
                default:
                    e.SemanticName = "SV_IsFrontFace";
                    e.SystemValue  = uint32_t(Sm5SystemValue::IsFrontFace);
                    decl.Op        = Sm5Op::DclInputPsSgv;
                    decl.Controls  = uint32_t(Sm5Interpolation::Constant) << kControlShift;
                    break;
                }
                // Copied after the inner switch, since each of its cases sets the value on the
                // signature element only.
                decl.SystemValue = e.SystemValue;
                m_inputs.push_back(e);
                m_ioDeclarations.push_back(decl);
                break;
            }
            default:
                throw TranslationError("built-in input " + BuiltInName(*d.BuiltIn) + " (\"" + name +
                                       "\") is not supported");
            }
            if (io.Indexless)
            {
                // A single-component id is a bare operand whose component count is set to 1. A
                // three-component id is built with an xyz mask through Dest, which needs a
                // register, so the indices are cleared again afterwards because thread ids have
                // none.
                Sm5Operand operand = io.Components == 1 ? Sm5Operand::Bare(io.Type, {})
                                                        : Sm5Operand::Dest(io.Type, 0, MaskOf(io.Components));
                if (io.Components == 1)
                    operand.NumComponents = 1;
                else
                    operand.Indices.clear();
                m_ioDeclarations.push_back(IoDeclaration{ Sm5Op::DclInput, operand });
            }
            m_io[variable.Id] = io;
            return;
        }
        if (!d.Location)
            throw TranslationError("input \"" + name + "\" has neither a location nor a built-in");
        const SpvType& type = m.TypeOf(typeId);
        if (type.Kind != SpvTypeKind::Vector && type.Kind != SpvTypeKind::Float && type.Kind != SpvTypeKind::Int)
            throw TranslationError("input \"" + name + "\" is not a scalar or vector");

        // A located input keeps its location as its register, so location 3 is read from register
        // 3 and lines up with a vertex output at the same location.
        IoBinding io;
        io.Type       = Sm5OperandType::Input;
        io.Register   = *d.Location;
        io.Components = ComponentCount(m, typeId);
        const auto [semantic, index] = SplitSemantic(d.UserSemantic, *d.Location);
        SignatureElement e;
        e.SemanticName  = semantic;
        e.SemanticIndex = index;
        e.ComponentType = SignatureTypeOf(m, typeId);
        e.Register      = io.Register;
        e.Mask          = MaskOf(io.Components);
        e.ReadWriteMask = e.Mask;
        m_inputs.push_back(e);

        IoDeclaration decl{ Sm5Op::DclInput, Sm5Operand::Dest(Sm5OperandType::Input, io.Register, e.Mask) };
        if (isPixel)
        {
            // Integers cannot be interpolated, so they are constant even without a Flat
            // decoration. Among the rest, Sample wins over Centroid: an input with NoPerspective,
            // Sample and Centroid becomes LinearNoPerspectiveSample. Stages other than pixel keep
            // the plain declaration without a mode.
            Sm5Interpolation mode = Sm5Interpolation::Linear;
            if (d.Flat || e.ComponentType != SignatureComponentType::Float32)
                mode = Sm5Interpolation::Constant;
            else if (d.NoPerspective)
                mode = d.Sample ? Sm5Interpolation::LinearNoPerspectiveSample
                       : d.Centroid ? Sm5Interpolation::LinearNoPerspectiveCentroid
                                    : Sm5Interpolation::LinearNoPerspective;
            else if (d.Sample)
                mode = Sm5Interpolation::LinearSample;
            else if (d.Centroid)
                mode = Sm5Interpolation::LinearCentroid;
            decl.Op       = Sm5Op::DclInputPs;
            decl.Controls = uint32_t(mode) << kControlShift;
        }
        m_ioDeclarations.push_back(decl);
        m_io[variable.Id] = io;
    }

    // Fills the operand lookup, the output signature and the pending declarations for one output.
    // Only the position takes a register from nextFree; depth has no numbered register and located
    // outputs use their location.
    void ShaderInterface::BindOutput(const SpvVariable& variable, uint32_t& nextFree)
    {
        const SpvModule&      m       = m_module;
        const SpvDecorations& d       = m.DecorationsOf(variable.Id);
        const uint32_t        typeId  = m.TypeOf(variable.Type).Element;
        const std::string     name    = m.NameOf(variable.Id);
        const bool            isPixel = m.Model == spv::ExecutionModelFragment;
        const SpvType&        type    = m.TypeOf(typeId);
        // This check runs before the built-in is looked at, so a built-in declared as an array,
        // such as ClipDistance, is refused with this message and not by name.
        if (type.Kind != SpvTypeKind::Vector && type.Kind != SpvTypeKind::Float && type.Kind != SpvTypeKind::Int)
            throw TranslationError("output \"" + name + "\" is not a scalar or vector");

        IoBinding io;
        io.Type       = Sm5OperandType::Output;
        io.Components = ComponentCount(m, typeId);
        SignatureElement e;
        e.ComponentType = SignatureTypeOf(m, typeId);
        e.Mask          = MaskOf(io.Components);

        if (d.BuiltIn)
        {
            // The stage is part of the condition: a position output from a pixel shader, or a
            // depth output from another stage, falls through to the error below.
            if (*d.BuiltIn == spv::BuiltInPosition && !isPixel)
            {
                io.Register    = nextFree++;
                e.SemanticName = "SV_Position";
                e.SystemValue  = uint32_t(Sm5SystemValue::Position);
                e.Register     = io.Register;
                IoDeclaration decl{ Sm5Op::DclOutputSiv, Sm5Operand::Dest(Sm5OperandType::Output, io.Register, e.Mask) };
                decl.HasSystemValue = true;
                decl.SystemValue    = e.SystemValue;
                m_ioDeclarations.push_back(decl);
            }
            else if (*d.BuiltIn == spv::BuiltInFragDepth && isPixel)
            {
                // Depth is written through its own operand type with one component and no index.
                // Its signature element carries kNoRegister in place of a register number.
                io.Type        = Sm5OperandType::OutputDepth;
                io.Indexless   = true;
                e.SemanticName = "SV_Depth";
                e.SystemValue  = uint32_t(Sm5SystemValue::Depth);
                e.Register     = kNoRegister;
                Sm5Operand operand = Sm5Operand::Bare(Sm5OperandType::OutputDepth, {});
                operand.NumComponents = 1;
                m_ioDeclarations.push_back(IoDeclaration{ Sm5Op::DclOutput, operand });
            }
            else
            {
                throw TranslationError("built-in output " + BuiltInName(*d.BuiltIn) + " (\"" + name +
                                       "\") is not supported");
            }
        }
        else
        {
            if (!d.Location)
                throw TranslationError("output \"" + name + "\" has neither a location nor a built-in");
            io.Register = *d.Location;
            e.Register  = io.Register;
            if (isPixel)
            {
                // A pixel output's location is its render target index, so location 2 becomes
                // SV_Target2 in register 2. A user semantic on the variable is ignored here.
                e.SemanticName  = "SV_Target";
                e.SemanticIndex = *d.Location;
                e.SystemValue   = uint32_t(Sm5SystemValue::Target);
            }
            else
            {
                // Uses the same split as BindInput, so an output and an input with the same
                // semantic, or with none and the same location, get matching names and indices.
                const auto [semantic, index] = SplitSemantic(d.UserSemantic, *d.Location);
                e.SemanticName  = semantic;
                e.SemanticIndex = index;
            }
            m_ioDeclarations.push_back(
                IoDeclaration{ Sm5Op::DclOutput, Sm5Operand::Dest(Sm5OperandType::Output, io.Register, e.Mask) });
        }
        m_outputs.push_back(e);
        m_io[variable.Id] = io;
    }

    // Returns null for an id that is not a bound resource, so callers can use it to test what a
    // variable is.
    const ResourceBinding* ShaderInterface::Resource(uint32_t variableId) const
    {
        const auto it = m_resources.find(variableId);
        return it == m_resources.end() ? nullptr : &it->second;
    }

    // Points at the stored entry itself, so changes made through it, such as adding used elements
    // or setting the comparison flag, show up in the declarations Declare writes afterwards.
    ResourceBinding* ShaderInterface::Resource(uint32_t variableId)
    {
        const auto it = m_resources.find(variableId);
        return it == m_resources.end() ? nullptr : &it->second;
    }

    const GroupSharedBinding* ShaderInterface::GroupShared(uint32_t variableId) const
    {
        const auto it = m_groupShared.find(variableId);
        return it == m_groupShared.end() ? nullptr : &it->second;
    }

    // Covers inputs and outputs alike, since both are stored in one map under their variable ids.
    const IoBinding* ShaderInterface::Io(uint32_t variableId) const
    {
        const auto it = m_io.find(variableId);
        return it == m_io.end() ? nullptr : &it->second;
    }

    // Writes the declaration for one register, and does so at most once per register class and
    // number. The set is owned by the caller and must be shared by all calls for one program.
    void ShaderInterface::DeclareResource(Sm5Program& program, const ResourceBinding& binding, uint32_t reg,
                                          std::set<std::pair<int, uint32_t>>& declared) const
    {
        // A failed insert means the register was already declared, so the later binding adds
        // nothing and the first one decides the dimension, stride and flags.
        if (!declared.insert({ RegisterClass(binding.Kind), reg }).second)
            return;
        const auto bare = [&](Sm5OperandType type) { return Sm5Operand::Bare(type, { Sm5Index{ reg } }); };
        switch (binding.Kind)
        {
        case ResourceKind::ConstantBuffer:
        {
            Sm5Operand cb = Sm5Operand::Source(Sm5OperandType::ConstantBuffer, reg, { 0, 1, 2, 3 });
            // The second index is the buffer size in registers, so a 20-byte buffer on register 0
            // is declared as cb0[2]. An empty struct has size 0 and is raised to 1.
            cb.Indices.push_back(Sm5Index{ std::max(binding.ConstantRegisters, 1u) });
            program.Declare(Sm5Op::DclConstantBuffer, { cb }, binding.DynamicallyIndexed ? kSm5CbDynamicIndexed : 0);
            break;
        }
        case ResourceKind::Sampler:
            program.Declare(Sm5Op::DclSampler, { bare(Sm5OperandType::Sampler) },
                            binding.Comparison ? kSm5SamplerComparison : 0);
            break;
        case ResourceKind::Texture:
            // The dimension travels in the controls, while the return type follows the operand as
            // a token of its own. Typed UAVs use the same layout.
            program.Declare(Sm5Op::DclResource, { bare(Sm5OperandType::Resource) },
                            uint32_t(binding.Dim) << kControlShift, { ReturnTypeToken(binding.Return) });
            break;
        case ResourceKind::TypedUav:
            program.Declare(Sm5Op::DclUavTyped, { bare(Sm5OperandType::Uav) }, uint32_t(binding.Dim) << kControlShift,
                            { ReturnTypeToken(binding.Return) });
            break;
        case ResourceKind::StructuredSrv:
            program.Declare(Sm5Op::DclResourceStructured, { bare(Sm5OperandType::Resource) }, 0, { binding.Stride });
            break;
        case ResourceKind::StructuredUav:
            program.Declare(Sm5Op::DclUavStructured, { bare(Sm5OperandType::Uav) }, 0, { binding.Stride });
            break;
        case ResourceKind::RawSrv:
            program.Declare(Sm5Op::DclResourceRaw, { bare(Sm5OperandType::Resource) });
            break;
        case ResourceKind::RawUav:
            program.Declare(Sm5Op::DclUavRaw, { bare(Sm5OperandType::Uav) });
            break;
        }
    }

    // Emits the declarations in a fixed order: global flags, resources, group-shared memory,
    // inputs and outputs, temporaries, then the thread group. It changes nothing in the interface,
    // so the bindings must be complete by now, and the caller supplies the number of temporaries.
    void ShaderInterface::Declare(Sm5Program& program, uint32_t tempCount) const
    {
        program.Declare(Sm5Op::DclGlobalFlags, {},
                        kSm5GlobalFlagRefactoringAllowed |
                            (m_module.EarlyFragmentTests ? kSm5GlobalFlagEarlyDepthStencil : 0));
        // glslang gives one texture two variables when it is both compared and sampled; the
        // register is declared once (the runtime refuses a second declaration).
        std::set<std::pair<int, uint32_t>> declared;
        for (const auto& [id, binding] : m_resources)
        {
            std::vector<uint32_t> registers;
            // An array declares only the elements listed as used: register 4 with elements 0 and 2
            // gives registers 4 and 6. If no element is listed, the array is not declared at all.
            if (binding.ArraySize == 0)
                registers.push_back(binding.Register);
            else
                for (uint32_t element : binding.UsedElements)
                    registers.push_back(binding.Register + element);
            for (uint32_t reg : registers)
                DeclareResource(program, binding, reg, declared);
        }
        // Group-shared memory is declared as raw, addressed in bytes, with its size rounded up to
        // a multiple of 4: 10 would become (10 + 3) / 4 * 4 = 12.
        for (const auto& [id, g] : m_groupShared)
            program.Declare(Sm5Op::DclTgsmRaw,
                            { Sm5Operand::Bare(Sm5OperandType::ThreadGroupSharedMemory, { Sm5Index{ g.Register } }) }, 0,
                            { (g.ByteSize + 3) / 4 * 4 });
        // These were queued in binding order. The extra system value token is added only where one
        // was set, because a plain declaration has no place for it.
        for (const IoDeclaration& decl : m_ioDeclarations)
            program.Declare(decl.Op, { decl.Operand }, decl.Controls,
                            decl.HasSystemValue ? std::vector<uint32_t>{ decl.SystemValue } : std::vector<uint32_t>{});
        // A shader without temporaries gets no such declaration, instead of one with a count of 0.
        if (tempCount > 0)
            program.Declare(Sm5Op::DclTemps, {}, 0, { tempCount });
        // The thread group size has a meaning only for compute shaders, so other stages leave it
        // out.
        if (m_module.Model == spv::ExecutionModelGLCompute)
            program.Declare(Sm5Op::DclThreadGroup, {}, 0,
                            { m_module.LocalSize[0], m_module.LocalSize[1], m_module.LocalSize[2] });
    }
} // namespace vessra::spirv2dxbc
