/*
 * Builds fake nmcli and sudo shell scripts in a temporary bin folder, which the ScopedSearchPath
 * member puts first on PATH. Both scripts append their name and arguments to the calls file. The
 * scripts check marker files in the root folder on every run, so the setters (hang, printForever,
 * refuseSudo and the rest) change behaviour at any time, even between two calls. Answers come from
 * the profiles file and from answers/<profile>/<field> files written by setField.
 */
#include "support/FakeNmcli.h"

#include "support/ProcessProbe.h"

#include <filesystem>
#include <sstream>

namespace {

// Writes the body, then makes it runnable by the owner and group; others get no access at all.
void writeScript(const std::filesystem::path& path, const std::string& body)
{
    writeFile(path, body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// The scripts never let an argument reach a shell word: each is only quoted, recorded and compared.
const char* const RECORD = R"sh(root="$(cd "$(dirname "$0")/.." && pwd)"
{ printf '%s' "$(basename "$0")"; for a in "$@"; do printf '|%s' "$a"; done; printf '\n'; } >> "$root/calls"
)sh";

// Waits in a child of its own, as a real program's helpers would, which ending nmcli alone leaves behind.
const char* const NMCLI_ANSWERS = R"sh(linger() { sleep "$1" & echo $! >> "$root/children"; wait; }
[ -f "$root/hang" ] && { linger 60; exit 1; }
[ -f "$root/print-forever" ] && exec yes 'Tarsel AP:802-11-wireless'
[ -f "$root/leave-children" ] && { sleep 60 & echo $! >> "$root/children"; }
field=; name=; prev=; secrets=no
for a in "$@"; do
    case "$prev" in
        -f) field=$a ;;
        id) name=$a ;;
    esac
    [ "$a" = "-s" ] && secrets=yes
    prev=$a
done
if [ "$field" = "NAME,TYPE" ]; then
    cat "$root/profiles"
    exit 0
fi
[ -f "$root/delay" ] && linger "$(cat "$root/delay")"
printf '%s:' "$field"
if [ "$field" = "802-11-wireless-security.psk" ] && [ "$secrets" != yes ]; then
    printf '\n'
    exit 0
fi
answer="$root/answers/$name/$field"
[ -f "$answer" ] && cat "$answer"
printf '\n'
)sh";

// sudo fails unless its first argument is -n, then execs the rest. So a command run through sudo
// is recorded twice: once as sudo and once as nmcli.
const char* const SUDO = R"sh([ -f "$root/refuse-sudo" ] && exit 1
[ "$1" = "-n" ] || exit 1
shift
exec "$@"
)sh";

} // namespace

FakeNmcli::FakeNmcli()
{
    const auto bin = m_dir / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(m_dir / "answers");
    // Both files start out empty, so a listing before setProfiles prints nothing and calls()
    // starts with no entries.
    writeFile(m_dir / "profiles", "");
    writeFile(m_dir / "calls", "");
    writeScript(bin / "nmcli", std::string("#!/bin/sh\n") + RECORD + NMCLI_ANSWERS);
    writeScript(bin / "sudo", std::string("#!/bin/sh\n") + RECORD + SUDO);
}

void FakeNmcli::setProfiles(const std::string& listing)
{
    writeFile(m_dir / "profiles", listing);
}

void FakeNmcli::setField(const std::string& profile, const std::string& field, const std::string& value)
{
    const auto folder = m_dir / "answers" / profile;
    std::filesystem::create_directories(folder);
    // The field name becomes the file name that the nmcli script reads as
    // answers/<profile>/<field>.
    writeFile(folder / field, value);
}

void FakeNmcli::hang()
{
    writeFile(m_dir / "hang", "");
}

void FakeNmcli::delayFieldAnswers(std::chrono::milliseconds delay)
{
    // The script passes this value to sleep in seconds: 250 ms is written as 0.250000.
    writeFile(m_dir / "delay", std::to_string(delay.count() / 1000.0));
}

void FakeNmcli::printForever()
{
    writeFile(m_dir / "print-forever", "");
}

void FakeNmcli::leaveChildren()
{
    writeFile(m_dir / "leave-children", "");
}

std::vector<int> FakeNmcli::children() const
{
    // The nmcli script appends each background child's process id to this file.
    return readPids(m_dir / "children");
}

void FakeNmcli::refuseSudo()
{
    writeFile(m_dir / "refuse-sudo", "");
}

std::vector<std::string> FakeNmcli::calls() const
{
    // Each line of the calls file holds one call, with its arguments separated by '|'.
    std::vector<std::string> calls;
    std::istringstream lines(readFile(m_dir / "calls"));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}

// Its members do all the work: the TempDir makes an empty folder, and ScopedSearchPath makes it
// the only entry on PATH.
NoProgramsOnPath::NoProgramsOnPath() = default;
