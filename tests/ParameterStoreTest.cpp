/*
 * Checks ParameterStore through its returned handles and its printed trace. add hands out ids 0,
 * 1, 2, 3 in call order, whatever the parameter kind. has is true only for ids already issued, and
 * a handle keeps reaching its own parameter after many more adds. Stdout is captured only around
 * the calls whose printed lines are compared.
 */
#include "ParameterStore.h"

#include <gtest/gtest.h>

TEST(ParameterStoreTest, AddsIssueIdsInOrderAndPrintsThem)
{
    ParameterStore store;
    testing::internal::CaptureStdout();
    const auto i = store.add(IntParameter("i", 1, 0, 10, 1));
    const auto f = store.add(FloatParameter("f", 0.5f, 0, 1, 0.1f));
    const auto iv = store.add(IVec2Parameter());
    const auto v = store.add(Vec2Parameter());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "ParameterStore add id: 0\nParameterStore add id: 1\nParameterStore add id: 2\n"
                   "ParameterStore add id: 3\n");
    EXPECT_EQ(i.id(), 0u);
    EXPECT_EQ(f.id(), 1u);
    EXPECT_EQ(iv.id(), 2u);
    EXPECT_EQ(v.id(), 3u);
    EXPECT_TRUE(i.isValid() && f.isValid() && iv.isValid() && v.isValid());
    EXPECT_EQ(i.get().value, 1);
    EXPECT_EQ(f.get().value, 0.5f);
}

TEST(ParameterStoreTest, HasOnlyIssuedIds)
{
    ParameterStore store;
    EXPECT_FALSE(store.has(0));
    for (int n = 0; n < 4; ++n)
        store.add(IntParameter());
    // Capture starts after the adds, so only the three has lines are compared.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.has(3));
    EXPECT_FALSE(store.has(4));
    // The all-ones id is expected to print as -1.
    EXPECT_FALSE(store.has(~0ull));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ParameterStore has id: 3\nParameterStore has id: 4\nParameterStore has id: -1\n");
}

TEST(ParameterStoreTest, HandlesShareTheStoredParameter)
{
    ParameterStore store;
    store.add(FloatParameter());
    // The float added first takes id 0, so this int is id 1, which store.get(1) reads back.
    const PHandle<IntParameter> handle = store.add(IntParameter("i", 0, 0, 100, 1));
    const PHandle<IntParameter> copy = handle;

    handle.get().increase(5);
    EXPECT_EQ(std::get<IntParameter>(store.get(1)).value, 5);
    EXPECT_EQ(copy.get().value, 5);

    // Growing the storage moves the elements; the handle still finds its own.
    for (int n = 0; n < 100; ++n)
        store.add(Vec2Parameter());
    EXPECT_EQ(copy.get().value, 5);
}

TEST(ParameterStoreTest, DefaultHandleIsInvalidAndWrongKindThrows)
{
    EXPECT_FALSE(PHandle<IntParameter>().isValid());

    ParameterStore store;
    const auto handle = store.add(IntParameter());
    EXPECT_THROW((void)std::get<FloatParameter>(store.get(handle.id())), std::bad_variant_access);
}
