/*
 * Gives the allocator scoped locks that can be switched off at run time. Each guard keeps a
 * pointer to its mutex, or null when locking is off, and both constructor and destructor act on
 * that pointer. With locking off, callers must serialize access themselves.
 */
#pragma once
// Lock guards that skip locking when the allocator was created with QMB_ALLOCATOR_NO_LOCKING.

#include <mutex>
#include <shared_mutex>

namespace vessra {

using QmbMutex = std::mutex;
using QmbRwMutex = std::shared_mutex;

// Exclusive guard for a plain mutex.
class QmbMutexLock {
public:
    // The choice is stored once in the pointer, so the destructor unlocks exactly when the
    // constructor locked.
    QmbMutexLock(QmbMutex& mutex, bool useLock) : m_mutex(useLock ? &mutex : nullptr)
    {
        if (m_mutex != nullptr) {
            m_mutex->lock();
        }
    }
    ~QmbMutexLock()
    {
        if (m_mutex != nullptr) {
            m_mutex->unlock();
        }
    }
    // A copy would unlock the same mutex a second time.
    QmbMutexLock(const QmbMutexLock&) = delete;
    QmbMutexLock& operator=(const QmbMutexLock&) = delete;

private:
    QmbMutex* m_mutex;
};

// Shared guard: several readers may hold the mutex together, but none alongside a QmbWriteLock.
class QmbReadLock {
public:
    QmbReadLock(QmbRwMutex& mutex, bool useLock) : m_mutex(useLock ? &mutex : nullptr)
    {
        if (m_mutex != nullptr) {
            m_mutex->lock_shared();
        }
    }
    ~QmbReadLock()
    {
        if (m_mutex != nullptr) {
            m_mutex->unlock_shared();
        }
    }
    QmbReadLock(const QmbReadLock&) = delete;
    QmbReadLock& operator=(const QmbReadLock&) = delete;

private:
    QmbRwMutex* m_mutex;
};

// Exclusive guard for the same mutex type, waiting until all readers are gone.
class QmbWriteLock {
public:
    QmbWriteLock(QmbRwMutex& mutex, bool useLock) : m_mutex(useLock ? &mutex : nullptr)
    {
        if (m_mutex != nullptr) {
            m_mutex->lock();
        }
    }
    ~QmbWriteLock()
    {
        if (m_mutex != nullptr) {
            m_mutex->unlock();
        }
    }
    QmbWriteLock(const QmbWriteLock&) = delete;
    QmbWriteLock& operator=(const QmbWriteLock&) = delete;

private:
    QmbRwMutex* m_mutex;
};

} // namespace vessra
