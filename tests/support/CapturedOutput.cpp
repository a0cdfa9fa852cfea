/*
 * Starts gtest's capture of both streams, runs the action, then reads each stream's text back into
 * the result.
 */
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

Output captured(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}
