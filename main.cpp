#include "Shader.h"
#include "TarselApplication.h"
#include "platform/MainStack.h"

#include <cstdio>

int main()
{
    // The diagnostics go to a journal or a file as often as to a terminal: each line as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ILI9341Controller::handleInterrupts();
    if (!platform::reserveMainThreadStack(Shader::COMPILER_STACK_SIZE))
        std::fprintf(stderr, "Could not raise the stack limit to %zu bytes\n", Shader::COMPILER_STACK_SIZE);
    TarselApplication application;
    return application.exec() ? 0 : 1;
}
