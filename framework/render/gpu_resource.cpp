/*
 * Tracks the state of a resource as a list with one entry per sub-resource. The constructor starts
 * with a single entry, and InitSubresourceCount sets the final length, which bounds the indices
 * the getter and setter accept. Nothing here records a barrier; the list is bookkeeping alone.
 */
#include "gpu_resource.h"

#include "core/assert.h"

namespace vessra
{
    GPUResource::GPUResource(const wchar_t* name, void* pOwner, ResourceState initialState, bool resizable)
        : m_name(name ? name : L"")
        , m_resizable(resizable)
        , m_pOwner(pOwner)
        , m_currentStates{ initialState }
    {
    }

    ResourceState GPUResource::GetCurrentResourceState(uint32_t subResource) const
    {
        // Entry 0 speaks for the whole resource only while all entries agree.
        if (subResource == kAllSubResources)
            subResource = 0;
        if (subResource >= m_currentStates.size())
            CriticalError(L"Trying to get state of sub-resource out of range!");
        return m_currentStates[subResource];
    }

    void GPUResource::SetCurrentResourceState(ResourceState newState, uint32_t subResource)
    {
        if (subResource == kAllSubResources)
        {
            for (ResourceState& state : m_currentStates)
                state = newState;
            return;
        }
        if (subResource >= m_currentStates.size())
            CriticalError(L"Trying to get state of sub-resource out of range!");
        m_currentStates[subResource] = newState;
    }

    void GPUResource::InitSubresourceCount(uint32_t subResourceCount)
    {
        if (subResourceCount == 0 || subResourceCount == kAllSubResources)
            CriticalError(L"Wrong number of sub-resources!");
        // Read before assign replaces the list; differing states of later entries are lost.
        const ResourceState first = m_currentStates.empty() ? ResourceState::Undefined : m_currentStates[0];
        m_currentStates.assign(subResourceCount, first);
    }

} // namespace vessra
