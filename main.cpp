#include "TarselApplication.h"

int main()
{
    ILI9341Controller::handleInterrupts();
    TarselApplication application;
    return application.exec() ? 0 : 1;
}
