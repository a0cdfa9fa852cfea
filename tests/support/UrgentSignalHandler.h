#pragma once

#include <csignal>

// While it lives, SIGURG has a handler of the test's own, which does nothing: the process then
// takes no read leases, as on a file system that grants none, and a move has only the source's
// stamp to tell of a writer. The disposition before is restored when it goes.
class UrgentSignalHandler {
public:
    UrgentSignalHandler();
    UrgentSignalHandler(const UrgentSignalHandler&) = delete;
    UrgentSignalHandler& operator=(const UrgentSignalHandler&) = delete;
    ~UrgentSignalHandler();

private:
    struct sigaction m_previous = {};
};
