/*
 * Tests NetworkTools' lookup of the access-point profile and its credentials through nmcli, run
 * against FakeNmcli, whose recorded calls read as the arguments joined by "|". The lookup lists
 * profiles, asks wireless ones for their mode to find the one in "ap" mode, then reads that
 * profile's SSID and, first through sudo, its key. Further tests cover names passed without a
 * shell, escaped names, one deadline for the whole lookup, a cap on output, ending of child
 * processes, and runCommand and getIPAddress called directly.
 */
#include "NetworkTools.h"

#include "support/FakeNmcli.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// nmcli field names; MODE set to "ap" is what marks a profile as the access point here.
const std::string MODE = "802-11-wireless.mode";
const std::string SSID = "802-11-wireless.ssid";
const std::string PSK = "802-11-wireless-security.psk";

void addAccessPoint(FakeNmcli& nmcli, const std::string& profile, const std::string& ssid, const std::string& psk)
{
    nmcli.setField(profile, MODE, "ap");
    nmcli.setField(profile, SSID, ssid);
    nmcli.setField(profile, PSK, psk);
}

// Returns the message of a std::runtime_error thrown by action, or "no error"; any other exception
// escapes to the test.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(NetworkToolsTest, TheAccessPointProfileIsFoundWhateverItsPlace)
{
    struct Case {
        const char* name;
        std::string listing;
    };
    const std::vector<Case> cases = {
        {"after other profiles", "Home:802-11-wireless\nWired:802-3-ethernet\nTarsel AP:802-11-wireless\n"},
        {"before other profiles", "Tarsel AP:802-11-wireless\nHome:802-11-wireless\nWired:802-3-ethernet\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNmcli nmcli;
        nmcli.setProfiles(c.listing);
        nmcli.setField("Home", MODE, "infrastructure");
        addAccessPoint(nmcli, "Tarsel AP", "tarsel", "letmein123");

        EXPECT_EQ(NetworkTools::findAPConnection(), "Tarsel AP");
        const NetworkTools::APCredentials credentials = NetworkTools::getAPCredentials();
        EXPECT_EQ(credentials.ssid, "tarsel");
        EXPECT_EQ(credentials.psk, "letmein123");
        for (const auto& call : nmcli.calls())
            EXPECT_EQ(call.find("Wired|"), std::string::npos) << "only wireless profiles are asked: " << call;
    }
}

TEST(NetworkToolsTest, TheKeyIsReadThroughSudoWithoutPromptAndTheNameWithout)
{
    FakeNmcli nmcli;
    nmcli.setProfiles("AP:802-11-wireless\n");
    addAccessPoint(nmcli, "AP", "tarsel", "k");
    NetworkTools::getAPCredentials();

    // Command order: the listing without -e, so names arrive escaped; mode and SSID without sudo;
    // the key first through sudo -n, which never prompts for a password, then the same query
    // without sudo.
    const std::vector<std::string> expected = {
        "nmcli|-t|-f|NAME,TYPE|connection|show",
        "nmcli|-t|-e|no|-f|802-11-wireless.mode|connection|show|id|AP",
        "nmcli|-t|-e|no|-f|802-11-wireless.ssid|connection|show|id|AP",
        "sudo|-n|nmcli|-s|-t|-e|no|-f|802-11-wireless-security.psk|connection|show|id|AP",
        "nmcli|-s|-t|-e|no|-f|802-11-wireless-security.psk|connection|show|id|AP",
    };
    EXPECT_EQ(nmcli.calls(), expected);
}

TEST(NetworkToolsTest, ShellCharactersInAProfileNameArriveAsOneArgumentAndRunNothing)
{
    TempDir cwd;
    ScopedWorkingDirectory inside(cwd.path());
    // Quotes, $(...), ; and backticks would each run touch if the name passed through a shell;
    // none of these files may appear.
    const std::string name = "it's a \"quoted\" $(touch pwned); touch pwned2 `touch pwned3`";
    FakeNmcli nmcli;
    nmcli.setProfiles(name + ":802-11-wireless\n");
    addAccessPoint(nmcli, name, "odd", "key");

    const NetworkTools::APCredentials credentials = NetworkTools::getAPCredentials();
    EXPECT_EQ(credentials.ssid, "odd");
    EXPECT_EQ(credentials.psk, "key");
    const auto calls = nmcli.calls();
    ASSERT_FALSE(calls.empty());
    // The name arrives unchanged as one single last argument.
    EXPECT_EQ(calls.back(), "nmcli|-s|-t|-e|no|-f|802-11-wireless-security.psk|connection|show|id|" + name);
    for (const char* file : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(std::filesystem::exists(cwd / file)) << file;
        EXPECT_FALSE(std::filesystem::exists(nmcli.root() / file)) << file;
    }
}

TEST(NetworkToolsTest, ColonsInNamesAndKeysAreReadWhole)
{
    FakeNmcli nmcli;
    // The terse listing escapes ":" as "\:" and "\" as "\\", so these lines name "Cafe: guest" and
    // "back\slash:ap"; field queries use -e no, so the key "pa:ss:wo\:rd" comes back with its
    // colons and backslash as stored.
    nmcli.setProfiles("Cafe\\: guest:802-11-wireless\nback\\\\slash\\:ap:802-11-wireless\n");
    nmcli.setField("Cafe: guest", MODE, "infrastructure");
    addAccessPoint(nmcli, "back\\slash:ap", "net:work", "pa:ss:wo\\:rd");

    EXPECT_EQ(NetworkTools::findAPConnection(), "back\\slash:ap");
    const NetworkTools::APCredentials credentials = NetworkTools::getAPCredentials();
    EXPECT_EQ(credentials.ssid, "net:work");
    EXPECT_EQ(credentials.psk, "pa:ss:wo\\:rd");
}

TEST(NetworkToolsTest, WithoutAnAccessPointProfileTheLookupFails)
{
    FakeNmcli nmcli;
    nmcli.setProfiles("Home:802-11-wireless\nWired:802-3-ethernet\n");
    nmcli.setField("Home", MODE, "infrastructure");
    EXPECT_EQ(NetworkTools::findAPConnection(), "");
    // findAPConnection signals absence with an empty string, getAPCredentials with a
    // runtime_error.
    EXPECT_EQ(errorOf([] { NetworkTools::getAPCredentials(); }), "No AP profile found");

    // An empty listing fails the same way.
    nmcli.setProfiles("");
    EXPECT_EQ(errorOf([] { NetworkTools::getAPCredentials(); }), "No AP profile found");
}

TEST(NetworkToolsTest, ARefusedSudoGivesAnEmptyKey)
{
    FakeNmcli nmcli;
    nmcli.setProfiles("AP:802-11-wireless\n");
    addAccessPoint(nmcli, "AP", "tarsel", "secret");
    // A refused sudo still yields the SSID and gives an empty key rather than an error.
    nmcli.refuseSudo();

    const NetworkTools::APCredentials credentials = NetworkTools::getAPCredentials();
    EXPECT_EQ(credentials.ssid, "tarsel");
    EXPECT_EQ(credentials.psk, "");
}

TEST(NetworkToolsTest, AHungNmcliIsEndedWithItsChildAndTheLookupFails)
{
    FakeNmcli nmcli;
    nmcli.setProfiles("AP:802-11-wireless\n");
    addAccessPoint(nmcli, "AP", "tarsel", "secret");
    // The first call never answers, so no further command is started.
    nmcli.hang();

    EXPECT_EQ(errorOf([] { NetworkTools::getAPCredentials(); }), "nmcli did not answer");
    EXPECT_EQ(nmcli.calls().size(), 1u) << "nothing more is asked";
    const auto children = nmcli.children();
    ASSERT_EQ(children.size(), 1u);
    // The process nmcli itself started must have ended too, not just nmcli.
    EXPECT_TRUE(waitUntilEnded(children[0])) << "nmcli's own child did not outlive it";
}

TEST(NetworkToolsTest, SlowAnswersShareOneDeadlineOverTheWholeLookup)
{
    FakeNmcli nmcli;
    std::string listing;
    // Five client profiles come before the AP, so finding it takes six mode queries before SSID
    // and key; at 4.8 s each, the mode queries alone would take 28.8 s.
    for (int i = 0; i < 5; ++i) {
        const std::string profile = "Client " + std::to_string(i);
        listing += profile + ":802-11-wireless\n";
        nmcli.setField(profile, MODE, "infrastructure");
    }
    listing += "AP:802-11-wireless\n";
    nmcli.setProfiles(listing);
    addAccessPoint(nmcli, "AP", "tarsel", "secret");
    // Each below the lookup's time, all of them far above it.
    nmcli.delayFieldAnswers(4800ms);

    const auto start = std::chrono::steady_clock::now();
    const std::string error = errorOf([] { NetworkTools::getAPCredentials(); });
    const auto took = std::chrono::steady_clock::now() - start;

    // One deadline covers every call, so the error comes at that deadline, during the second
    // answer, rather than after all of them.
    EXPECT_EQ(error, "nmcli did not answer");
    // A hang check with slack for a loaded machine, not a speed target: each call alone takes 4.8 s.
    EXPECT_LT(took, 8s);
    // Every nmcli started, including the one cut off, must end.
    for (const int child : nmcli.children())
        EXPECT_TRUE(waitUntilEnded(child)) << child;
}

TEST(NetworkToolsTest, AMissingProgramFailsWithPopenFailed)
{
    NoProgramsOnPath empty;
    // With nothing to run on the path, starting the program fails both directly and inside the
    // lookup.
    EXPECT_EQ(errorOf([] { NetworkTools::runCommand({"nmcli", "-t"}); }), "popen failed");
    EXPECT_EQ(errorOf([] { NetworkTools::getAPCredentials(); }), "popen failed");
}

TEST(NetworkToolsTest, AnArgumentListTooLongToStartSaysSo)
{
    // The kernel takes no single argument over 128 KiB.
    const std::string longName(200 * 1024, 'n');
    FakeNmcli nmcli;
    nmcli.setProfiles(longName + ":802-11-wireless\n");
    // The message carries the system's reason after "popen failed: ".
    const std::string expected = "popen failed: Argument list too long";
    EXPECT_EQ(errorOf([&] { NetworkTools::runCommand({"nmcli", longName}); }), expected);
    EXPECT_EQ(errorOf([] { NetworkTools::getAPCredentials(); }), expected) << "a profile of that name is asked for";
}

TEST(NetworkToolsTest, AnNmcliPrintingWithoutEndFailsTheCallSoonWithBoundedMemory)
{
    FakeNmcli nmcli;
    nmcli.printForever();
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const long peakBefore = usage.ru_maxrss;
    const auto start = std::chrono::steady_clock::now();

    const std::string error = errorOf([] { NetworkTools::getAPCredentials(); });

    const auto took = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &usage);
    // 1048576 bytes is 1 MiB, the cap on what one call may print.
    EXPECT_EQ(error, "nmcli printed more than 1048576 bytes");
    // Hang and blow-up checks: the limit is reached in milliseconds, and holds a few MiB.
    EXPECT_LT(took, NetworkTools::LOOKUP_TIME - 1s) << "ended at its deadline, not at its output's limit";
    // ru_maxrss is in KiB on Linux, so this allows at most 64 MiB more peak memory.
    EXPECT_LT(usage.ru_maxrss - peakBefore, 64 * 1024) << "KiB more at the peak";
    EXPECT_EQ(nmcli.calls().size(), 1u) << "nothing more is asked";
}

TEST(NetworkToolsTest, WhatAnNmcliLeavesRunningEndsWithEachCall)
{
    FakeNmcli nmcli;
    nmcli.setProfiles("Home:802-11-wireless\nAP:802-11-wireless\n");
    nmcli.setField("Home", MODE, "infrastructure");
    addAccessPoint(nmcli, "AP", "tarsel", "secret");
    // Each nmcli call here leaves a process running behind it.
    nmcli.leaveChildren();

    const NetworkTools::APCredentials credentials = NetworkTools::getAPCredentials();

    EXPECT_EQ(credentials.ssid, "tarsel");
    EXPECT_EQ(credentials.psk, "secret");
    const auto children = nmcli.children();
    EXPECT_EQ(children.size(), 5u) << "one a call";
    // Every left process must end, not just the nmcli that started it.
    for (const int child : children)
        EXPECT_TRUE(waitUntilEnded(child)) << "left running: " << child;
}

TEST(NetworkToolsTest, RunCommandReturnsTheOutputLessOneTrailingNewline)
{
    // Only one of the two trailing newlines is removed, and output without one is returned whole.
    EXPECT_EQ(NetworkTools::runCommand({"printf", "a b\\n\\n"}), "a b\n");
    EXPECT_EQ(NetworkTools::runCommand({"printf", "x"}), "x");
    // A failing command gives empty output rather than an error.
    EXPECT_EQ(NetworkTools::runCommand({"false"}), "");
}

TEST(NetworkToolsTest, InterfaceAddresses)
{
    std::string address = "unchanged";
    // An unknown or empty interface name returns false and leaves address as it was.
    EXPECT_FALSE(NetworkTools::getIPAddress("no-such-if0", address));
    EXPECT_EQ(address, "unchanged");
    EXPECT_FALSE(NetworkTools::getIPAddress("", address));
    EXPECT_EQ(address, "unchanged");

    // Loopback is checked only where /sys/class/net/lo exists.
    if (!std::filesystem::exists("/sys/class/net/lo"))
        GTEST_SKIP() << "no loopback interface in this sandbox";
    ASSERT_TRUE(NetworkTools::getIPAddress("lo", address));
    EXPECT_EQ(address, "127.0.0.1");
}
