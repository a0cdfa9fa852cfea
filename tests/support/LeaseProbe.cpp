#include "support/LeaseProbe.h"

#include "platform/ReadLease.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>

// A file that cannot be opened gives false; otherwise the result is whether a ReadLease on the
// read-only descriptor is held.
bool grantsLeases(const std::filesystem::path& file)
{
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && platform::ReadLease(fd.get()).held();
}
