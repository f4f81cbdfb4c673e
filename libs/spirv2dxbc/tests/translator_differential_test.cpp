// Differential tests: each feature shader runs as SPIR-V on Vulkan and, translated, as DXBC on
// Direct3D 12 (vkd3d), on the same fixed inputs. Integers must match exactly, floats within a
// few ulps. The SPIR-V run is the reference, so no shader maths is restated here.

#include "gpu_harness.h"
#include "hlsl_to_spirv.h"

#include <spirv2dxbc/translator.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        // Allowed distance between two results in steps of adjacent float values, used only by
        // cases that set Floats. Near 1.0 one step is about 1.2e-7, so 4 steps allow about 4.8e-7;
        // the tolerance grows and shrinks with the size of the value.
        constexpr uint32_t kMaxUlps    = 4;
        // Length of the input in words for both input generators. The case that reads furthest per
        // thread is the Load4 at id * 16, four words per id, so 512 words cover ids 0 to 127.
        constexpr uint32_t kInputWords = 512;

        // Shared declarations: the harness binds b0, t0 (raw unless a case sets a stride), u0, u1.
        constexpr const char* kPrelude = R"(
cbuffer Constants : register(b0)
{
    int4   Ints[8];     // words 0..31: 7 * word - 50
    float4 Floats[8];   // words 32..63: (word - 40) * 0.75
};
RWBuffer<uint> Typed : register(u1);
Texture2D<float4> Tex : register(t1);
SamplerState Linear : register(s0);
Buffer<uint> InTyped : register(t2);
RWTexture2D<float4> Image : register(u2);
Texture2D<float> Depth : register(t3);
SamplerComparisonState LessEqual : register(s1);
)";

        // One row of the table below. The rows are initialised by position, so the order of the
        // fields matters: "false, 4, 4, 512" sets Floats, InputStride, OutputStride and
        // OutputWords. A new field belongs at the end, with a default, or the existing rows change
        // meaning.
        struct DifferentialCase
        {
            // Also becomes the suffix of the test's name and the shader name handed to the
            // translator, so it must be unique in the table and made of letters, digits and
            // underscores.
            const char* Name;
            const char* Source; // after the prelude; entry point "main", [numthreads(64, 1, 1)]
            // Selects the tolerance for all of Out, not for single words. Typed and Image are
            // compared exactly whatever this says.
            bool        Floats       = false;
            // Bytes per element of t0. Any value other than 0 also switches the input from random
            // words to the float and integer pattern of StructInputWords.
            uint32_t    InputStride  = 0;
            // Bytes per element of u0. The struct case gives 32, eight words per item, although
            // the fields of Item fill only six (3 + 1 + 2).
            uint32_t    OutputStride = 0;
            // Must cover the highest word the shader writes. Two words per id make 256 enough for
            // ids 0 to 127; a case that stores 16 results per id needs 128 * 16 = 2048. The
            // structured uint case takes 512 because its counter sits at element 300, beyond the
            // pairs that end at 255.
            uint32_t    OutputWords  = 256;
            // With this set the source gets nothing from the prelude, so it must declare every
            // resource it uses. The constant buffer still holds the same words, now read through
            // the case's own layout.
            bool        OwnBindings  = false; // declares b0 itself instead of the shared prelude
        };

        // Results must not depend on the order in which threads run, or the two runs could differ
        // with a correct translation. So each thread stores to places of its own, and places
        // shared by several threads are reached only through atomics whose final value is the same
        // in any order, such as add, max or xor. Threads that would fall outside a small target
        // are held back by a test such as id < 64.
        const DifferentialCase kCases[] = {
            { "IntegerMath", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint a = In.Load(id * 4);
    int  s = asint(a);
    uint b = Ints[id % 8].y;
    uint r = a * b + (a >> 7) - (b << 3);
    r ^= (uint)(s >> 5) | countbits(a);
    r += reversebits(a) & 0xFF;
    r += firstbithigh(a) + firstbitlow(a) * 3 + (uint)firstbithigh(s);
    r += min(a, b) + (uint)max(s, (int)b) + (uint)min(s, -7);
    Out.Store(id * 8, r);
    Out.Store(id * 8 + 4, (uint)(s < 0) + (a > b ? 2u : 0u) + (uint)abs(s) % 91);
})" },
            { "SignedDivisionAndRemainder", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    int a = asint(In.Load(id * 4)) % 100000;
    int b = Ints[id % 8].x % 13;
    if (b == 0) b = -3;
    Out.Store(id * 8, asuint(a / b));
    Out.Store(id * 8 + 4, asuint(a % b));
})" },
            { "PhiSwapInLoop", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint x = In.Load(id * 4);
    uint y = id;
    uint n = (uint)Ints[1].x % 7 + id % 5;
    for (uint k = 0; k < n; ++k)
    {
        uint t = x;
        x = y;
        y = t;
    }
    Out.Store(id * 8, x);
    Out.Store(id * 8 + 4, y);
})" },
            { "LoopWithContinueBlock", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint a = In.Load(id * 4);
    uint step = (uint)Ints[id % 8].z % 3 + 1;
    uint acc = 0;
    uint visits = 0;
    [loop] for (uint k = id % 4; k < 40; k += step)
    {
        ++visits;
        if (((a >> (k % 32)) & 1) == 0)
            continue;
        acc += k * (a & 0xFF);
    }
    Out.Store(id * 8, acc);
    Out.Store(id * 8 + 4, visits);
})" },
            { "BreakAndContinueFromSwitchInLoop", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint a = In.Load(id * 4);
    uint acc = 0;
    [loop] for (uint k = 0; k < 32; ++k)
    {
        switch ((a >> k) & 3)
        {
        case 0:
            acc += 1;
            break;
        case 1:
            acc += 10;
            continue;
        case 2:
            if (acc > 40 + id % 16)
            {
                Out.Store(id * 8, acc);
                Out.Store(id * 8 + 4, k);
                return;
            }
            acc += 100;
            break;
        default:
            acc *= 3;
            break;
        }
        acc += 7;
    }
    Out.Store(id * 8, acc);
    Out.Store(id * 8 + 4, 99);
})" },
            // uint arrays of stride 4 are declared raw (SPIR-V cannot tell a byte-address buffer from a
            // structured buffer of uint); here they sit behind structured views of stride 4.
            { "StructuredUintBuffersBehindStructuredViews", R"(
StructuredBuffer<uint> In : register(t0);
RWStructuredBuffer<uint> Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint count, stride;
    In.GetDimensions(count, stride);
    Out[id * 2] = In[(id * 7) % 128] ^ In[id];
    Out[id * 2 + 1] = count + stride * 1000;
    InterlockedAdd(Out[300], id);
})", false, 4, 4, 512 },
            { "DynamicallyIndexedConstantBuffer", R"(
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    int4 v = Ints[id % 8];
    Out.Store(id * 8, asuint(v[id % 4] + v.w));
    Out.Store(id * 8 + 4, asuint(Floats[(id * 3) % 8].y));
})" },
            { "WholeStructCopy", R"(
struct Item { float3 a; uint b; float2 c; };
StructuredBuffer<Item> In : register(t0);
RWStructuredBuffer<Item> Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    if (id >= 8)
        return;
    Item item = In[7 - id];
    item.b += id;
    Out[id] = item;
})", false, 32, 32 },
            { "GroupSharedReductionAndAtomics", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
groupshared uint Partial[64];
groupshared uint Counter;
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID, uint local : SV_GroupIndex, uint group : SV_GroupID)
{
    if (local == 0)
        Counter = 0;
    Partial[local] = In.Load(id * 4) & 0xFFFF;
    GroupMemoryBarrierWithGroupSync();
    for (uint width = 32; width > 0; width >>= 1)
    {
        if (local < width)
            Partial[local] += Partial[local + width];
        GroupMemoryBarrierWithGroupSync();
    }
    InterlockedAdd(Counter, local);
    GroupMemoryBarrierWithGroupSync();
    if (local == 0)
    {
        Out.Store(group * 8, Partial[0]);
        Out.Store(group * 8 + 4, Counter);
    }
    uint ignored;
    Out.InterlockedAdd(64, In.Load(id * 4) & 0xFF);
    Out.InterlockedMax(68, In.Load(id * 4));
    Out.InterlockedMin(72, In.Load(id * 4));
    Out.InterlockedOr(76, 1u << (id % 32));
    Out.InterlockedXor(80, In.Load(id * 4));
    Out.InterlockedCompareExchange(128 + id * 4, 0u, id + 1, ignored);
    InterlockedAdd(Typed[id % 16], 1);
})" },
            { "TypedAndRawBufferAccess", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint4 v = In.Load4(id * 16);
    uint2 w = In.Load2(id * 8 + 4);
    uint  t = InTyped[(id * 5) % 128];
    uint  n;
    InTyped.GetDimensions(n);
    Out.Store2(id * 8, uint2(v.x + w.y + t, (v.w ^ w.x) + n));
    if (id < 64)
        Typed[id] = v.y + v.z;
})" },
            { "FloatMath", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    float x = (float)(In.Load(id * 4) & 0xFFFF) * 0.001 - 20.0;
    float4 f = Floats[id % 8];
    float3 c = cross(f.xyz, float3(x, 1, -2));
    float3 n = normalize(float3(x, 2.0, 0.5));
    float results[16] = {
        x * f.x + f.y / (abs(x) + 1.0), floor(x) + frac(x), sqrt(abs(x)), rsqrt(abs(x) + 0.5),
        exp2(x * 0.1), log2(abs(x) + 1.0), lerp(f.z, x, 0.25), saturate(x * 0.1) + step(0.0, x) + sign(x),
        smoothstep(-25.0, 5.0, x), length(f.xyz), dot(f, float4(x, 1, 2, 3)), fmod(x, 3.5),
        round(x) + trunc(x) * 2 + ceil(x) * 4, c.x + c.y * 2 + c.z * 4, n.x, max(x, f.w) + min(x, f.w) * 2 };
    for (uint i = 0; i < 16; ++i)
        Out.Store((id * 16 + i) * 4, asuint(results[i]));
})", true, 0, 0, 2048 },
            { "TextureSampleGatherLoadAndSize", R"(
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    float2 uv = float2(id % 11, id / 11) * 0.093 - 0.05;
    float4 s = Tex.SampleLevel(Linear, uv, 0);
    float4 g = Tex.Gather(Linear, uv);
    float4 t = Tex.Load(int3(id % 8, (id / 8) % 8, 0));
    uint w, h, levels;
    Tex.GetDimensions(0, w, h, levels);
    float results[16] = { s.x, s.y, s.z, s.w, g.x, g.y, g.z, g.w, t.x, t.y, t.z, t.w,
                          (float)w + Tex.SampleGrad(Linear, uv, float2(0.2, 0.0), float2(0.0, 0.3)).y, (float)h,
                          (float)levels, Tex.SampleLevel(Linear, uv, 0, int2(1, -1)).z };
    for (uint i = 0; i < 16; ++i)
        Out.Store((id * 16 + i) * 4, asuint(results[i]));
    if (id < 64)
        Typed[id] = Typed[id] + id * 3;
})", true, 0, 0, 2048 },
            { "DepthComparisonSampling", R"(
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    float2 uv = float2(id % 11, id / 11) * 0.093 - 0.05;
    float  reference = frac(id * 0.137);
    float results[8] = { Depth.SampleCmpLevelZero(LessEqual, uv, reference),
                         Depth.SampleCmpLevelZero(LessEqual, uv, reference, int2(-1, 1)),
                         Depth.SampleCmpLevelZero(LessEqual, uv * 0.5, reference * 0.5),
                         Depth.SampleCmpLevelZero(LessEqual, uv.yx, 1.0 - reference),
                         Depth.SampleCmpLevelZero(LessEqual, uv, 0.0), Depth.SampleCmpLevelZero(LessEqual, uv, 1.0),
                         Depth.SampleLevel(Linear, uv, 0), Depth.Load(int3(id % 8, id / 8 % 8, 0)) };
    for (uint i = 0; i < 8; ++i)
        Out.Store((id * 8 + i) * 4, asuint(results[i]));
})", true, 0, 0, 1024 },
            { "StorageTextureReadWrite", R"(
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    if (id >= 64)
        return;
    uint2 p = uint2(id % 8, id / 8);
    float4 c = Image[p];
    uint w, h;
    Image.GetDimensions(w, h);
    Image[p] = c.wzyx * 2.0 + float4(w, h, p);
    Out.Store(id * 4, asuint(c.x + c.y * 3.0));
})", true },
            // Arrays take one register per element on Direct3D 12 (t4..t6, s2..s3).
            { "ConstantIndexedTextureArray", R"(
Texture2D<float4> Layers[3] : register(t4);
SamplerState Samplers[2] : register(s2);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    float2 uv = float2(id % 11, id / 11) * 0.093 - 0.05;
    float4 a = Layers[0].Load(int3(id % 8, (id / 8) % 8, 0));
    float4 b = Layers[2].SampleLevel(Samplers[1], uv * 1.7, 0);
    float4 c = Layers[1].SampleLevel(Linear, uv, 0);
    float4 d = Layers[2].Gather(Samplers[0], uv);
    float  e = Layers[1].SampleLevel(Samplers[0], uv, 0).y;
    uint w, h;
    Layers[2].GetDimensions(w, h);
    float results[16] = { a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, c.x, c.w, d.x, d.y, d.z, d.w, e, (float)(w * 10 + h) };
    for (uint i = 0; i < 16; ++i)
        Out.Store((id * 16 + i) * 4, asuint(results[i]));
})", true, 0, 0, 2048 },
            { "DynamicallyIndexedTextureArray", R"(
Texture2D<float4> Layers[3] : register(t4);
SamplerState Samplers[2] : register(s2);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID, uint group : SV_GroupID)
{
    float2 uv = float2(id % 11, id / 11) * 0.093 - 0.05;
    uint   picked = (uint)Ints[1].x % 3; // from the constant buffer
    float4 a = Layers[picked].SampleLevel(Linear, uv, 0);
    float4 b = Layers[(group + 1) % 3].Load(int3(id % 8, (id / 8) % 8, 0));
    float4 sum = 0;
    [loop] for (uint k = 0; k < 3; ++k)
        sum += Layers[k].SampleLevel(Samplers[(k + group) % 2], uv * (k + 1), 0) * (k + 1);
    uint w, h;
    Layers[2 - picked].GetDimensions(w, h);
    float results[16] = { a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, sum.x, sum.y, sum.z, sum.w,
                          (float)picked, (float)(w + h), 0, 0 };
    for (uint i = 0; i < 16; ++i)
        Out.Store((id * 16 + i) * 4, asuint(results[i]));
})", true, 0, 0, 2048 },
            { "MatrixTransform", R"(
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    float4x4 m = float4x4(Floats[0], Floats[1], Floats[2], Floats[3]);
    float4 v = float4(id, 1.0, -0.5 * id, 2.0);
    float4 p = mul(m, v);
    float4 q = mul(v, m);
    Out.Store(id * 8, asuint(p.x + p.y * 3 + p.z * 5 + p.w * 7));
    Out.Store(id * 8 + 4, asuint(q.x - q.y + q.z * 2 - q.w));
})", true },
            { "ConstantBufferMatrices", R"(
cbuffer Transforms : register(b0)
{
    float4x4 ColumnMajor;          // words 0..15 (the HLSL default packing)
    row_major float4x4 RowMajor;   // words 16..31
    float3x2 Small;                // words 32..: three registers, two columns used
    float4   Tail;
};
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    float4 v = float4(id, 1.0, -0.5 * id, 2.0);
    float4 a = mul(ColumnMajor, v);
    float4 b = mul(v, RowMajor);
    float2 c = mul(v.xyz, Small);
    float4 row = RowMajor[id % 4];
    float4 column = ColumnMajor[(id + 1) % 4];
    float results[16] = { a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, c.x, c.y, row.x + row.w, column.y - column.z,
                          Tail.x, Tail[id % 4], ColumnMajor._m12, RowMajor._m21 };
    for (uint i = 0; i < 16; ++i)
        Out.Store((id * 16 + i) * 4, asuint(results[i]));
})", true, 0, 0, 2048, true },
            { "Conversions", R"(
ByteAddressBuffer In : register(t0);
RWByteAddressBuffer Out : register(u0);
[numthreads(64, 1, 1)]
void main(uint id : SV_DispatchThreadID)
{
    uint a = In.Load(id * 4);
    float f = (float)(int)(a % 2001) - 1000.5;
    int i = (int)f;
    uint h = f32tof16(f * 0.01);
    Out.Store(id * 8, asuint(i) + (uint)max(f, 0.0) * 3 + h);
    Out.Store(id * 8 + 4, asuint(f16tof32(h) + (float)a + (float)asint(a)));
})", true },
        };

        // GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the
        // namespace of DifferentialCase. Without it a failing test would print the parameter as
        // raw bytes.
        void PrintTo(const DifferentialCase& c, std::ostream* os)
        {
            *os << c.Name;
        }

        // Fills the buffer behind Ints and Floats as one run of words, integers first and then the
        // bit patterns of floats. Both APIs get these same bits, so no conversion on the way can
        // cause a difference.
        std::vector<uint32_t> ConstantWords()
        {
            // The first loop below writes 32 words without checking the size, so kConstantWords
            // must not be less than that.
            std::vector<uint32_t> words(kConstantWords);
            // The sum is signed and then wraps to unsigned: word 0 is -50, stored as 0xFFFFFFCE,
            // and word 8 is 6, the first positive one. Shaders rely on the mix of signs. Ints[1].x
            // is word 4, -22, which as uint is 4294967274; modulo 7 that is 3, so PhiSwapInLoop
            // runs 3 to 7 times and ends on both odd and even numbers of swaps.
            for (uint32_t j = 0; j < 32; ++j)
                words[j] = uint32_t(int32_t(j) * 7 - 50);
            // Multiples of 0.75 are exact in binary, so the shaders start from unrounded values.
            // They run from -6.0 at word 32 through 0.0 at word 40 and on to positive numbers.
            for (uint32_t j = 32; j < kConstantWords; ++j)
                words[j] = std::bit_cast<uint32_t>((float(j) - 40.0f) * 0.75f);
            return words;
        }

        // Repeatable pseudo-random words, the same on every run, so a mismatch can be reproduced
        // by running the case again.
        std::vector<uint32_t> InputWords()
        {
            std::vector<uint32_t> words(kInputWords);
            // The start value must not be 0: shifts and xors of zero give zero, and every word
            // would then be 0.
            uint32_t              state = 0x12345678u;
            for (uint32_t& w : words)
            {
                // One xorshift step. Each of the three lines works on the result of the one before
                // and can be undone, so a state other than zero never turns into zero. Bits
                // shifted out of the 32 are dropped, which is well defined for unsigned values.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                w = state;
            }
            // A few exact edge values.
            words[0] = 0;
            // The most negative int, whose absolute value does not fit in an int. Threads 0 to 3
            // meet these edge values in the shaders that load word id.
            words[1] = 0x80000000u;
            // As a signed value this is -1, which has no bit that differs from its sign, an edge
            // case for the signed firstbithigh.
            words[2] = 0xFFFFFFFFu;
            words[3] = 0x7FFFFFFFu;
            return words;
        }

        // Items of the whole-struct case are floats and integers: keep the floats small and exact.
        std::vector<uint32_t> StructInputWords()
        {
            std::vector<uint32_t> words(kInputWords);
            // Word 3 of each group of eight is the integer field b; the others are floats in steps
            // of 0.5. Word 0 is -3.0, word 3 is the integer 33 and word 6 is 0.0. Random words
            // would include NaN and denormal patterns, whose bits a float copy need not keep,
            // while this case is compared exactly. The case with a stride of 4 reads the same
            // words as plain uints.
            for (uint32_t i = 0; i < words.size(); ++i)
                words[i] = (i % 8 == 3) ? i * 11 : std::bit_cast<uint32_t>(float(i) * 0.5f - 3.0f);
            return words;
        }

        // Counts how many float values lie between two bit patterns. The measure is relative, so
        // one limit serves both small and large results.
        uint32_t UlpDistance(uint32_t a, uint32_t b)
        {
            const float fa = std::bit_cast<float>(a), fb = std::bit_cast<float>(b);
            // Two NaNs count as equal whatever their payload bits, which the APIs need not agree
            // on. The constant buffer matrices reach this, because the negative integers in words
            // 0 to 7 are NaN patterns when read as floats.
            if (std::isnan(fa) && std::isnan(fb))
                return 0;
            // Float bits are sign and magnitude, so negative values sort backwards as integers.
            // This puts them on one rising scale with both zeros at 0x80000000. The smallest
            // positive denormal maps to 0x80000001 and the smallest negative one to 0x7FFFFFFF,
            // which makes them 2 apart. The sums are 64-bit, so they cannot overflow.
            auto ordered = [](uint32_t bits) {
                return (bits & 0x80000000u) ? int64_t(0x80000000u) - int64_t(bits & 0x7FFFFFFFu) : int64_t(bits) + 0x80000000ll;
            };
            // The scale runs from 1 to 0xFFFFFFFF, so the largest distance is 0xFFFFFFFE and the
            // narrowing to 32 bits loses nothing.
            return uint32_t(std::min<int64_t>(std::llabs(ordered(a) - ordered(b)), 0xFFFFFFFF));
        }

        // Holds no state: each case builds its own job and results, so cases do not influence one
        // another.
        class TranslatorDifferentialTest : public ::testing::TestWithParam<DifferentialCase>
        {
        };

        // The HLSL is compiled once, and that one SPIR-V module is both run on Vulkan and
        // translated, so a difference cannot come from the front end. Steps the rest depends on
        // use ASSERT and end the case; independent checks use EXPECT, so one run reports all of
        // them.
        TEST_P(TranslatorDifferentialTest, MatchesVulkan)
        {
            const DifferentialCase& c = GetParam();
            // The prelude goes first because HLSL needs a resource declared before it is used. It
            // is left out when the case declares b0 itself, as the register would otherwise be
            // taken twice.
            const std::string       source   = c.OwnBindings ? std::string(c.Source) : std::string(kPrelude) + c.Source;
            // The default target is Vulkan 1.1. From 1.2 on the front end refuses buffers, and
            // every shader here writes to one.
            const HlslCompileResult compiled = CompileHlsl(source, "main", HlslStage::Compute);
            ASSERT_TRUE(compiled.Error.empty()) << compiled.Error;
            const TranslateResult translated = TranslateSpirvToDxbc(c.Name, compiled.Spirv);
            ASSERT_TRUE(translated.Succeeded()) << translated.Error;

            ComputeJob job;
            job.Constants    = ConstantWords();
            // The stride makes the choice, not the kind of element, so the structured uint case
            // gets the struct pattern too.
            job.Input        = c.InputStride ? StructInputWords() : InputWords();
            job.InputStride  = c.InputStride;
            job.OutputStride = c.OutputStride;
            job.OutputWords  = c.OutputWords;

            const ComputeResult vulkan = RunOnVulkan(compiled.Spirv, job);
            ASSERT_TRUE(vulkan.Error.empty()) << vulkan.Error;
            const ComputeResult d3d12 = RunOnD3D12(translated.Dxbc, job);
            ASSERT_TRUE(d3d12.Error.empty()) << d3d12.Error;
            // Matching output is not enough: a module or blob that breaks the API's rules can
            // still give the right numbers on one driver, so any validation message fails the
            // case.
            EXPECT_EQ(vulkan.ValidationMessages, 0u);
            EXPECT_EQ(d3d12.ValidationMessages, 0u);

            // The shaders must actually write something for the comparison to mean anything.
            bool wroteSomething = false;
            // One word other than zero is enough. Only the Vulkan output is tested, since the
            // comparison below carries the result over to Direct3D 12; without this, two untouched
            // buffers of zeros would pass as equal.
            for (uint32_t w : vulkan.Output)
                wroteSomething |= w != 0;
            EXPECT_TRUE(wroteSomething);

            // Has to stop the case on a difference, because the loop below uses one index for both
            // vectors.
            ASSERT_EQ(vulkan.Output.size(), d3d12.Output.size());
            size_t mismatches = 0;
            // Stops after 8 mismatches, so a wholly wrong shader with 2048 output words does not
            // flood the log.
            for (size_t i = 0; i < vulkan.Output.size() && mismatches < 8; ++i)
            {
                // In a float case a distance of 4 still passes and 5 fails; in an integer case a
                // single differing bit fails.
                const bool same = c.Floats ? UlpDistance(vulkan.Output[i], d3d12.Output[i]) <= kMaxUlps
                                           : vulkan.Output[i] == d3d12.Output[i];
                if (!same)
                {
                    ++mismatches;
                    // Does not end the test, so later words are still compared. Each value is
                    // printed as an integer and as a float because an output word may hold either.
                    ADD_FAILURE() << "word " << i << ": Vulkan " << vulkan.Output[i] << " ("
                                  << std::bit_cast<float>(vulkan.Output[i]) << "), Direct3D 12 " << d3d12.Output[i]
                                  << " (" << std::bit_cast<float>(d3d12.Output[i]) << ")";
                }
            }
            // Compared in every case, including those that write neither resource, so a store that
            // lands in the wrong one on one side shows up as a difference.
            EXPECT_EQ(vulkan.Typed, d3d12.Typed);
            EXPECT_EQ(vulkan.Image, d3d12.Image);
        }

        // Makes one test per row, named after the case, so a single one can be picked with a
        // filter that ends in, say, MatchesVulkan/FloatMath. GoogleTest rejects names that are
        // repeated or contain other characters than letters, digits and underscores.
        INSTANTIATE_TEST_SUITE_P(FeatureShaders, TranslatorDifferentialTest, ::testing::ValuesIn(kCases),
                                 [](const auto& info) { return std::string(info.param.Name); });
    } // namespace
} // namespace vessra::spirv2dxbc::test
