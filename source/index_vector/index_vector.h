#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A vector whose elements are reached through ids that stay valid while the storage grows. Each
// slot carries a validity id so that a handle can tell whether its slot still holds the object
// it was made for.
namespace siv {

using ID = uint64_t;

template <typename T>
class Vector;

template <typename T>
class Handle {
public:
    Handle() = default;
    Handle(ID id, ID validityId, Vector<T>* vector) : m_id(id), m_validity_id(validityId), m_vector(vector) {}

    bool isValid() const { return m_vector && m_vector->isValid(m_id, m_validity_id); }
    ID getID() const { return m_id; }
    T& operator*() const { return (*m_vector)[m_id]; }
    T* operator->() const { return &(*m_vector)[m_id]; }

private:
    ID m_id = 0;
    ID m_validity_id = 0;
    Vector<T>* m_vector = nullptr;
};

template <typename T>
class Vector {
public:
    ID push_back(const T& object)
    {
        const ID id = takeFreeSlot();
        m_data.push_back(object);
        return id;
    }

    Handle<T> createHandle(ID id) { return Handle<T>(id, m_metadata[m_indexes[id]].validity_id, this); }

    // An id that was never issued is never valid.
    bool isValid(ID id, ID validityId) const
    {
        return id < m_indexes.size() && m_metadata[m_indexes[id]].validity_id == validityId;
    }

    T& operator[](ID id) { return m_data[m_indexes[id]]; }
    const T& operator[](ID id) const { return m_data[m_indexes[id]]; }
    size_t size() const { return m_data.size(); }

private:
    struct Metadata {
        ID rid = 0;
        ID validity_id = 0;
    };

    ID takeFreeSlot()
    {
        const ID n = m_data.size();
        ID id;
        if (m_metadata.size() > n) {
            ++m_metadata[n].validity_id;
            id = m_metadata[n].rid;
        } else {
            id = n;
            m_metadata.push_back({n, 0});
            m_indexes.push_back(n);
        }
        m_indexes[id] = n;
        return id;
    }

    std::vector<T> m_data;
    std::vector<Metadata> m_metadata;
    std::vector<uint64_t> m_indexes;
};

} // namespace siv
