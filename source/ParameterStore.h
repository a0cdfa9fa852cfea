#pragma once

#include "Parameters.h"
#include "index_vector/index_vector.h"

#include <cstdio>
#include <variant>

// Typed access to one stored parameter. The stored variant always holds the kind the handle was
// made for, since stored variants are never replaced by another kind.
template <typename T>
class PHandle {
public:
    PHandle() = default;
    explicit PHandle(siv::Handle<ParameterVariant> handle) : m_internalHandle(handle) {}

    bool isValid() const { return m_internalHandle.isValid(); }
    siv::ID id() const { return m_internalHandle.getID(); }
    T& get() const { return std::get<T>(*m_internalHandle); }

private:
    siv::Handle<ParameterVariant> m_internalHandle;
};

// Parameters under stable ids, so that the MIDI mapping can refer to one by id alone. Main
// thread only; never persisted.
class ParameterStore {
public:
    template <typename T>
    PHandle<T> add(const T& parameter)
    {
        const siv::ID id = m_parameters.push_back(ParameterVariant(parameter));
        std::printf("ParameterStore add id: %ld\n", static_cast<long>(id));
        return PHandle<T>(m_parameters.createHandle(id));
    }

    bool has(siv::ID id);
    // Only for an id for which has() is true.
    ParameterVariant& get(siv::ID id) { return m_parameters[id]; }

private:
    siv::Vector<ParameterVariant> m_parameters;
};
