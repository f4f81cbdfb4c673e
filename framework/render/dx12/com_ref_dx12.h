#pragma once

// Owner of one COM reference: released on destruction, movable, never copied.

#include <utility>

namespace vessra
{
    template <typename T>
    class ComRef
    {
    public:
        ComRef() = default;
        // Takes over a reference the caller holds.
        explicit ComRef(T* pObject)
            : m_pObject(pObject)
        {
        }
        ~ComRef() { Reset(); }

        ComRef(const ComRef&)            = delete;
        ComRef& operator=(const ComRef&) = delete;
        ComRef(ComRef&& other) noexcept
            : m_pObject(std::exchange(other.m_pObject, nullptr))
        {
        }
        ComRef& operator=(ComRef&& other) noexcept
        {
            if (this != &other)
            {
                Reset();
                m_pObject = std::exchange(other.m_pObject, nullptr);
            }
            return *this;
        }

        void Reset()
        {
            if (m_pObject)
                std::exchange(m_pObject, nullptr)->Release();
        }

        // For creation calls that write a new reference: the old one is released first.
        T** Put()
        {
            Reset();
            return &m_pObject;
        }
        void** PutVoid() { return reinterpret_cast<void**>(Put()); }

        T* Get() const { return m_pObject; }
        T* operator->() const { return m_pObject; }
        explicit operator bool() const { return m_pObject != nullptr; }

    private:
        T* m_pObject = nullptr;
    };

} // namespace vessra
