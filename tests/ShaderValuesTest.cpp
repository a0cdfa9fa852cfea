#include "ShaderValues.h"

#include "Shader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

// The parameters as a program's annotations make them, then saved by the performer.
ShaderConfig saved()
{
    ShaderConfig config;
    IntParameter loops("Loops", 1, 1, 5000, 1);
    loops.value = 3000;
    config.params["loops"] = loops;
    FloatParameter gain("Gain", 0.5f, 0.0f, 1.0f, 0.01f);
    gain.value = 0.123456789f;
    config.params["gain"] = gain;
    IVec2Parameter grid("Grid", {2, 2}, {1, 1}, {64, 64}, {1, 1});
    grid.value = {-3, 40};
    config.params["grid"] = grid;
    Vec2Parameter shift("Shift", {0.0f, 0.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {0.01f, 0.01f});
    shift.value = {0.25f, -1e-7f};
    config.params["shift"] = shift;
    config.params["untouched"] = FloatParameter("Untouched", 0.75f, 0.0f, 1.0f, 0.01f);
    for (const char* live : {"iTime", "analog0", "analog3"}) {
        FloatParameter parameter(live, 0.0f, 0.0f, 100.0f, 0.01f);
        parameter.value = 42.0f;
        config.params[live] = parameter;
    }
    return config;
}

// A host and its effect that declare the parameters, annotated with the defaults the values were
// saved with (shift keeps the default of its kind).
ShaderSources namingAll()
{
    ShaderSources sources;
    sources.files.effect = "effect.glsl";
    sources.fragment = "uniform float iTime;\nuniform float analog0;\nuniform float analog3;\n"
                       "uniform ivec2 grid; // {\"default\": [2, 2]}\n"
                       "uniform vec2 shift;\nuniform float untouched; // {\"default\": 0.75}\n//###EXT_MAIN_DEF###\n";
    sources.effect = "uniform int loops; // {\"default\": 1}\nuniform float gain; // {\"default\": 0.5}\n";
    return sources;
}

// What the checker's program brings before the values are set: the annotations' defaults.
ShaderConfig defaults()
{
    ShaderConfig config = saved();
    for (auto& [name, parameter] : config.params)
        std::visit([](auto& typed) { typed.reset(); }, parameter);
    return config;
}

template <class Parameter>
auto valueOf(const ShaderConfig& config, const std::string& name)
{
    return std::get<Parameter>(config.params.at(name)).value;
}

TEST(ShaderValues, TheSavedValuesReachTheCheckersDrawExactly)
{
    const std::string text = ShaderValues::of(saved(), namingAll());
    ShaderConfig drawn = defaults();
    ShaderValues::apply(text, drawn);
    EXPECT_EQ(valueOf<IntParameter>(drawn, "loops"), 3000);
    EXPECT_EQ(valueOf<FloatParameter>(drawn, "gain"), 0.123456789f) << "to the last bit";
    EXPECT_EQ(valueOf<IVec2Parameter>(drawn, "grid"), glm::ivec2(-3, 40));
    EXPECT_EQ(valueOf<Vec2Parameter>(drawn, "shift"), glm::vec2(0.25f, -1e-7f));
    EXPECT_EQ(valueOf<FloatParameter>(drawn, "untouched"), 0.75f);
    EXPECT_EQ(valueOf<FloatParameter>(drawn, "iTime"), 0.0f) << "the live values are set afresh every pass";
}

TEST(ShaderValues, OnlyValuesThatChangeTheProgramsDrawAreTold)
{
    EXPECT_EQ(ShaderValues::of(defaults(), namingAll()), "") << "at the defaults, the sources are checked as scanned";
    ShaderConfig live = defaults();
    std::get<FloatParameter>(live.params.at("iTime")).value = 100.0f;
    EXPECT_EQ(ShaderValues::of(live, namingAll()), "");
    ShaderSources other;
    other.effect = "uniform float loopsOther;\n// loops_\n";
    EXPECT_EQ(ShaderValues::of(saved(), other), "") << "values of another effect the plane keeps are not this one's";
    ShaderConfig oddName;
    IntParameter odd("Odd", 1, 0, 9, 1);
    odd.value = 2;
    oddName.params["a b"] = odd;
    ShaderSources naming;
    naming.fragment = "a b";
    EXPECT_EQ(ShaderValues::of(oddName, naming), "") << "no uniform has that name";
}

// The program's own default is that of its source as it is now: the performer may have edited
// its annotation since the values were saved, and the saved default is no longer what the
// program starts at. Every value the first draw uses that differs from it is told.
TEST(ShaderValues, ValuesAreToldAgainstTheProgramsOwnDefaultsNotTheSavedOnes)
{
    ShaderSources edited = namingAll();
    // loops now starts at 60; gain lost its annotation (0 for a float); grid's is for another kind.
    edited.effect = "uniform int loops; // {\"default\": 60}\nuniform float gain;\n";
    edited.fragment.replace(edited.fragment.find("[2, 2]"), 6, "2.0");
    const std::string text = ShaderValues::of(defaults(), edited);
    EXPECT_EQ(text, "gain 1 0.5\ngrid 2 2 2\nloops 0 1\n");
    ShaderConfig program = Shader::defaultsOf(defaults(), edited);
    EXPECT_EQ(valueOf<IntParameter>(program, "loops"), 60);
    ShaderValues::apply(text, program);
    EXPECT_EQ(valueOf<IntParameter>(program, "loops"), 1) << "checked at the saved value, as drawn";
    EXPECT_EQ(valueOf<FloatParameter>(program, "gain"), 0.5f);
    EXPECT_EQ(valueOf<IVec2Parameter>(program, "grid"), glm::ivec2(2, 2));

    ShaderConfig atNewDefault = defaults();
    std::get<IntParameter>(atNewDefault.params.at("loops")).value = 60;
    EXPECT_EQ(ShaderValues::of(atNewDefault, edited).find("loops"), std::string::npos)
        << "a value the program starts at needs no telling, whatever the saved default";
}

TEST(ShaderValues, WhatDoesNotMatchTheProgramIsLeft)
{
    const std::string texts[] = {
        "loops 1 3000\n",     // another kind
        "loops 0\n",          // no value
        "loops 0 30x\n",      // not a number
        "loops 0 3000 1\n",   // one too many
        "grid 2 5\n",         // one of two
        "missing 0 3\n",      // no such uniform
        "loops",              // no kind
        "loops 0 99999999999\n",
    };
    for (const std::string& text : texts) {
        ShaderConfig drawn = defaults();
        ShaderValues::apply(text, drawn);
        EXPECT_EQ(valueOf<IntParameter>(drawn, "loops"), 1) << text;
        EXPECT_EQ(valueOf<IVec2Parameter>(drawn, "grid"), glm::ivec2(2, 2)) << text;
    }
}

} // namespace
