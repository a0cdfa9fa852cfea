/*
 * Installs a do-nothing SIGURG handler, saving the prior action, and restores it on destruction;
 * SA_RESTART lets interrupted system calls resume.
 */
#include "support/UrgentSignalHandler.h"

namespace {

void ignoreUrgent(int) {}

} // namespace

UrgentSignalHandler::UrgentSignalHandler()
{
    struct sigaction handled = {};
    handled.sa_handler = ignoreUrgent;
    sigemptyset(&handled.sa_mask);
    handled.sa_flags = SA_RESTART;
    ::sigaction(SIGURG, &handled, &m_previous);
}

UrgentSignalHandler::~UrgentSignalHandler()
{
    ::sigaction(SIGURG, &m_previous, nullptr);
}
