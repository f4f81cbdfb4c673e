/*
 * Adapts the shared linear core to the heap interface. FindPlacement asks the core for a position
 * and packs its answer into a PlacementRequest; Place unpacks that and commits it, so no other
 * change to the block may come between the two calls.
 */
#include "block_metadata_linear.h"

#include <cassert>

namespace D3D12Qa {

namespace {

using CoreKind = vessra::QmbAllocationRequestKind;

} // namespace

BlockMetadata_Linear::BlockMetadata_Linear(const HostMemory& hostMemory, PrivateDataCheck check)
    : CoreBlockMetadata(hostMemory)
{
    m_core.SetUserDataCheck(check);
}

bool BlockMetadata_Linear::MatchesAllocation(const void* privateData, vessra::QmbAllocHandle handle, UINT64 size)
{
    // The private data must point to a live Allocation whose kind and handle are already filled
    // in, which BlockList does just after Place.
    const auto* allocation = static_cast<const Allocation*>(privateData);
    return allocation->GetKind() == Allocation::Kind::Placed && allocation->m_placed.handle == handle &&
           allocation->GetSize() == size;
}

// The strategy is ignored here.
bool BlockMetadata_Linear::FindPlacement(UINT64 size, UINT64 alignment, bool topDown, UINT, PlacementRequest* request)
{
    assert(size > 0);
    vessra::QmbAllocationRequest coreRequest;
    if (!m_core.CreateAllocationRequest(size, alignment, topDown, vessra::QmbSuballocationKind::Unknown, 0,
                                        &coreRequest)) {
        return false;
    }
    request->handle = coreRequest.handle;
    request->size = coreRequest.size;
    // The kind has to travel with the request, as Place can't tell from the handle which end to
    // extend.
    switch (coreRequest.kind) {
    case CoreKind::UpperAddress:
        request->algorithmData = kUpperAddress;
        break;
    case CoreKind::EndOf1st:
        request->algorithmData = kEndOfFirst;
        break;
    default:
        request->algorithmData = kEndOfSecond;
        break;
    }
    return true;
}

void BlockMetadata_Linear::Place(const PlacementRequest& request, UINT64 size, void* privateData)
{
    vessra::QmbAllocationRequest coreRequest;
    coreRequest.handle = ToCore(request.handle);
    coreRequest.size = size;
    // Reverses the mapping in FindPlacement, so the two must change together.
    coreRequest.kind = request.algorithmData == kUpperAddress  ? CoreKind::UpperAddress
                       : request.algorithmData == kEndOfFirst ? CoreKind::EndOf1st
                                                              : CoreKind::EndOf2nd;
    m_core.Alloc(coreRequest, vessra::QmbSuballocationKind::Unknown, privateData);
}

} // namespace D3D12Qa
