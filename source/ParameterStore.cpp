/*
 * Tells whether an id is in range and still has a valid handle.
 */
#include "ParameterStore.h"

bool ParameterStore::has(siv::ID id)
{
    std::printf("ParameterStore has id: %ld\n", static_cast<long>(id));
    if (id >= m_parameters.size())
        return false;
    return m_parameters.createHandle(id).isValid();
}
