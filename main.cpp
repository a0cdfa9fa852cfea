#include "TarselApplication.h"

#include <cstdio>

int main()
{
    // The diagnostics go to a journal or a file as often as to a terminal: each line as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ILI9341Controller::handleInterrupts();
    TarselApplication application;
    return application.exec() ? 0 : 1;
}
