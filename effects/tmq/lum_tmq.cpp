/*
 * Computes the constant block of a tone-mapping compute shader from a dispatch description and
 * records one job that runs it over the input image in 16 x 16 tiles. Create checks the backend
 * interface, makes a backend context and a pipeline, and keeps them in private state laid over the
 * caller's opaque block. Dispatch works out all constants first, then registers the two images,
 * schedules and executes the job and releases the images again. A context must be created before
 * it is dispatched; the created flag and the device decide whether dispatch and destroy do
 * anything.
 */
#include "lum_tmq.h"

#include "lum_effect_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

namespace
{
    // Resource identifiers of the effect (the ids PatchResourceBindings writes into bindings).
    constexpr uint32_t kIdInput         = 1; // r_input_color, SRV entry
    constexpr uint32_t kIdOutput        = 2; // rw_output_color, UAV entry
    // The ids index srvResources and uavResources directly, so this is the highest id plus one and
    // slot 0 stays empty. A new id has to raise it.
    constexpr uint32_t kResourceCount   = 3;
    constexpr uint32_t kConstantBlockId = 0;
    // The group counts add 15 before shifting by this amount; both numbers have to change together
    // with the shader's group size.
    constexpr uint32_t kTileShift       = 4; // one group per 16 x 16 pixels

    constexpr LumBindingName kSrvTextureNames[]     = { { kIdInput, u"r_input_color" } };
    constexpr LumBindingName kUavTextureNames[]     = { { kIdOutput, u"rw_output_color" } };
    constexpr LumBindingName kConstantBufferNames[] = { { kConstantBlockId, u"cbTMQ" } };
    constexpr LumBindingNameTables kBindingNames    = { { kSrvTextureNames, std::size(kSrvTextureNames) },
                                                        { nullptr, 0 },
                                                        { kUavTextureNames, std::size(kUavTextureNames) },
                                                        { nullptr, 0 },
                                                        { kConstantBufferNames, std::size(kConstantBufferNames) } };

    // Word positions of the constant block.
    constexpr uint32_t kControlWords   = 96;
    // From here on the words are plain integers, placed after the 96 control words, which hold
    // float bits or packed halves.
    constexpr uint32_t kWordShoulder   = 96;
    constexpr uint32_t kWordCon        = 97;
    constexpr uint32_t kWordSoft       = 98;
    constexpr uint32_t kWordCon2       = 99;
    constexpr uint32_t kWordClip       = 100;
    constexpr uint32_t kWordScaleOnly  = 101;
    constexpr uint32_t kWordDisplay    = 102; // the shader's display encoding
    // The packed range lies inside the control words. That works because ComputeConstants sets
    // none of them above word 38; a value put into words 64 to 83 would be overwritten by the
    // packing.
    constexpr uint32_t kPackedFirst    = 64;  // words 64 to 83 hold words 0 to 39 as 16-bit floats
    constexpr uint32_t kPackedSources  = 40;
    static_assert(kWordDisplay < LUM_TMQ_CONSTANT_WORDS);

    // This state lives in the caller's block and is reached by a cast, so it has to stay free of
    // members that need construction or destruction: it is set up and cleared with memset.
    struct TmqContextPrivate
    {
        // Includes the backend interface. Later calls go through this copy, so the caller's
        // description may be gone after create.
        LumTmqContextDescription description;
        uint32_t                 effectContextId;
        LumDevice                device; // copied from the interface
        // Set as the very last step of a successful create; a zeroed block therefore counts as
        // never created.
        bool                     created;
        LumDeviceCapabilities    capabilities;
        LumConstantBuffer        constants;
        LumPipelineState         pipeline;
        LumResourceInternal      srvResources[kResourceCount];
        LumResourceInternal      uavResources[kResourceCount];
    };
    static_assert(sizeof(TmqContextPrivate) <= sizeof(LumTmqContext), "the private state must fit the public block");
    static_assert(alignof(TmqContextPrivate) <= alignof(LumTmqContext), "the public block must be aligned for the private state");

    // Valid only while the two assertions above hold, since the public block's size and alignment
    // are all the storage there is.
    TmqContextPrivate& Private(LumTmqContext* context) { return *reinterpret_cast<TmqContextPrivate*>(context); }

    // ---- Colour maths -------------------------------------------------------------------------

    using Mat3 = std::array<float, 9>; // row major

    // Chromaticity coordinates, x first and then y. RgbToXyz divides by every y, so none of them
    // may be zero.
    struct Primaries
    {
        float red[2];
        float green[2];
        float blue[2];
        float white[2];
    };

    constexpr Primaries kRec709  = { { 0.64f, 0.33f }, { 0.3f, 0.6f }, { 0.15f, 0.06f }, { 0.3127f, 0.329f } };
    constexpr Primaries kP3      = { { 0.68f, 0.32f }, { 0.265f, 0.69f }, { 0.15f, 0.06f }, { 0.3127f, 0.329f } };
    constexpr Primaries kRec2020 = { { 0.708f, 0.292f }, { 0.17f, 0.797f }, { 0.131f, 0.046f }, { 0.3127f, 0.329f } };

    enum class Gamut
    {
        Rec709,
        P3,
        Rec2020,
        Display
    };

    struct SetupRow
    {
        Gamut    working;
        Gamut    output;
        Gamut    container;
        uint32_t scale; // 0: 1.0, 1: max x 0.0001, 2: (max x 0.0001) x 125, 3: max x 0.0125
        // The table keeps some rules that ComputeConstants builds on: con and soft are set
        // together, con2 and scaleOnly never are, and each row with a scale other than 0 has one
        // of those two, so the scale always reaches the constants.
        bool     con, soft, con2, clip, scaleOnly;
    };

    constexpr Gamut W709 = Gamut::Rec709, WP3 = Gamut::P3, W2020 = Gamut::Rec2020, WDisp = Gamut::Display;
    // [colour space][display mode]
    constexpr SetupRow kSetup[3][5] = {
        { { W709, W709, W709, 0, false, false, false, false, false },
          { W709, W709, W2020, 1, false, false, true, true, false },
          { W709, W709, W709, 2, false, false, false, false, true },
          { W709, W709, W2020, 1, false, false, true, true, false },
          { W709, W709, W709, 3, false, false, false, false, true } },
        { { WP3, W709, W709, 0, true, true, false, false, false },
          { WP3, WP3, W2020, 1, false, false, true, true, false },
          { WP3, W2020, W709, 2, false, false, true, false, false },
          { WP3, WDisp, W2020, 1, true, true, true, false, false },
          { WP3, WDisp, W709, 3, true, true, true, false, false } },
        { { W2020, W709, W709, 0, true, true, false, false, false },
          { W2020, W2020, W2020, 1, false, false, false, false, true },
          { W2020, W2020, W709, 2, false, false, true, false, false },
          { W2020, WDisp, W2020, 1, true, true, true, false, false },
          { W2020, WDisp, W709, 3, true, true, true, false, false } },
    };

    Primaries PrimariesOf(Gamut gamut, const LumTmqDispatchDescription& d)
    {
        switch (gamut)
        {
        case Gamut::Rec709: return kRec709;
        case Gamut::P3: return kP3;
        case Gamut::Rec2020: return kRec2020;
        case Gamut::Display: break;
        }
        // Only Gamut::Display gets here. Its primaries come from the caller, which makes them the
        // only ones that can fail ValidPrimaries.
        Primaries display = {};
        std::copy(std::begin(d.displayRedPrimary), std::end(d.displayRedPrimary), display.red);
        std::copy(std::begin(d.displayGreenPrimary), std::end(d.displayGreenPrimary), display.green);
        std::copy(std::begin(d.displayBluePrimary), std::end(d.displayBluePrimary), display.blue);
        std::copy(std::begin(d.displayWhitePoint), std::end(d.displayWhitePoint), display.white);
        return display;
    }

    float Determinant(const Mat3& m)
    {
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    }

    // Inverse by cofactors over the determinant; a singular matrix gives non-finite entries,
    // which the caller's finiteness check refuses.
    Mat3 Inverse(const Mat3& m)
    {
        const float inv = 1.0f / Determinant(m);
        // The cofactors are written already transposed, so the result is row major like the input.
        return { (m[4] * m[8] - m[5] * m[7]) * inv, (m[2] * m[7] - m[1] * m[8]) * inv, (m[1] * m[5] - m[2] * m[4]) * inv,
                 (m[5] * m[6] - m[3] * m[8]) * inv, (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
                 (m[3] * m[7] - m[4] * m[6]) * inv, (m[1] * m[6] - m[0] * m[7]) * inv, (m[0] * m[4] - m[1] * m[3]) * inv };
    }

    Mat3 Multiply(const Mat3& a, const Mat3& b)
    {
        // Entry (i, j) is row i of a times column j of b, so with column vectors the product
        // applies b first and then a.
        Mat3 r = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
        return r;
    }

    // RGB to XYZ: the primaries' xyz over their y as columns, each scaled so that RGB (1, 1, 1)
    // is the white point with Y = 1.
    Mat3 RgbToXyz(const Primaries& p)
    {
        const float* xy[3] = { p.red, p.green, p.blue };
        Mat3         columns = {};
        for (int c = 0; c < 3; ++c)
        {
            // Row 0 holds X, row 1 holds Y and row 2 holds Z, with one primary per column.
            // Dividing by y makes each Y equal to 1 for now.
            columns[c]     = xy[c][0] / xy[c][1];
            columns[3 + c] = 1.0f;
            columns[6 + c] = (1.0f - xy[c][0] - xy[c][1]) / xy[c][1];
        }
        const float white[3] = { p.white[0] / p.white[1], 1.0f, (1.0f - p.white[0] - p.white[1]) / p.white[1] };
        const Mat3  inv      = Inverse(columns);
        // Solves for how much of each primary adds up to the white point. Since every Y was 1, the
        // middle row of the result ends up holding these amounts, the luminance weights that
        // ComputeConstants reads from entries 3 to 5.
        float       scale[3];
        for (int i = 0; i < 3; ++i)
            scale[i] = inv[i * 3] * white[0] + inv[i * 3 + 1] * white[1] + inv[i * 3 + 2] * white[2];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                columns[r * 3 + c] *= scale[c];
        return columns;
    }

    // ---- 16-bit packing -----------------------------------------------------------------------

    struct HalfTables
    {
        // Indexed by the top nine bits of a float, sign and exponent. The half is base plus the
        // mantissa shifted right by shift, so packing needs no branches.
        uint16_t base[512];
        uint8_t  shift[512];
    };

    constexpr HalfTables MakeHalfTables()
    {
        HalfTables t = {};
        for (int i = 0; i < 256; ++i)
        {
            const int e = i - 127;
            uint16_t  base;
            uint8_t   shift;
            if (e < -24)
            {
                // Below 2^-24 nothing is left: a shift of 24 drops all 23 mantissa bits, so only
                // the sign survives.
                base  = 0;
                shift = 24;
            }
            else if (e < -14)
            {
                // Subnormal halves: the base is the implicit leading one moved into the mantissa.
                // For e = -15 it is 0x0200 with shift 14, and for e = -24 it is 0x0001 with shift
                // 23.
                base  = static_cast<uint16_t>(0x0400 >> (-e - 14));
                shift = static_cast<uint8_t>(-e - 1);
            }
            else if (e <= 15)
            {
                base  = static_cast<uint16_t>((e + 15) << 10);
                shift = 13;
            }
            else
            {
                // Too large, infinite and NaN inputs all become the largest finite half, because
                // the shift drops their mantissas.
                base  = 0x7BFF;
                shift = 24;
            }
            t.base[i]         = base;
            t.base[i | 0x100] = static_cast<uint16_t>(base | 0x8000);
            t.shift[i]        = shift;
            t.shift[i | 0x100] = shift;
        }
        return t;
    }

    constexpr HalfTables kHalfTables = MakeHalfTables();

    uint32_t PackHalf(uint32_t bits)
    {
        const uint32_t index = bits >> 23;
        // For 1.5 the index is 127, the base 0x3C00, and 0x400000 >> 13 adds 0x0200, giving
        // 0x3E00. The shifted mantissa is at most 0x03FF for normal halves, so the sum cannot
        // carry into the exponent; dropped bits are truncated, not rounded.
        return kHalfTables.base[index] + ((bits & 0x007FFFFFu) >> kHalfTables.shift[index]);
    }

    uint32_t Bits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    bool ValidPrimaries(const Primaries& p)
    {
        for (const float* xy : { p.red, p.green, p.blue, p.white })
            if (!std::isfinite(xy[0]) || !std::isfinite(xy[1]) || xy[1] == 0.0f)
                return false;
        return true;
    }

    // The 104 words of one dispatch into words; nothing is written on an error.
    LumErrorCode ComputeConstants(const LumTmqDispatchDescription& d, uint32_t (&out)[LUM_TMQ_CONSTANT_WORDS])
    {
        // Must come before the table lookup, as both values are used as indices into kSetup.
        if (d.colorSpace > LUM_TMQ_COLOR_SPACE_REC2020 || d.displayMode > LUM_TMQ_DISPLAYMODE_SWHDR_SCRGB)
            return LUM_ERROR_INVALID_ENUM;
        const SetupRow& row = kSetup[d.colorSpace][d.displayMode];

        // Starts at zero, so a control word that the chosen row does not use reaches the shader as
        // 0.
        float ctl[kControlWords] = {};
        const float c1 = d.contrast + 1.0f;
        for (int i = 0; i < 3; ++i)
            ctl[i] = d.saturation[i] + c1;
        ctl[3] = c1;

        float g = d.softGap;
        // The comparison is negated so that NaN fails it as well. The floor also keeps the
        // division by g further down away from zero.
        if (!(g > 0.0009765625f))
            g = 0.0009765625f; // NaN too: the floor
        const float hdrMax = d.hdrMax;
        if (!(hdrMax > 0.0f))
            return LUM_ERROR_INVALID_ARGUMENT;
        // The input level that is to come out as 0.18. With hdrMax 16 and an exposure of 2 it is
        // 16 * 0.18 * 0.25 = 0.72.
        const float m  = hdrMax * 0.18f * std::exp2(-d.tmqExposure);
        const float e  = c1 * d.shoulderContrast;
        // Words 4 and 5 are the solution of two equations for the curve x^c1 / (ctl[4] * x^e +
        // ctl[5]): it gives 0.18 at x = m and 1 at x = hdrMax. k and dd are the numerator and
        // denominator of ctl[5], and ctl[4] follows from the equation at m.
        const float k  = std::pow(m, c1) * std::pow(hdrMax, e) - (std::pow(m, e) * std::pow(hdrMax, c1)) * 0.18f;
        const float dd = std::pow(hdrMax, e) * 0.18f - std::pow(m, e) * 0.18f;
        // Happens when m equals hdrMax, or when the shoulder contrast is 0: then e is 0 and both
        // powers are 1. The two equations have no single solution in that case.
        if (dd == 0.0f)
            return LUM_ERROR_INVALID_ARGUMENT;
        ctl[5] = (1.0f / dd) * k;
        ctl[4] = (std::pow(m, c1) - 0.18f * k / dd) / (std::pow(m, e) * 0.18f);

        const Primaries pw = PrimariesOf(row.working, d);
        const Primaries po = PrimariesOf(row.output, d);
        const Primaries pc = PrimariesOf(row.container, d);
        if (!ValidPrimaries(pw) || !ValidPrimaries(po) || !ValidPrimaries(pc))
            return LUM_ERROR_INVALID_ARGUMENT;
        const Mat3 mw = RgbToXyz(pw);
        const Mat3 mo = RgbToXyz(po);
        const Mat3 mc = RgbToXyz(pc);

        // With soft set, the tone weights come from the output gamut, otherwise from the working
        // gamut. Words 25 to 27 below use the working gamut in either case.
        const Mat3& toneSource = row.soft ? mo : mw;
        const float toneSum    = toneSource[3] + toneSource[4] + toneSource[5];
        const float workSum    = mw[3] + mw[4] + mw[5];
        for (int i = 0; i < 3; ++i)
        {
            ctl[6 + i]  = toneSource[3 + i] / toneSum;
            ctl[9 + i]  = d.crosstalk[i];
            // Reciprocal of the luminance weight, about 1 / 0.7152 = 1.398 for Rec. 709 green. A
            // weight of zero gives infinity, which the finiteness check at the end refuses.
            ctl[12 + i] = 1.0f / ctl[6 + i];
            ctl[25 + i] = mw[3 + i] / workSum;
        }
        ctl[24] = d.shoulderContrast;

        float s = 1.0f;
        if (row.scale != 0)
        {
            // Zero is what an unknown display reports; it would scale every pixel to black.
            const float max = d.displayMaxLuminance;
            if (!(max > 0.0f))
                return LUM_ERROR_INVALID_ARGUMENT;
            // For a maximum of 1000 the three scales are 0.1, 12.5 and 12.5. The last two agree on
            // paper but multiply in a different order, so their last bits may differ.
            s = row.scale == 1 ? max * 0.0001f : row.scale == 2 ? (max * 0.0001f) * 125.0f : max * 0.0125f;
        }
        if (row.con2)
        {
            // Output RGB to XYZ, then XYZ to container RGB, with the luminance scale folded into
            // all nine entries. A row with scaleOnly needs no matrix and stores the bare scale in
            // word 15.
            const Mat3 container = Multiply(Inverse(mc), mo);
            for (int i = 0; i < 9; ++i)
                ctl[15 + i] = s * container[i];
        }
        else if (row.scaleOnly)
            ctl[15] = s;
        if (row.soft)
        {
            if (!(g < 1.0f))
                return LUM_ERROR_INVALID_ARGUMENT; // no room below white
            ctl[28] = g;
            // At g = 0.5 this is 0.5 / 0.3465736, about 1.4427; it grows as g shrinks, and at the
            // floor it reaches about 1476.
            ctl[29] = (1.0f - g) / (g * 0.6931472f);
        }
        if (row.con)
        {
            // Working RGB to XYZ, then XYZ to output RGB, without any scale.
            const Mat3 con = Multiply(Inverse(mo), mw);
            for (int i = 0; i < 9; ++i)
                ctl[30 + i] = con[i];
        }
        // One check for everything that can go wrong numerically: overflowing powers, non-finite
        // contrast, saturation or crosstalk, and matrices that could not be inverted. It runs
        // before the first write to out.
        for (float word : ctl)
            if (!std::isfinite(word))
                return LUM_ERROR_INVALID_ARGUMENT;

        // out is a reference to the array and not a pointer, so sizeof covers all of its words.
        std::memset(out, 0, sizeof(out));
        for (uint32_t i = 0; i < kControlWords; ++i)
            out[i] = Bits(ctl[i]);
        // Word 64 takes word 0 in its low half and word 1 in its high half, and word 83 takes
        // words 38 and 39. Sources and targets do not overlap, so the order of the loop is free.
        for (uint32_t i = 0; i < kPackedSources / 2; ++i)
            out[kPackedFirst + i] = PackHalf(out[2 * i]) | (PackHalf(out[2 * i + 1]) << 16);
        out[kWordShoulder]  = d.shoulder ? 1u : 0u;
        out[kWordCon]       = row.con;
        out[kWordSoft]      = row.soft;
        out[kWordCon2]      = row.con2;
        out[kWordClip]      = row.clip;
        out[kWordScaleOnly] = row.scaleOnly;
        out[kWordDisplay]   = d.displayMode;
        return LUM_OK;
    }

    uint32_t PermutationOptions(const LumDeviceCapabilities& capabilities)
    {
        uint32_t options = 0;
        // The range has to be exactly 32 to 64, where the lane count would otherwise be left open;
        // a device fixed at either size gets no option.
        if (capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64 &&
            capabilities.minimumSupportedShaderModel >= LUM_SHADER_MODEL_6_6)
            options |= LUM_TMQ_SHADER_PERMUTATION_FORCE_WAVE64;
        return options;
    }
}

LumErrorCode lumTmqContextCreate(LumTmqContext* context, const LumTmqContextDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    // Comes before the interface check, so even a refused create leaves a block that dispatch and
    // destroy recognise as not created.
    std::memset(context, 0, sizeof(LumTmqContext));
    const LumErrorCode interfaceCheck = CheckEffectInterface(description->backendInterface, LUM_NEEDS_RESOURCE_DESCRIPTION);
    if (interfaceCheck != LUM_OK)
        return interfaceCheck;

    TmqContextPrivate& state        = Private(context);
    state.description               = *description;
    // The callbacks receive the address of the stored copy, the same one that dispatch and destroy
    // pass later.
    LumInterface& backend           = state.description.backendInterface;
    state.device                    = backend.device;
    state.constants.num32BitEntries = LUM_TMQ_CONSTANT_WORDS;

    LumErrorCode result = backend.fpCreateBackendContext(&backend, &state.effectContextId);
    if (result != LUM_OK)
    {
        // There is no backend context to release yet, so clearing the state is enough.
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    result = backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
    if (result == LUM_OK)
    {
        LumSamplerDescription sampler        = { LUM_FILTER_TYPE_MINMAGMIP_LINEAR, LUM_ADDRESS_MODE_CLAMP, LUM_ADDRESS_MODE_CLAMP,
                                                 LUM_ADDRESS_MODE_CLAMP, LUM_BIND_STAGE_COMPUTE };
        LumRootConstantDescription constants = { LUM_TMQ_CONSTANT_WORDS, LUM_BIND_STAGE_COMPUTE };
        LumPipelineDescription     pipeline  = {};
        pipeline.contextFlags                = description->flags;
        pipeline.samplers                    = &sampler;
        pipeline.samplerCount                = 1;
        pipeline.rootConstants               = &constants;
        pipeline.rootConstantCount           = 1;
        pipeline.stage                       = 0;
        const std::u16string_view label      = u"TMQ-FILTER";
        std::copy(label.begin(), label.end(), pipeline.name);

        backend.fpGetDeviceCapabilities(&backend, &state.capabilities);
        result = backend.fpCreatePipeline(&backend, LUM_EFFECT_TMQ, LUM_TMQ_PASS_FILTER, PermutationOptions(state.capabilities), &pipeline,
                                          state.effectContextId, &state.pipeline);
    }
    if (result != LUM_OK)
    {
        // Nothing of a failed create stays: the context is left as never created.
        backend.fpDestroyBackendContext(&backend, state.effectContextId);
        // Has to follow the release above: backend refers into this state, and clearing it first
        // would null the callback.
        std::memset(&state, 0, sizeof(state));
        return result;
    }
    PatchResourceBindings(&state.pipeline, kBindingNames); // an unknown name keeps its id; the tables name every binding
    state.created = true;
    return LUM_OK;
}

LumErrorCode lumTmqContextDispatch(LumTmqContext* context, const LumTmqDispatchDescription* description)
{
    if (context == nullptr || description == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    TmqContextPrivate& state = Private(context);
    if (!state.created || state.device == nullptr)
        return LUM_ERROR_NULL_DEVICE;

    // The whole set-up before anything is registered, so a refused dispatch records nothing.
    uint32_t           words[LUM_TMQ_CONSTANT_WORDS];
    // Goes into a local array, so a refused dispatch leaves the constants in the context untouched
    // too.
    const LumErrorCode result = ComputeConstants(*description, words);
    if (result != LUM_OK)
        return result;
    // A null image would register as index 0, another resource of the backend.
    if (description->inputColor.resource == nullptr || description->outputColor.resource == nullptr)
        return LUM_ERROR_INVALID_ARGUMENT;

    LumInterface& backend = state.description.backendInterface;
    // The same image may come as input and output: the backend follows one image through both
    // records, and the shader reads only the texel it writes.
    backend.fpRegisterResource(&backend, &description->inputColor, state.effectContextId, &state.srvResources[kIdInput]);
    backend.fpRegisterResource(&backend, &description->outputColor, state.effectContextId, &state.uavResources[kIdOutput]);

    // The size comes from the registered input image, not from the caller: 1920 x 1080 gives 120 x
    // 68 groups, with the last row of groups only partly covered.
    const LumResourceDescription input   = backend.fpGetResourceDescription(&backend, state.srvResources[kIdInput]);
    const uint32_t               groupsX = (input.width + 15) >> kTileShift;
    const uint32_t               groupsY = (input.height + 15) >> kTileShift;

    std::memcpy(state.constants.data, words, sizeof(words));
    const LumEffectJobSources sources = { &backend, state.srvResources, kResourceCount, state.uavResources, kResourceCount,
                                          &state.constants, 1 };
    ScheduleDispatch(sources, state.pipeline, groupsX, groupsY);
    const LumErrorCode recorded = ExecuteAndRelease(backend, description->commandList, state.effectContextId);
    // The handles belong to this one recording, so none is kept for the next dispatch.
    state.srvResources[kIdInput]  = 0;
    state.uavResources[kIdOutput] = 0;
    return recorded;
}

LumErrorCode lumTmqContextDestroy(LumTmqContext* context)
{
    if (context == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    TmqContextPrivate& state = Private(context);
    // Covers a zeroed block and a second destroy alike, because the memset below clears the flag.
    // The flag is read from the caller's memory, so the block must have been zeroed or passed to
    // create before.
    if (!state.created || state.device == nullptr)
        return LUM_OK;
    LumInterface& backend = state.description.backendInterface;
    // The pipeline is released with the context id it was made under, so this has to precede the
    // destruction of that context.
    ReleaseEffectPipeline(&backend, &state.pipeline, state.effectContextId);
    backend.fpDestroyBackendContext(&backend, state.effectContextId);
    std::memset(&state, 0, sizeof(state));
    return LUM_OK;
}

LumErrorCode LumPopulateTmqConsts(bool con, bool soft, bool con2, bool clip, bool scaleOnly, uint32_t* outCon, uint32_t* outSoft,
                                  uint32_t* outCon2, uint32_t* outClip, uint32_t* outScaleOnly)
{
    // All pointers are checked before the first write, so an error leaves every output as it was.
    if (outCon == nullptr || outSoft == nullptr || outCon2 == nullptr || outClip == nullptr || outScaleOnly == nullptr)
        return LUM_ERROR_INVALID_POINTER;
    *outCon       = con ? 1u : 0u;
    *outSoft      = soft ? 1u : 0u;
    *outCon2      = con2 ? 1u : 0u;
    *outClip      = clip ? 1u : 0u;
    *outScaleOnly = scaleOnly ? 1u : 0u;
    return LUM_OK;
}
