/*
 * Tests ShaderSources, which holds the vertex, fragment and optional effect source text, a values
 * string and the names of the files they came from. read loads each named file whole and fails as
 * a whole. packed and unpacked turn the sources into one byte string and back, leaving the file
 * names behind. digest gives a 64-character value that changes with any byte, any shift of the
 * boundaries between texts, the presence of an effect or the values, but not with the file names.
 */
#include "ShaderSources.h"

#include "Shader.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace {

class ShaderSourcesTest : public testing::Test {
protected:
    // Writes a file into the temporary directory and returns its path for read.
    std::string write(const std::string& name, const std::string& content)
    {
        writeFile(m_dir / name, content);
        return (m_dir / name).string();
    }

    // Builds sources directly; the effect file name is set only with withEffect, so an empty
    // effect text can still come with an effect name.
    ShaderSources of(std::string vertex, std::string fragment, std::string effect, bool withEffect,
                     std::string values = {})
    {
        return {{"v", "f", withEffect ? "e" : ""}, std::move(vertex), std::move(fragment), std::move(effect),
                std::move(values)};
    }

    TempDir m_dir;
};

TEST_F(ShaderSourcesTest, EachFileIsReadWholeOrTheSourcesAreNone)
{
    const std::string vertex = write("a.vert", "vertex");
    const std::string fragment = write("a.frag", "fragment");
    const std::string effect = write("a.glsl", "effect");
    // A fragment of exactly MAX_SOURCE_SIZE bytes must be accepted, and one byte more must be
    // refused in any of the three slots.
    const std::string largest = write("largest.frag", std::string(Shader::MAX_SOURCE_SIZE, 'x'));
    const std::string tooLarge = write("large.frag", std::string(Shader::MAX_SOURCE_SIZE + 1, 'x'));
    const std::string fifo = (m_dir / "fifo.frag").string();
    // A named pipe is not a regular file and must be refused rather than read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (m_dir / "missing.glsl").string();

    const std::optional<ShaderSources> plain = ShaderSources::read({vertex, fragment, ""});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->vertex, "vertex");
    EXPECT_EQ(plain->fragment, "fragment");
    EXPECT_EQ(plain->effect, "");
    EXPECT_FALSE(plain->hasEffect());
    const std::optional<ShaderSources> withEffect = ShaderSources::read({vertex, fragment, effect});
    ASSERT_TRUE(withEffect);
    EXPECT_EQ(withEffect->effect, "effect");
    EXPECT_EQ(withEffect->files.effect, effect);
    ASSERT_TRUE(ShaderSources::read({vertex, largest, ""}));
    EXPECT_EQ(ShaderSources::read({vertex, largest, ""})->fragment.size(), Shader::MAX_SOURCE_SIZE);

    // An empty effect name means no effect, so a missing or oversized file fails the read only
    // when it is named as the effect.
    const ShaderFiles refused[] = {
        {vertex, tooLarge, ""}, {vertex, fragment, tooLarge}, {tooLarge, fragment, ""}, {vertex, fifo, ""},
        {vertex, fragment, missing}, {missing, fragment, ""}, {vertex, m_dir.path().string(), ""},
    };
    // The refusals may print to stderr, so the output is captured and thrown away.
    testing::internal::CaptureStderr();
    for (const ShaderFiles& files : refused)
        EXPECT_FALSE(ShaderSources::read(files)) << files.vertex << " " << files.fragment << " " << files.effect;
    testing::internal::GetCapturedStderr();
}

TEST_F(ShaderSourcesTest, TheCheckersInputGivesBackTheSameProgramAndNothingElse)
{
    // The cases cover no effect, an empty effect, newlines inside texts, all three texts at
    // MAX_SOURCE_SIZE, and values with and without an effect.
    const ShaderSources cases[] = {
        of("v", "f", "", false),
        of("v", "f", "", true),
        of("line\n1\n", "", "e\n2\n", true),
        of(std::string(Shader::MAX_SOURCE_SIZE, 'v'), std::string(Shader::MAX_SOURCE_SIZE, 'f'),
           std::string(Shader::MAX_SOURCE_SIZE, 'e'), true),
        of("v", "f", "", false, "quality 0 60\n"),
        of("v", "f", "e", true, "loops 0 3000\nshift 3 0.5 -2\n"),
    };
    for (const ShaderSources& sources : cases) {
        // The round trip must restore every text and the effect flag, and with them the digest,
        // while the file names are not carried.
        const std::optional<ShaderSources> back = ShaderSources::unpacked(sources.packed());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->vertex, sources.vertex);
        EXPECT_EQ(back->fragment, sources.fragment);
        EXPECT_EQ(back->effect, sources.effect);
        EXPECT_EQ(back->values, sources.values);
        EXPECT_EQ(back->hasEffect(), sources.hasEffect());
        EXPECT_EQ(back->digest(), sources.digest());
        EXPECT_EQ(back->files.fragment, "") << "no name comes with the bytes";
    }
    const std::string oversized = std::to_string(Shader::MAX_SOURCE_SIZE + 1);
    // Each string is malformed, and unpacked must give no sources at all rather than partial ones.
    const std::string refused[] = {
        "",
        "E\n",
        "X\n1\nv1\nf0\n",
        "-\n1\nv1\nf0\n\n",
        "-\n1\nv1\nf1\ne",
        "E\n1\nv1\nf1\nex",
        "E\n1\nv1\nf2\ne",
        "E\n+1\nv1\nf1\ne",
        "E\n 1\nv1\nf1\ne",
        "E\n18446744073709551617\nv1\nf1\ne",
        "E\n" + oversized + "\n" + std::string(Shader::MAX_SOURCE_SIZE + 1, 'v') + "0\n0\n",
        // Values are packed only when there are some.
        "E\n1\nv1\nf1\ne0\n",
        "E\n1\nv1\nf1\ne2\nx",
        "E\n1\nv1\nf1\ne1\nx1\ny",
    };
    for (const std::string& bytes : refused)
        EXPECT_FALSE(ShaderSources::unpacked(bytes)) << bytes;
}

TEST_F(ShaderSourcesTest, TheDigestTellsEveryProgramApart)
{
    const ShaderSources base = of("vertex", "fragment", "effect", true);
    const ShaderSources others[] = {
        of("vertex", "fragment", "effecT", true),
        of("vertex", "fragmenT", "effect", true),
        of("verteX", "fragment", "effect", true),
        // The same bytes split otherwise.
        of("vertexf", "ragment", "effect", true),
        of("vertex", "fragmente", "ffect", true),
        // An empty effect still injects its call; no effect does not.
        of("vertex", "fragment", "", true),
    };
    EXPECT_EQ(base.digest().size(), 64u);
    EXPECT_EQ(base.digest(), of("vertex", "fragment", "effect", true).digest());
    ShaderSources renamed = base;
    renamed.files = {"elsewhere.vert", "elsewhere.frag", "elsewhere.glsl"};
    EXPECT_EQ(renamed.digest(), base.digest()) << "only the bytes count";
    for (const ShaderSources& other : others)
        EXPECT_NE(other.digest(), base.digest()) << other.vertex << "|" << other.fragment << "|" << other.effect;
    EXPECT_EQ(base.packed(), of("vertex", "fragment", "effect", true, "").packed())
        << "at their defaults, sources pack as they always have: their verdicts stay theirs";
    EXPECT_NE(of("vertex", "fragment", "effect", true, "loops 0 3000\n").digest(), base.digest())
        << "a verdict at saved values is of those values";
    EXPECT_NE(of("vertex", "fragment", "effect", true, "loops 0 3000\n").digest(),
              of("vertex", "fragment", "effect", true, "loops 0 3001\n").digest());
    EXPECT_NE(of("vertex", "fragment", "", true).digest(), of("vertex", "fragment", "", false).digest());
}

} // namespace
