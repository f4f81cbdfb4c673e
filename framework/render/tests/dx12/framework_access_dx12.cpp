// The framework's accessors for this program, which runs no framework: its tests drive the
// backend's pieces on the fixture's device directly. Code that asks gets the answers of a
// process without a framework (no device, no configuration), and the framework itself, with
// every neutral object it creates, stays out of the link.

#include "core/framework.h"

namespace vessra
{
    Framework*             GetFramework() { return nullptr; }
    FrameworkConfig*       GetConfig() { return nullptr; }
    Device*                GetDevice() { return nullptr; }
    ResourceViewAllocator* GetResourceViewAllocator() { return nullptr; }
} // namespace vessra
