/*
 * Reads the IPv4 address of a named interface from the system's interface list, and finds the
 * access-point Wi-Fi profile with its SSID and key by running nmcli without a shell. runCommand
 * wraps platform::runProcess and turns each way a run can fail into std::runtime_error.
 * findAPConnection lists the profiles, keeps the wireless ones and asks each one's mode until one
 * says "ap". getAPCredentials then asks that profile for its SSID and, through sudo -n and nmcli
 * -s, for its key. All the runs of one lookup share one absolute deadline.
 */
#include "NetworkTools.h"

#include "platform/Process.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

// The TYPE column of a Wi-Fi profile, compared after splitTerseLine has undone the escaping.
const char* const WIRELESS_TYPE = "802-11-wireless";

// Terse nmcli output separates fields with ':' and escapes ':' and '\' inside a field with '\'.
std::vector<std::string> splitTerseLine(const std::string& line)
{
    // Starting with one empty field means an empty line gives one empty field and a leading ':'
    // gives an empty first field; "home\:net:802-11-wireless" gives "home:net" and
    // "802-11-wireless".
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A lone '\' at the very end has nothing to escape and is kept as an ordinary character.
        if (c == '\\' && i + 1 < line.size())
            fields.back() += line[++i];
        else if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no empty line, but blank lines in between are kept as empty strings;
    // empty text gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Asked with escaping off, the answer is "field:value" and the value is everything after the
// first ':', whatever it holds.
std::string fieldValue(const std::string& output)
{
    // When there is no newline, find gives npos and substr takes the whole output.
    const std::string line = output.substr(0, output.find('\n'));
    const size_t separator = line.find(':');
    // Output with no ':' gives an empty value, just as an empty field would.
    return separator == std::string::npos ? std::string() : line.substr(separator + 1);
}

std::vector<std::string> profileFieldCommand(const std::string& field, const std::string& profile)
{
    // "-e no" turns escaping off, which fieldValue depends on.
    return {"nmcli", "-t", "-e", "no", "-f", field, "connection", "show", "id", profile};
}

} // namespace

bool NetworkTools::getIPAddress(const std::string& interfaceName, std::string& address)
{
    ifaddrs* list = nullptr;
    // On failure, address is left as it was.
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries with no address, and IPv6 or other families, are skipped; every match overwrites
        // address, so the last one listed wins.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || interfaceName != entry->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text))) {
            address = text;
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

std::string NetworkTools::runCommand(const std::vector<std::string>& argv, Deadline deadline)
{
    platform::ProcessResult result = platform::runProcess(argv, {}, {.deadline = deadline, .maxOutput = MAX_OUTPUT});
    // A start error of 0 or ENOENT is reported as a program that could not be found.
    if (!result.started && (result.startError == 0 || result.startError == ENOENT))
        throw std::runtime_error("popen failed");
    if (!result.started)
        throw std::runtime_error("popen failed: " + std::generic_category().message(result.startError));
    if (result.timedOut)
        throw std::runtime_error(argv.front() + " did not answer");
    if (result.tooMuchOutput)
        throw std::runtime_error(argv.front() + " printed more than " + std::to_string(MAX_OUTPUT) + " bytes");
    // Only one newline is taken off: "ap\n\n" becomes "ap\n".
    if (!result.output.empty() && result.output.back() == '\n')
        result.output.pop_back();
    return result.output;
}

std::string NetworkTools::findAPConnection(Deadline deadline)
{
    std::vector<std::string> wirelessProfiles;
    // This listing is escaped, so a ':' inside a name is undone by splitTerseLine.
    for (const auto& line :
         splitLines(runCommand({"nmcli", "-t", "-f", "NAME,TYPE", "connection", "show"}, deadline))) {
        const auto fields = splitTerseLine(line);
        // Lines with fewer than two fields, such as a blank one, are skipped.
        if (fields.size() >= 2 && fields[1] == WIRELESS_TYPE)
            wirelessProfiles.push_back(fields[0]);
    }
    // Profiles are tried in listing order, one nmcli run each against the same deadline, until
    // one's mode is exactly "ap".
    for (const auto& profile : wirelessProfiles)
        if (fieldValue(runCommand(profileFieldCommand("802-11-wireless.mode", profile), deadline)) == "ap")
            return profile;
    return {};
}

NetworkTools::APCredentials NetworkTools::getAPCredentials()
{
    // One deadline covers the listing, every mode query and both field queries.
    const Deadline deadline = lookupDeadline();
    const std::string profile = findAPConnection(deadline);
    if (profile.empty())
        throw std::runtime_error("No AP profile found");
    APCredentials credentials;
    credentials.ssid = fieldValue(runCommand(profileFieldCommand("802-11-wireless.ssid", profile), deadline));
    // -n: a password prompt would block start-up with nobody to answer it.
    std::vector<std::string> keyCommand = {"sudo", "-n", "nmcli", "-s"};
    const auto query = profileFieldCommand("802-11-wireless-security.psk", profile);
    // Drops the leading "nmcli" of the query, so the command becomes sudo -n nmcli -s followed by
    // the rest; -s makes nmcli print secrets.
    keyCommand.insert(keyCommand.end(), query.begin() + 1, query.end());
    // The exit status is not checked, so a run whose output holds no ':' leaves psk empty instead
    // of throwing.
    credentials.psk = fieldValue(runCommand(keyCommand, deadline));
    return credentials;
}
