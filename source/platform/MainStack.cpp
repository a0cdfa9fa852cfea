#include "MainStack.h"

#include <algorithm>

#include <sys/resource.h>

namespace platform {

bool reserveMainThreadStack(size_t bytes)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0)
        return false;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes)
        return true;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? bytes : std::min<rlim_t>(bytes, limit.rlim_max);
    return ::setrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur >= bytes;
}

} // namespace platform
