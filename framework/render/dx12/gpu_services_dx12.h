#pragma once

// The maker's GPU services library (device creation with driver extensions, driver version,
// displays, user markers). It does not exist on this platform: initialisation always reports it
// not available, so the device is created directly and no marker goes through it.

#include <cstdint>

namespace vessra
{
    // No adapter this runtime enumerates carries it (0xFFFF is no PCI vendor).
    constexpr uint32_t kGpuServicesVendorId = 0xFFFF;

    enum class GpuServicesResult : uint32_t
    {
        Ok           = 0,
        NotAvailable = 1,
    };

    // Whether the library could be initialised (never here); the caller then creates the device itself.
    GpuServicesResult InitializeGpuServices();

} // namespace vessra
