/*
 * Destroying a copy resource frees its staging buffer unless ReleaseStaging moved it out.
 */
#include "copy_resource.h"

namespace vessra
{
    CopyResource::~CopyResource() = default;

} // namespace vessra
