// Image side of the emitter: sampling, fetches, typed UAV reads and writes, size queries and
// gathers on the textures and samplers the shader binds.

#include "instruction_emitter.h"

#include "translation_error.h"

#include <string>

namespace vessra::spirv2dxbc
{
    namespace
    {
        // SPIR-V mask bits that announce which optional operands follow an image instruction.
        constexpr uint32_t kImageBias        = 0x1;
        constexpr uint32_t kImageLod         = 0x2;
        constexpr uint32_t kImageGrad        = 0x4;
        constexpr uint32_t kImageConstOffset = 0x8;
        constexpr uint32_t kImageOffset      = 0x10;
        constexpr uint32_t kImageConstOffsets = 0x20;
        constexpr uint32_t kImageSample      = 0x40;
        constexpr uint32_t kImageMinLod      = 0x80;
        constexpr uint32_t kKnownImageOperands = kImageBias | kImageLod | kImageGrad | kImageConstOffset | kImageSample;

        // An offset token holds this value in its low bits and one four-bit field per axis,
        // starting at bits 9, 13 and 17.
        constexpr uint32_t kExtendedSampleControls = 1;
        constexpr uint32_t kOffsetShift            = 9;
        constexpr uint32_t kOffsetBits             = 4;
        // The w component: ld takes the mip level there, and resinfo returns the number of levels
        // there.
        constexpr uint32_t kMipComponent           = 3;
        // Stand-ins for the registers of an array element picked at run time.
        constexpr uint32_t kNoRegister         = 0xFFFFFFFF;
        constexpr uint32_t kImagePlaceholder   = 0xFFFFFFFE;
        constexpr uint32_t kSamplerPlaceholder = 0xFFFFFFFD;
        // Copies of one image instruction for an element picked at run time.
        constexpr uint64_t kMaxElementCopies = 256;

        // SPIR-V ids of the optional operands. Zero means absent, which is unambiguous because 0
        // is not a valid id.
        struct ImageOperands
        {
            uint32_t Bias = 0, Lod = 0, GradX = 0, GradY = 0, ConstOffset = 0, Sample = 0;
        };

        // Reads the optional operands, where `at` is the position of the mask word. An instruction
        // that ends before it has no options, and all ids stay 0. A mask that promises more words
        // than the instruction has makes o.at throw.
        ImageOperands ParseImageOperands(const std::vector<uint32_t>& o, size_t at)
        {
            ImageOperands result;
            if (at >= o.size())
                return result;
            const uint32_t mask = o[at];
            if (mask & ~kKnownImageOperands)
            {
                if (mask & (kImageOffset | kImageConstOffsets))
                    throw TranslationError("image offsets that are not constants are not supported");
                if (mask & kImageMinLod)
                    throw TranslationError("image operand MinLod is not supported");
                throw TranslationError("image operands " + std::to_string(mask) + " are not supported");
            }
            // Operands are stored in ascending order of their mask bits, so these reads must keep
            // that order. For mask 0xA at position 2, Lod is o[3] and ConstOffset is o[4]; a
            // gradient takes two words.
            size_t next = at + 1;
            if (mask & kImageBias)        result.Bias = o.at(next++);
            if (mask & kImageLod)         result.Lod = o.at(next++);
            if (mask & kImageGrad)        { result.GradX = o.at(next++); result.GradY = o.at(next++); }
            if (mask & kImageConstOffset) result.ConstOffset = o.at(next++);
            if (mask & kImageSample)      result.Sample = o.at(next++);
            return result;
        }
    } // namespace

    // Resolves an access chain into a resource array and records the chosen element under the
    // chain's result id. It also marks which elements the shader uses. The variable must already
    // be known to the interface, because the lookup is dereferenced at once.
    void InstructionEmitter::ResourceElement(const SpvInstruction& in)
    {
        const auto&      o       = in.Operands;
        ResourceBinding& binding = *m_interface.Resource(o[0]);
        const std::string name   = m_module.NameOf(o[0]);
        if (o.size() != 2)
            throw TranslationError("an access chain into resource array \"" + name + "\" with more than one index");
        ResourceRef ref;
        ref.Variable = o[0];
        if (m_module.IsScalarConstant(o[1]))
        {
            ref.Element = m_module.ScalarConstant(o[1]);
            if (ref.Element >= binding.ArraySize)
                throw TranslationError("index " + std::to_string(ref.Element) + " is past the end of resource array \"" +
                                       name + "\" (" + std::to_string(binding.ArraySize) + " elements)");
            binding.UsedElements.insert(ref.Element);
        }
        else
        {
            // The index is known only when the shader runs, so every element of the array counts
            // as used.
            ref.Dynamic = true;
            ref.Index   = Scalar(o[1]);
            for (uint32_t k = 0; k < binding.ArraySize; ++k)
                binding.UsedElements.insert(k);
        }
        m_resourceElements[in.Result] = ref;
    }

    // Calls body with the register of the element that ref selects. A fixed element gives one
    // direct call and no control flow: base register 4 and element 2 call body(6). A run-time
    // index gives a switch with one case per element, and body is called for each while
    // translating, so it must emit a complete copy of the work each time.
    template <typename Body>
    void InstructionEmitter::ForEachElement(const ResourceRef& ref, uint32_t resultId, Body&& body)
    {
        const ResourceBinding& binding = BindingOf(ref.Variable);
        if (!ref.Dynamic)
        {
            body(binding.Register + ref.Element);
            return;
        }
        m_program.Emit(Sm5Op::Switch, { Component(ref.Index, 0) });
        for (uint32_t k = 0; k < binding.ArraySize; ++k)
        {
            m_program.Emit(Sm5Op::Case, { Sm5Operand::Immediate(k) });
            body(binding.Register + k);
            // Leaves only the innermost switch. When two of these are nested, the outer case still
            // needs its own break after the inner EndSwitch.
            m_program.Emit(Sm5Op::Break, {});
        }
        // An index past the end reads zeros and writes nothing.
        m_program.Emit(Sm5Op::Default, {});
        // Needs the result to be defined already. EmitImage ensures this by recording the
        // instruction, which defines the result, before it opens the switch. A result id of 0
        // means there is nothing to clear.
        if (resultId != 0)
            for (const Leaf& leaf : ValueOf(resultId))
                m_program.Emit(Sm5Op::Mov, { Dst(leaf), Sm5Operand::Immediate4({ 0, 0, 0, 0 }) });
        m_program.Emit(Sm5Op::Break, {});
        m_program.Emit(Sm5Op::EndSwitch, {});
    }

    // Traces the operand back to its image and, if there is one, its sampler, then has EmitImageOp
    // translate the instruction. With fixed elements that happens directly. If either is picked at
    // run time, the translation is recorded once with placeholder registers and replayed inside
    // switches built by ForEachElement.
    void InstructionEmitter::EmitImage(const SpvInstruction& in)
    {
        const auto& o = in.Operands;
        const auto imageIt = m_imageOf.find(o[0]);
        if (imageIt == m_imageOf.end())
            throw TranslationError("an image operation on an image the translator cannot trace to its resource");
        const ResourceRef      image   = imageIt->second;
        const ResourceBinding& binding = BindingOf(image.Variable);
        // A missing sampler is no error at this point, since fetches, reads, writes and queries
        // work without one. EmitImageOp throws if the operation turns out to need it.
        const auto             samplerIt = m_samplerOf.find(o[0]);
        const bool             hasSampler = samplerIt != m_samplerOf.end();
        const ResourceRef      sampler = hasSampler ? samplerIt->second : ResourceRef{};
        const uint32_t         samplerBase = hasSampler ? BindingOf(sampler.Variable).Register : kNoRegister;

        if (!image.Dynamic && !sampler.Dynamic)
        {
            EmitImageOp(in, binding, binding.Register + image.Element,
                        hasSampler ? samplerBase + sampler.Element : kNoRegister);
            return;
        }
        // An element picked at run time: the instruction is emitted once per element (per pair
        // when both are picked), with the registers swapped in for placeholders. The driver's
        // compile at first use grows faster than the copies (measured: 250 copies 1 s, 1000
        // copies 17 s, a 1000 texture by 20 sampler pick 12 GB and no frame), so past a few
        // hundred the shader is refused.
        const uint32_t imageCount   = image.Dynamic ? binding.ArraySize : 1;
        const uint32_t samplerCount = sampler.Dynamic ? BindingOf(sampler.Variable).ArraySize : 1;
        // The product is formed in 64 bits so that large arrays cannot wrap past the limit. 64
        // textures with 4 samplers make exactly 256 copies and pass; 65 with 4 make 260 and are
        // refused.
        if (uint64_t(imageCount) * samplerCount > kMaxElementCopies)
        {
            // Modules without debug names still name the array by its first register.
            auto describe = [&](uint32_t variable, char registerClass, uint32_t count) {
                std::string name = m_module.NameOf(variable);
                if (name.starts_with('%'))
                    name = registerClass + std::to_string(BindingOf(variable).Register);
                return "\"" + name + "\" (" + std::to_string(count) + " elements)";
            };
            std::string picked = image.Dynamic ? describe(image.Variable, binding.Kind == ResourceKind::TypedUav ? 'u' : 't',
                                                          imageCount)
                                               : std::string();
            if (sampler.Dynamic)
                picked += (picked.empty() ? "" : " and ") + describe(sampler.Variable, 's', samplerCount);
            throw TranslationError("resource array index picked at run time: " + picked + " would need " +
                                   std::to_string(uint64_t(imageCount) * samplerCount) +
                                   " copies of the instruction; at most " + std::to_string(kMaxElementCopies) +
                                   " are made (the runtime here has no descriptor arrays)");
        }
        // EmitImageOp runs once here, not once per element, so the result and any temporaries are
        // allocated a single time and all copies write the same registers. That is what lets later
        // code read one result whichever case ran.
        m_program.BeginCapture();
        EmitImageOp(in, binding, image.Dynamic ? kImagePlaceholder : binding.Register + image.Element,
                    !hasSampler ? kNoRegister : sampler.Dynamic ? kSamplerPlaceholder : samplerBase + sampler.Element);
        const std::vector<Sm5Instruction> recorded = m_program.EndCapture();
        auto replay = [&](uint32_t imageRegister, uint32_t samplerRegister) {
            // Copied by value on purpose: the recording must keep its placeholders for the next
            // replay.
            for (Sm5Instruction instruction : recorded)
            {
                for (Sm5Operand& operand : instruction.Operands)
                {
                    // The registers to replace appear as a single absolute index, so operands with
                    // another index form are passed through unchanged.
                    if (operand.Indices.size() != 1 || operand.Indices[0].HasRelative)
                        continue;
                    uint32_t& reg = operand.Indices[0].Immediate;
                    // The operand type is checked along with the number, so that only a sampler
                    // operand receives a sampler register; the branch below does the same for
                    // images.
                    if (operand.Type == Sm5OperandType::Sampler && reg == kSamplerPlaceholder)
                        reg = samplerRegister;
                    else if ((operand.Type == Sm5OperandType::Resource || operand.Type == Sm5OperandType::Uav) &&
                             reg == kImagePlaceholder)
                        reg = imageRegister;
                }
                m_program.Emit(instruction.Op, instruction.Operands, instruction.Controls, instruction.Extended);
            }
        };
        // Picking among 3 textures from t4 and 2 samplers from s0 gives an outer switch of three
        // cases, each with an inner switch of two: (4, 0), (4, 1), (5, 0) and so on, six copies in
        // all. If only the sampler is dynamic, the outer call emits no switch and the image
        // register is already final in the recording.
        ForEachElement(image, in.Result, [&](uint32_t imageRegister) {
            // With a fixed sampler, or none, the recording holds no sampler placeholder, so the
            // kNoRegister passed here is never written into an operand.
            if (!sampler.Dynamic)
                replay(imageRegister, kNoRegister);
            else
                ForEachElement(sampler, in.Result,
                               [&](uint32_t samplerRegister) { replay(imageRegister, samplerRegister); });
        });
    }

    // Translates one image instruction for given registers. Either register may be a placeholder,
    // so both must go into operands unchanged: arithmetic on them here would keep the replay in
    // EmitImage from recognising them.
    void InstructionEmitter::EmitImageOp(const SpvInstruction& in, const ResourceBinding& image, uint32_t imageRegister,
                                         uint32_t samplerRegister)
    {
        const auto&      o   = in.Operands;
        const bool       uav = image.Kind == ResourceKind::TypedUav;
        const Sm5Operand resource =
            Sm5Operand::Source(uav ? Sm5OperandType::Uav : Sm5OperandType::Resource, imageRegister, { 0, 1, 2, 3 });
        const bool isBuffer = image.Dim == Sm5ResourceDim::Buffer;

        // Builds the sampler operand and throws if there is none. Gathers select their channel
        // through its swizzle: component 2 gives { 2, 2, 2, 2 }, while component 0 keeps the plain
        // order, whose first entry is already 0.
        auto sampler = [&](uint8_t component = 0) {
            if (samplerRegister == kNoRegister)
                throw TranslationError("a sampling operation without a sampler");
            const uint8_t c = component;
            return Sm5Operand::Source(Sm5OperandType::Sampler, samplerRegister,
                                      component == 0 ? std::array<uint8_t, 4>{ 0, 1, 2, 3 }
                                                     : std::array<uint8_t, 4>{ c, c, c, c });
        };
        // Packs constant texel offsets into an extended opcode token, or returns an empty list
        // when there is no offset. Each offset keeps its low four bits, which in two's complement
        // cover -8 to 7. For (-1, 2) that is 15 << 9 | 2 << 13 | 1 = 0x5E01.
        auto offsetToken = [&](uint32_t constantId) -> std::vector<uint32_t> {
            if (constantId == 0)
                return {};
            const Leaf& offsets = Scalar(constantId);
            if (offsets.Type != Sm5OperandType::Immediate32)
                throw TranslationError("image offsets that are not constants are not supported");
            uint32_t token = kExtendedSampleControls;
            for (uint32_t i = 0; i < offsets.Count; ++i)
                token |= (offsets.Immediates[i] & ((1u << kOffsetBits) - 1)) << (kOffsetShift + kOffsetBits * i);
            return { token };
        };
        // Allocates the destination, sized by the result type, and binds it to the result id. An
        // operation that has a result must call this once; the write case has none and does not.
        auto result = [&]() {
            const Leaf dst = NewLeaf(in.Result, 0, ComponentCount(m_module, in.Type));
            Define(in.Result, { dst });
            return dst;
        };

        switch (in.Op)
        {
        case spv::OpImageSampleImplicitLod:
        case spv::OpImageSampleExplicitLod:
        {
            const ImageOperands ops  = ParseImageOperands(o, 2);
            const Sm5Operand    coord = Src(Scalar(o[1]));
            const Leaf          dst  = result();
            const auto          ext  = offsetToken(ops.ConstOffset);
            // One form is chosen from whichever operand is present: gradients, then an explicit
            // level, then a bias, and otherwise the implicit level.
            if (ops.GradX)
                m_program.Emit(Sm5Op::SampleD, { Dst(dst), coord, resource, sampler(), Src(Scalar(ops.GradX)),
                                                 Src(Scalar(ops.GradY)) }, 0, ext);
            else if (ops.Lod)
                m_program.Emit(Sm5Op::SampleL, { Dst(dst), coord, resource, sampler(), Component(Scalar(ops.Lod), 0) },
                               0, ext);
            else if (ops.Bias)
                m_program.Emit(Sm5Op::SampleB, { Dst(dst), coord, resource, sampler(), Component(Scalar(ops.Bias), 0) },
                               0, ext);
            else
                m_program.Emit(Sm5Op::Sample, { Dst(dst), coord, resource, sampler() }, 0, ext);
            return;
        }
        case spv::OpImageSampleDrefImplicitLod:
        case spv::OpImageSampleDrefExplicitLod:
        {
            // The depth reference sits at o[2], which moves the mask word to position 3.
            const ImageOperands ops = ParseImageOperands(o, 3);
            const Leaf          dst = result();
            // A copy, because the offset path below replaces it with a shifted coordinate.
            Leaf                coord = Scalar(o[1]);
            if (ops.ConstOffset)
            {
                // The runtime here drops texel offsets of comparison sampling silently. At level 0
                // the offset is exact as a coordinate shift of offset / size; with an implicit level
                // the level's size is unknown, so that form is refused.
                if (in.Op == spv::OpImageSampleDrefImplicitLod)
                    throw TranslationError("depth comparison with a texel offset needs a level of 0 "
                                           "(SampleCmpLevelZero) here: the runtime ignores such offsets");
                const Leaf& offset = Scalar(ops.ConstOffset);
                const Leaf  size   = TempLeaf(NewTemp(), offset.Count);
                // Reads the size of level 0 as integers, which are converted to float for the
                // division. An offset of 2 on a width of 512 becomes a shift of 2 / 512 =
                // 0.00390625.
                m_program.Emit(Sm5Op::ResInfo, { Dst(size), Sm5Operand::Immediate(0), resource }, kSm5ResInfoUint);
                Unary(Sm5Op::UtoF, size, size);
                Leaf shift = TempLeaf(NewTemp(), offset.Count);
                Unary(Sm5Op::ItoF, shift, offset);
                Binary(Sm5Op::Div, shift, shift, size);
                const Leaf shifted = TempLeaf(NewTemp(), coord.Count);
                // The whole coordinate is copied first because the add below writes only as many
                // components as the offset has. For a 2D array the mask is (1 << 2) - 1 = 3, so x
                // and y are shifted and the layer in z stays as it was.
                Move(shifted, coord);
                m_program.Emit(Sm5Op::Add, { Sm5Operand::Dest(Sm5OperandType::Temp, shifted.Register,
                                                              uint8_t((1u << offset.Count) - 1)),
                                             Src(coord), Src(shift) });
                coord = shifted;
            }
            if (in.Op == spv::OpImageSampleDrefExplicitLod)
            {
                // sample_c_lz has level 0 built in and takes no level operand, so the level must
                // be a constant that is known to be 0 while translating.
                if (ops.GradX || !ops.Lod || !m_module.IsScalarConstant(ops.Lod) || m_module.ScalarConstant(ops.Lod) != 0)
                    throw TranslationError("depth comparison at a level other than 0 has no shader model 5 form");
                m_program.Emit(Sm5Op::SampleCLz, { Dst(dst), Src(coord), resource, sampler(),
                                                   Component(Scalar(o[2]), 0) });
            }
            else
                m_program.Emit(Sm5Op::SampleC, { Dst(dst), Src(coord), resource, sampler(),
                                                 Component(Scalar(o[2]), 0) });
            return;
        }
        case spv::OpImageFetch:
        {
            const ImageOperands ops   = ParseImageOperands(o, 2);
            const Leaf&         coord = Scalar(o[1]);
            const Leaf          dst   = result();
            if (isBuffer)
            {
                // Buffers have neither mip levels nor samples, so the element index in x is the
                // whole address.
                m_program.Emit(Sm5Op::Ld, { Dst(dst), Component(coord, 0), resource });
                return;
            }
            // The mip level travels in the address's last component.
            const Leaf address = TempLeaf(NewTemp(), 4);
            // Writes only the components the coordinate has: two give mask 3, three give mask 7.
            // The level is added to w afterwards.
            m_program.Emit(Sm5Op::Mov, { Sm5Operand::Dest(Sm5OperandType::Temp, address.Register, uint8_t((1u << coord.Count) - 1)),
                                         Src(coord) });
            // Multisampled textures have no mip levels. The sample index travels as its own
            // operand, so w is left unset.
            if (ops.Sample)
            {
                m_program.Emit(Sm5Op::LdMs, { Dst(dst), Src(address), resource, Component(Scalar(ops.Sample), 0) }, 0,
                               offsetToken(ops.ConstOffset));
                return;
            }
            // Without an explicit level the fetch reads level 0.
            m_program.Emit(Sm5Op::Mov, { Sm5Operand::Dest(Sm5OperandType::Temp, address.Register, 1u << kMipComponent),
                                         ops.Lod ? Component(Scalar(ops.Lod), 0) : Sm5Operand::Immediate(0) });
            m_program.Emit(Sm5Op::Ld, { Dst(dst), Src(address), resource }, 0, offsetToken(ops.ConstOffset));
            return;
        }
        case spv::OpImageRead:
        {
            const Leaf dst = result();
            m_program.Emit(Sm5Op::LdUavTyped, { Dst(dst), Src(Scalar(o[1])), resource });
            return;
        }
        case spv::OpImageWrite:
            // A typed UAV store has to write all four components, hence the full mask.
            m_program.Emit(Sm5Op::StoreUavTyped, { Sm5Operand::Dest(Sm5OperandType::Uav, imageRegister, 0xF),
                                                   Src(Scalar(o[1])), Src(Scalar(o[2])) });
            return;
        case spv::OpImageQuerySizeLod:
        case spv::OpImageQuerySize:
        {
            const Leaf dst = result();
            if (isBuffer)
                m_program.Emit(Sm5Op::BufInfo, { Dst(dst), resource });
            else
                m_program.Emit(Sm5Op::ResInfo,
                               { Dst(dst), in.Op == spv::OpImageQuerySizeLod ? Component(Scalar(o[1]), 0)
                                                                             : Sm5Operand::Immediate(0),
                                 resource },
                               kSm5ResInfoUint);
            return;
        }
        case spv::OpImageQueryLevels:
        {
            const Leaf dst        = result();
            Sm5Operand levelsOnly = resource;
            // The level count comes back in w, but the scalar result is stored in x. Repeating w
            // across the swizzle brings it there.
            levelsOnly.Swizzle    = { kMipComponent, kMipComponent, kMipComponent, kMipComponent };
            m_program.Emit(Sm5Op::ResInfo, { Dst(dst), Sm5Operand::Immediate(0), levelsOnly }, kSm5ResInfoUint);
            return;
        }
        case spv::OpImageGather:
        {
            const ImageOperands ops       = ParseImageOperands(o, 3);
            // The channel becomes part of the sampler operand's swizzle, so it has to be known
            // while translating and cannot come from a register.
            const uint32_t      component = m_module.ScalarConstant(o[2]);
            const Leaf          dst       = result();
            m_program.Emit(Sm5Op::Gather4, { Dst(dst), Src(Scalar(o[1])), resource, sampler(uint8_t(component)) }, 0,
                           offsetToken(ops.ConstOffset));
            return;
        }
        case spv::OpImageDrefGather:
        {
            const ImageOperands ops = ParseImageOperands(o, 3);
            const Leaf          dst = result();
            // o[2] is the depth reference here, not a channel, so the sampler keeps its default
            // swizzle.
            m_program.Emit(Sm5Op::Gather4C, { Dst(dst), Src(Scalar(o[1])), resource, sampler(),
                                              Component(Scalar(o[2]), 0) }, 0, offsetToken(ops.ConstOffset));
            return;
        }
        default:
            throw TranslationError("SPIR-V image instruction " + std::to_string(uint32_t(in.Op)) + " is not supported");
        }
    }
} // namespace vessra::spirv2dxbc
