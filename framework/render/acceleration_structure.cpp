/*
 * Queues mesh instances by pointer only; neither the mesh nor the matrix is read here.
 */
#include "acceleration_structure.h"

namespace vessra
{
    BLAS::~BLAS() = default;
    TLAS::~TLAS() = default;
    ASManager::~ASManager() = default;

    void ASManager::PushInstance(const Mesh* pMesh, const Mat4* pTransform)
    {
        m_pendingInstances.push_back({ pMesh, pTransform });
    }

} // namespace vessra
