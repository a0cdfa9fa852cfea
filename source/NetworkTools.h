#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// The interface addresses and the access-point profile that the network page shows. Stateless.
class NetworkTools {
public:
    struct APCredentials {
        std::string ssid;
        std::string psk;
    };

    using Deadline = std::chrono::steady_clock::time_point;

    // What the access-point lookup may take in all, however many nmcli calls it needs: a hung
    // NetworkManager must not hold start-up long.
    static constexpr std::chrono::seconds LOOKUP_TIME{5};
    static Deadline lookupDeadline() { return std::chrono::steady_clock::now() + LOOKUP_TIME; }
    // What one call may collect: far more than any list of profiles or field a device holds, and
    // little beside the board's memory.
    static constexpr size_t MAX_OUTPUT = 1 << 20;

    // The last IPv4 address the system lists for the interface; false leaves address unchanged.
    static bool getIPAddress(const std::string& interfaceName, std::string& address);
    // Throws std::runtime_error "No AP profile found", or as runCommand does. All its calls
    // together have LOOKUP_TIME.
    static APCredentials getAPCredentials();
    // The name of the first access-point profile, or empty. Throws as runCommand does.
    static std::string findAPConnection(Deadline deadline = lookupDeadline());
    // Runs the program without a shell and returns its standard output less one trailing
    // newline; what the program left running is ended when it ends. Throws std::runtime_error
    // "popen failed" when it cannot be found, "popen failed: <reason>" when it cannot be started
    // for another reason (an argument list too long), "<program> did not answer" when it was
    // ended at the deadline and "<program> printed more than <MAX_OUTPUT> bytes" when it was
    // ended for that, in both cases with what it had started.
    static std::string runCommand(const std::vector<std::string>& argv, Deadline deadline = lookupDeadline());
};
