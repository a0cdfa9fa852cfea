/*
 * A function-local static, built on the first call and shared by later calls.
 */
#include "support/SharedMediaCheck.h"

#include "MediaCheck.h"

MediaCheck& sharedMediaCheck()
{
    static MediaCheck check;
    return check;
}
