#include "TarselApplication.h"

int main()
{
    TarselApplication application;
    return application.exec() ? 0 : 1;
}
