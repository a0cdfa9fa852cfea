/*
 * Checks how ShaderConfig merges one stored configuration with another. update keeps a stored
 * entry only where the fresh configuration has the same key with the same parameter kind, and then
 * it keeps that entry whole. It takes every other entry from the fresh side, drops keys the fresh
 * side lacks, and copies groups and order as they are. extend adds the loaded program's entries,
 * groups and order but keeps every stored entry, even one of another kind.
 */
#include "ShaderConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a configuration whose only non-default member is the parameter map, so each case states
// just the keys it needs.
ShaderConfig withParams(std::map<std::string, ParameterVariant> params)
{
    ShaderConfig config;
    config.params = std::move(params);
    return config;
}

} // namespace

TEST(ShaderConfigTest, UpdateMergesTheFreshConfiguration)
{
    struct Case {
        const char* name;
        ShaderConfig stored;
        ShaderConfig fresh;
        std::vector<std::string> expectedKeys;
    };
    const std::vector<Case> cases = {
        {"new key added, kept key unchanged",
         withParams({{"a", IntParameter("a", 7, -5, 50, 2)}}),
         withParams({{"a", IntParameter("a", 0, 0, 10, 1)}, {"b", FloatParameter("b", 0.5f, 0, 1, 0.1f)}}),
         {"a", "b"}},
        {"missing key removed", withParams({{"a", IntParameter()}, {"c", IntParameter()}}),
         withParams({{"a", IntParameter()}}), {"a"}},
        {"fresh empty empties all", withParams({{"a", IntParameter()}}), ShaderConfig(), {}},
    };
    // Each case is copied so update can change its stored side; the expected lists follow the
    // order in which params yields its keys.
    for (auto c : cases) {
        c.stored.update(c.fresh);
        std::vector<std::string> keys;
        for (const auto& [key, parameter] : c.stored.params)
            keys.push_back(key);
        EXPECT_EQ(keys, c.expectedKeys) << c.name;
    }
}

TEST(ShaderConfigTest, KeptEntryKeepsValueRangeAndName)
{
    ShaderConfig stored = withParams({{"a", IntParameter("Old", 7, -5, 50, 2)}});
    ShaderConfig fresh = withParams({{"a", IntParameter("New", 0, 0, 10, 1)}, {"b", FloatParameter("B", 0.5f, 0, 1, 0.1f)}});
    stored.update(fresh);

    // Name, value, min, max and step all survive although the fresh entry of the same kind carries
    // other ones, so the stored entry is kept whole rather than merged field by field.
    const auto& a = std::get<IntParameter>(stored.params.at("a"));
    EXPECT_EQ(a.name, "Old");
    EXPECT_EQ(a.value, 7);
    EXPECT_EQ(a.min, -5);
    EXPECT_EQ(a.max, 50);
    EXPECT_EQ(a.step, 2);
    EXPECT_EQ(std::get<FloatParameter>(stored.params.at("b")).value, 0.5f);
}

TEST(ShaderConfigTest, EntryOfAnotherKindIsReplacedByTheFreshOne)
{
    ShaderConfig stored = withParams({{"a", IntParameter("a", 7, 0, 10, 1)}, {"k", IntParameter("k", 3, 0, 10, 1)}});
    ShaderConfig fresh = withParams({{"a", FloatParameter("a", 0.25f, 0, 1, 0.05f)}, {"k", IntParameter("k", 0, 0, 5, 1)}});
    stored.update(fresh);

    // The alternative index is asserted first so the std::get below cannot throw; "k" keeps its
    // stored 3 because its kind matches the fresh one.
    ASSERT_EQ(stored.params.at("a").index(), 1u);
    EXPECT_EQ(std::get<FloatParameter>(stored.params.at("a")).value, 0.25f);
    EXPECT_EQ(std::get<IntParameter>(stored.params.at("k")).value, 3);
}

TEST(ShaderConfigTest, GroupsAndOrderComeFromTheFreshConfiguration)
{
    ShaderConfig stored;
    stored.groups = {{"old", {"x"}}};
    stored.paramOrder = {"x"};
    ShaderConfig fresh = withParams({{"a", IntParameter()}, {"b", IntParameter()}});
    fresh.groups = {{"Colour", {"b", "a"}}};
    fresh.paramOrder = {"b", "a", "gone"};
    stored.update(fresh);

    // Order may name a key, here "gone", that has no parameter, and it is still copied unchanged.
    EXPECT_EQ(stored.groups, fresh.groups);
    EXPECT_EQ(stored.paramOrder, fresh.paramOrder);

    // An empty fresh configuration clears params, groups and order alike.
    stored.update(ShaderConfig());
    EXPECT_TRUE(stored.params.empty());
    EXPECT_TRUE(stored.groups.empty());
    EXPECT_TRUE(stored.paramOrder.empty());
}

TEST(ShaderConfigTest, ExtendAddsWhatTheLoadedProgramBringsAndKeepsEveryStoredEntry)
{
    ShaderConfig stored = withParams({{"amount", FloatParameter("amount", 0.25f, 0, 1, 0.05f)},
                                      {"shared", IntParameter("shared", 4, 0, 10, 1)}});
    ShaderConfig loaded = withParams({{"hue", FloatParameter("hue", 0.5f, 0, 1, 0.1f)},
                                      {"shared", FloatParameter("shared", 0.5f, 0, 1, 0.1f)}});
    loaded.groups = {{"Colour", {"hue"}}};
    loaded.paramOrder = {"hue"};
    stored.extend(loaded);

    EXPECT_EQ(std::get<FloatParameter>(stored.params.at("amount")).value, 0.25f) << "not in the loaded program";
    EXPECT_EQ(std::get<IntParameter>(stored.params.at("shared")).value, 4) << "of another kind, still stored";
    EXPECT_EQ(std::get<FloatParameter>(stored.params.at("hue")).value, 0.5f);
    EXPECT_EQ(stored.groups, loaded.groups);
    EXPECT_EQ(stored.paramOrder, loaded.paramOrder);
}
