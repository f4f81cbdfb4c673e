/*
 * Stores the module's name, taking null as an empty string.
 */
#include "render_module.h"

namespace vessra
{
    RenderModule::RenderModule(const wchar_t* name)
        : m_name(name ? name : L"")
    {
    }

} // namespace vessra
