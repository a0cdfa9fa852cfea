/*
 * Counts down the builds left in the pass; at zero it refuses, so the count never goes below zero.
 */
#include "BuildBudget.h"

bool BuildBudget::take()
{
    if (m_left <= 0)
        return false;
    --m_left;
    return true;
}
