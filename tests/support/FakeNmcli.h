#pragma once

#include "support/ScopedSearchPath.h"
#include "support/TempDir.h"

#include <chrono>
#include <string>
#include <vector>

// Fake `nmcli` and `sudo` programs, first on PATH for the object's lifetime. Both record every
// call with its arguments; nmcli answers from the profiles and fields given here, and sudo runs
// its command only when asked not to prompt (-n).
class FakeNmcli {
public:
    FakeNmcli();
    FakeNmcli(const FakeNmcli&) = delete;
    FakeNmcli& operator=(const FakeNmcli&) = delete;

    // The terse profile listing, as nmcli prints it (fields separated by ':', escaped with '\').
    void setProfiles(const std::string& listing);
    // The value nmcli prints, unescaped, after "field:" for the profile. The key field is
    // answered only when secrets are asked for (-s).
    void setField(const std::string& profile, const std::string& field, const std::string& value);
    // sudo then refuses, as it does when it would need a password.
    void refuseSudo();
    // nmcli then never answers, as when NetworkManager hangs (it waits a minute for a child).
    void hang();
    // nmcli then answers each profile field only after the delay, waiting for a child meanwhile.
    void delayFieldAnswers(std::chrono::milliseconds delay);
    // nmcli then prints profile lines without end, as a program caught in a loop would.
    void printForever();
    // nmcli then starts a child that runs a minute on its own, and answers without waiting for it.
    void leaveChildren();

    // One entry per call: the program name and its arguments, joined with '|'.
    std::vector<std::string> calls() const;
    // The process ids of the children nmcli started, in order.
    std::vector<int> children() const;
    const std::filesystem::path& root() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedSearchPath m_path{m_dir / "bin", ScopedSearchPath::Mode::ScopedSearchPathFirst};
};

// PATH holds only an empty folder for the object's lifetime: no program can be found.
class NoProgramsOnPath {
public:
    NoProgramsOnPath();
    NoProgramsOnPath(const NoProgramsOnPath&) = delete;
    NoProgramsOnPath& operator=(const NoProgramsOnPath&) = delete;

private:
    TempDir m_dir;
    ScopedSearchPath m_path{m_dir.path(), ScopedSearchPath::Mode::ScopedSearchPathOnly};
};
