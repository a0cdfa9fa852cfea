/*
 * Tests pin the image that TarselDeviceState::bytes() lays out and the hash() it derives. A
 * default state is 5 followed by zeros. Each field and array element lands at a fixed offset.
 * hash() gives stored values for four chosen states.
 */
#include "TarselDeviceState.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Copies the fixed array into a vector so that EXPECT_EQ can compare it with a vector built to a
// plain length.
std::vector<uint8_t> asVector(const std::array<uint8_t, TarselDeviceState::SIZE>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(TarselDeviceStateTest, TheTemplateIsFiveThenZeros)
{
    // The expected vector has 45 bytes, so the comparison also requires SIZE to be 45.
    std::vector<uint8_t> expected(45, 0);
    expected[0] = 5;
    EXPECT_EQ(asVector(TarselDeviceState().bytes()), expected);
}

TEST(TarselDeviceStateTest, FieldsLandAtTheirOffsets)
{
    TarselDeviceState state;
    state.rotarySensitivity = 9;
    state.bank = 3;
    state.forward = 11;
    state.backward = 12;
    state.fn = 13;
    state.editButtons[0] = 21;
    state.editButtons[7] = 22;
    state.mediaButtons[0] = 31;
    state.mediaButtons[15] = 32;
    state.mediaButtonsStates[0] = 41;
    state.mediaButtonsStates[15] = 42;
    const auto bytes = state.bytes();

    // The layout is the five single fields at 0 to 4, editButtons at 5 to 12 (index 7 at 12),
    // mediaButtons at 13 to 28 (index 15 at 28) and mediaButtonsStates at 29 to 44.
    const std::vector<std::pair<size_t, uint8_t>> expected = {
        {0, 9}, {1, 3}, {2, 11}, {3, 12}, {4, 13}, {5, 21}, {12, 22}, {13, 31}, {28, 32}, {29, 41}, {44, 42},
    };
    // Every value set is non-zero, and 9 replaces the default 5 at offset 0, so a count of exactly
    // eleven non-zero bytes shows that nothing else was written.
    size_t nonZero = 0;
    for (uint8_t byte : bytes)
        nonZero += byte != 0;
    EXPECT_EQ(nonZero, expected.size());
    for (const auto& [offset, value] : expected)
        EXPECT_EQ(bytes[offset], value) << "offset " << offset;
}

TEST(TarselDeviceStateTest, HashMatchesKnownValues)
{
    struct Case {
        const char* name;
        TarselDeviceState state;
        uint64_t hash;
    };
    TarselDeviceState focused;
    focused.bank = 3;
    focused.editButtons[2] = 1;
    focused.mediaButtonsStates[0] = 1;
    focused.mediaButtonsStates[1] = 3;
    focused.mediaButtonsStates[3] = 5;
    TarselDeviceState allSet;
    allSet.rotarySensitivity = allSet.bank = allSet.forward = allSet.backward = allSet.fn = 0xff;
    allSet.editButtons.fill(0xff);
    allSet.mediaButtons.fill(0xff);
    allSet.mediaButtonsStates.fill(0xff);
    TarselDeviceState zero;
    // This state differs from the template only at byte 0, so its hash separates the default 5
    // from a zero.
    zero.rotarySensitivity = 0;

    const Case cases[] = {
        {"template", TarselDeviceState(), 0xaa11fb56db3efd08ull},
        {"bank 3 with states", focused, 0x6f5f67770cce560bull},
        {"every byte 0xff", allSet, 0x5ac6eaadd4be1dd9ull},
        {"every byte 0", zero, 0xf08ece8f1ce256aaull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.state.hash(), c.hash) << c.name;
}
