/*
 * Checks that Log::Info and Log::Error format their arguments printf-style and pass level,
 * category and message to the sink that Log::init installs. It also covers what reaches the sink
 * for a null category, an overlong message and an empty sink, which argument types
 * Log::isFormattable admits, and the single line that TarselApplication::logOutput prints.
 */
#include "Log.h"
#include "TarselApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
    std::string level;
    std::string category;
    std::string message;
};

// Installs a sink that records what reaches it; the empty sink is restored afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::Sink sink;
        // Both lambdas capture this, so TearDown must install the empty sink before the fixture
        // and its captured vector go away.
        sink.info = [this](const char* c, const char* m) { captured.push_back({"I", c, m}); };
        sink.error = [this](const char* c, const char* m) { captured.push_back({"E", c, m}); };
        Log::init(std::move(sink));
    }
    void TearDown() override { Log::init({}); }

    std::vector<Captured> captured;
};

} // namespace

TEST_F(LogTest, FormatsPrintfStyleWithCategoryAndLevel)
{
    const std::string name = "Launch";
    Log::Info("EventBus", "Note Message channel=%d note=%d velocity=%d on=%d", 1, 60, 127, 1);
    // The unsigned char is promoted when passed through the variadic call, so %u prints 200, and
    // %% prints one percent sign: "Launch at 200%".
    Log::Error("MidiController", "%s at %u%%", name.c_str(), static_cast<unsigned char>(200));

    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].level, "I");
    EXPECT_EQ(captured[0].category, "EventBus");
    EXPECT_EQ(captured[0].message, "Note Message channel=1 note=60 velocity=127 on=1");
    EXPECT_EQ(captured[1].level, "E");
    EXPECT_EQ(captured[1].message, "Launch at 200%");
}

TEST_F(LogTest, NullCategoryIsAppAndLongMessagesAreCutAt1023)
{
    const std::string longText(3000, 'x');
    // 3000 characters go in and only the first 1023 come out.
    Log::Info(nullptr, "%s", longText.c_str());
    // Even with no arguments the text is treated as a format, so "100%%" reaches the sink as
    // "100%".
    Log::Info(nullptr, "100%% done");

    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].category, "app");
    EXPECT_EQ(captured[0].message, std::string(1023, 'x'));
    EXPECT_EQ(captured[1].message, "100% done");
}

TEST_F(LogTest, EmptyCallbackDropsTheMessage)
{
    // Replaces the capturing sink that SetUp installed, so nothing can reach captured.
    Log::init({});
    Log::Info("EventBus", "dropped %d", 1);
    EXPECT_TRUE(captured.empty());
}

TEST(LogFormat, AcceptsOnlyNumbersAndPointers)
{
    static_assert(Log::isFormattable<int>);
    static_assert(Log::isFormattable<const char*>);
    // References and arrays are admitted, since they reduce to numbers and pointers, while
    // std::string is refused in both plain and reference form.
    static_assert(Log::isFormattable<double&>);
    static_assert(Log::isFormattable<char (&)[4]>);
    static_assert(!Log::isFormattable<std::string>);
    static_assert(!Log::isFormattable<const std::string&>);
    SUCCEED();
}

TEST(LogOutput, ApplicationSinkPrintsOneLinePerMessage)
{
    testing::internal::CaptureStdout();
    TarselApplication::logOutput("I", "EventBus", "CC Message channel=1 control=2 value=3");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I][EventBus] CC Message channel=1 control=2 value=3\n");
}
