#include "Shader.h"
#include "TarselApplication.h"
#include "platform/MainStack.h"

#include <csignal>
#include <cstdio>

int main()
{
    // The diagnostics go to a journal or a file as often as to a terminal: each line as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A reader of the output that goes away (`tarsel | head`) must not end the run: the writes
    // fail instead, and nothing takes that for a reason to stop.
    std::signal(SIGPIPE, SIG_IGN);
    ILI9341Controller::handleInterrupts();
    // The GLSL compiler recurses over a source on the stack of the thread that compiles it.
    return platform::runWithStack(Shader::COMPILER_STACK_SIZE, [] {
        TarselApplication application;
        return application.exec() ? 0 : 1;
    });
}
