/*
 * A stub: it answers with a fixed result and keeps no state.
 */
#include "gpu_services_dx12.h"

namespace vessra
{
    GpuServicesResult InitializeGpuServices()
    {
        return GpuServicesResult::NotAvailable;
    }

} // namespace vessra
