/*
 * Supplies the numbers that Sm5Program packs into declaration and instruction tokens; there is no
 * logic here. An opcode token carries an Sm5Op value in its low bits, flags or small fields from
 * bit 11 up, its length from bit 24, and the extended marker in bit 31. The enums are scoped, so
 * each value needs an explicit cast before it can be shifted or combined into a token. The values
 * are part of the bytecode format, so changing one changes the shader that is produced.
 */
#pragma once

// Token values of the shader-model-5 bytecode (the SHEX chunk): opcodes, operand types and
// the bit fields of opcode and operand tokens, as the public bytecode description gives them.

#include <cstdint>

namespace vessra::spirv2dxbc
{
    // Each value is written out because it is the encoding itself. The gaps are opcodes not listed
    // here, so a new entry needs its own number and must not rely on counting on from its
    // neighbour.
    enum class Sm5Op : uint32_t
    {
        Add = 0, And = 1, Break = 2, BreakC = 3, Case = 6, Continue = 7, ContinueC = 8, Default = 10,
        DerivRtx = 11, DerivRty = 12, Discard = 13, Div = 14, Dp2 = 15, Dp3 = 16, Dp4 = 17, Else = 18,
        EndIf = 21, EndLoop = 22, EndSwitch = 23, Eq = 24, Exp = 25, Frc = 26, FtoI = 27, FtoU = 28, Ge = 29,
        IAdd = 30, If = 31, IEq = 32, IGe = 33, ILt = 34, IMad = 35, IMax = 36, IMin = 37, IMul = 38, INe = 39,
        INeg = 40, IShl = 41, IShr = 42, ItoF = 43, Ld = 45, LdMs = 46, Log = 47, Loop = 48, Lt = 49, Mad = 50,
        Min = 51, Max = 52, Mov = 54, MovC = 55, Mul = 56, Ne = 57, Not = 59, Or = 60, ResInfo = 61, Ret = 62,
        RoundNe = 64, RoundNi = 65, RoundPi = 66, RoundZ = 67, Rsq = 68, Sample = 69, SampleC = 70,
        SampleCLz = 71, SampleL = 72, SampleD = 73, SampleB = 74, Sqrt = 75, Switch = 76, SinCos = 77,
        UDiv = 78, ULt = 79, UGe = 80, UMul = 81, UMax = 83, UMin = 84, UShr = 85, UtoF = 86, Xor = 87,
        DclResource = 88, DclConstantBuffer = 89, DclSampler = 90, DclInput = 95, DclInputSgv = 96,
        DclInputSiv = 97, DclInputPs = 98, DclInputPsSgv = 99, DclInputPsSiv = 100, DclOutput = 101,
        DclOutputSgv = 102, DclOutputSiv = 103, DclTemps = 104, DclIndexableTemp = 105, DclGlobalFlags = 106,
        Lod = 108, Gather4 = 109,
        BufInfo = 121, DerivRtxCoarse = 122, DerivRtxFine = 123, DerivRtyCoarse = 124, DerivRtyFine = 125,
        Gather4C = 126, Gather4Po = 127, Rcp = 129, F32toF16 = 130, F16toF32 = 131, CountBits = 134,
        FirstBitHi = 135, FirstBitLo = 136, FirstBitSHi = 137, UBfe = 138, IBfe = 139, Bfi = 140, BfRev = 141,
        DclThreadGroup = 155, DclUavTyped = 156, DclUavRaw = 157, DclUavStructured = 158, DclTgsmRaw = 159,
        DclTgsmStructured = 160, DclResourceRaw = 161, DclResourceStructured = 162, LdUavTyped = 163,
        StoreUavTyped = 164, LdRaw = 165, StoreRaw = 166, LdStructured = 167, StoreStructured = 168,
        AtomicAnd = 169, AtomicOr = 170, AtomicXor = 171, AtomicCmpStore = 172, AtomicIAdd = 173,
        AtomicIMax = 174, AtomicIMin = 175, AtomicUMax = 176, AtomicUMin = 177, ImmAtomicIAdd = 180,
        ImmAtomicAnd = 181, ImmAtomicOr = 182, ImmAtomicXor = 183, ImmAtomicExch = 184, ImmAtomicCmpExch = 185,
        ImmAtomicIMax = 186, ImmAtomicIMin = 187, ImmAtomicUMax = 188, ImmAtomicUMin = 189, Sync = 190,
    };

    enum class Sm5OperandType : uint32_t
    {
        Temp = 0, Input = 1, Output = 2, IndexableTemp = 3, Immediate32 = 4, Sampler = 6, Resource = 7,
        ConstantBuffer = 8, OutputDepth = 12, Null = 13, Uav = 30, ThreadGroupSharedMemory = 31,
        InputThreadId = 32, InputThreadGroupId = 33, InputThreadIdInGroup = 34,
        InputThreadIdInGroupFlattened = 36,
    };

    enum class Sm5ProgramType : uint32_t
    {
        Pixel = 0, Vertex = 1, Compute = 5,
    };

    // Opcode token fields.
    constexpr uint32_t kSm5LengthShift       = 24;
    // The length field has seven bits, 24 to 30, so 127 is the largest value that stays clear of
    // the extended bit: 127 << 24 is 0x7F000000.
    constexpr uint32_t kSm5MaxLength         = 127;
    // The control bits overlap, and their meaning depends on the opcode. Bit 13 is saturate on
    // arithmetic, early depth-stencil on the global flags declaration and group UAV memory on
    // Sync, so a flag must go with its own opcode.
    constexpr uint32_t kSm5SaturateBit       = 1u << 13;
    constexpr uint32_t kSm5TestNonZeroBit    = 1u << 18;
    // The unsigned literal matters: shifting a signed 1 into bit 31 is not portable before C++20.
    constexpr uint32_t kSm5ExtendedBit       = 1u << 31;
    constexpr uint32_t kSm5ResInfoUint       = 2u << 11;
    constexpr uint32_t kSm5GlobalFlagRefactoringAllowed = 1u << 11;
    constexpr uint32_t kSm5GlobalFlagEarlyDepthStencil  = 1u << 13;
    constexpr uint32_t kSm5CbDynamicIndexed  = 1u << 11;
    constexpr uint32_t kSm5SamplerComparison = 1u << 11;

    // Sync instruction flags.
    constexpr uint32_t kSm5SyncThreadsInGroup  = 1u << 11;
    // Each flag is a separate bit, so a barrier can combine them: group shared memory plus threads
    // in group is 0x1000 | 0x800 = 0x1800.
    constexpr uint32_t kSm5SyncGroupSharedMem  = 1u << 12;
    constexpr uint32_t kSm5SyncUavMemoryGroup  = 1u << 13;
    constexpr uint32_t kSm5SyncUavMemoryGlobal = 1u << 14;

    // Resource dimensions (bits 11-15 of resource and typed-UAV declarations).
    enum class Sm5ResourceDim : uint32_t
    {
        // The value is shifted left by 11 before use: Texture2D gives 3 << 11 = 0x1800. The
        // largest, 10, fits the five-bit field.
        Buffer = 1, Texture1D = 2, Texture2D = 3, Texture2DMs = 4, Texture3D = 5, TextureCube = 6,
        Texture1DArray = 7, Texture2DArray = 8, Texture2DMsArray = 9, TextureCubeArray = 10,
    };

    // Per-component return types of typed resources.
    enum class Sm5ReturnType : uint32_t
    {
        Unorm = 1, Snorm = 2, Sint = 3, Uint = 4, Float = 5,
    };

    // Pixel-shader input interpolation (bits 11-14 of dcl_input_ps).
    enum class Sm5Interpolation : uint32_t
    {
        // Centroid and sample variants have values of their own and are not flags to be added to
        // Linear.
        Constant = 1, Linear = 2, LinearCentroid = 3, LinearNoPerspective = 4, LinearNoPerspectiveCentroid = 5,
        LinearSample = 6, LinearNoPerspectiveSample = 7,
    };

    // System-value names used by declarations and by signature elements.
    enum class Sm5SystemValue : uint32_t
    {
        Undefined = 0, Position = 1, VertexId = 6, InstanceId = 8, IsFrontFace = 9, Target = 64, Depth = 65,
    };

    enum class Sm5Modifier : uint32_t
    {
        // The values work as two bits, so Neg | Abs equals AbsNeg. The absolute value is taken
        // first and then negated: both 3 and -3 read as -3.
        None = 0, Neg = 1, Abs = 2, AbsNeg = 3,
    };
} // namespace vessra::spirv2dxbc
