/*
 * Gives code without a framework pointer access to the pools the framework instance owns, after a
 * critical assert that an instance exists. Callers get a plain pointer and must not delete it.
 */
#include "framework.h"

#include "assert.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/shadow_map_resource_pool.h"

namespace vessra
{
    namespace
    {
        void RequireFramework()
        {
            Assert(AssertLevel::Critical, GetFramework() != nullptr, L"No framework instance to query. Application will crash.");
        }
    } // namespace

    DynamicBufferPool* GetDynamicBufferPool()
    {
        RequireFramework();
        return GetFramework()->m_dynamicBufferPool.get();
    }

    DynamicResourcePool* GetDynamicResourcePool()
    {
        RequireFramework();
        // Null when the framework runs without a window.
        return GetFramework()->m_dynamicResourcePool.get();
    }

} // namespace vessra
