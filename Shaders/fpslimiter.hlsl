// Busy work for the GPU frame-rate limiter: its run time grows linearly with LoopCount.

// 8 threads per group x 32768 groups: one thread per 32-bit word of the 1 MiB work buffer.
#define FPS_LIMITER_THREADS 8

cbuffer FPSLimiterConstants : register(b0)
{
    uint LoopCount;
};

RWStructuredBuffer<uint> WorkBuffer : register(u0);

[numthreads(FPS_LIMITER_THREADS, 1, 1)]
void CSMain(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    uint count, stride;
    WorkBuffer.GetDimensions(count, stride);
    if (dispatchThreadId.x >= count)
        return;

    // An integer hash chain the compiler cannot fold or hoist: each step needs the previous one.
    uint value = WorkBuffer[dispatchThreadId.x] ^ dispatchThreadId.x;
    for (uint i = 0; i < LoopCount; ++i)
        value = value * 1664525u + 1013904223u + i;
    WorkBuffer[dispatchThreadId.x] = value;
}
