#include "render_module_registry.h"

#include "render_module_factory.h"

namespace vessra
{
    // FIXME-BRINGUP: the module classes are not built yet. Each registers here, in the order
    // documented in the header, with RegisterRenderModule<T>("<Name>") as soon as it exists; until
    // then a configuration naming one stops at start-up with the unknown-module message.

    void RegisterFrameworkRenderModules()
    {
    }

    void RegisterCommonRenderModules()
    {
    }

} // namespace vessra
