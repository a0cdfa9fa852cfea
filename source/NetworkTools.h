#pragma once

#include <string>
#include <vector>

// The interface addresses and the access-point profile that the network page shows. Stateless.
class NetworkTools {
public:
    struct APCredentials {
        std::string ssid;
        std::string psk;
    };

    // The last IPv4 address the system lists for the interface; false leaves address unchanged.
    static bool getIPAddress(const std::string& interfaceName, std::string& address);
    // Throws std::runtime_error "No AP profile found", or as runCommand does.
    static APCredentials getAPCredentials();
    // The name of the first access-point profile, or empty. Throws as runCommand does.
    static std::string findAPConnection();
    // Runs the program without a shell and returns its standard output less one trailing
    // newline. Throws std::runtime_error "popen failed" when it cannot be started, and
    // "<program> did not answer" when it was ended after running for 5 seconds.
    static std::string runCommand(const std::vector<std::string>& argv);
};
