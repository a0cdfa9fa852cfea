#pragma once

#include "support/ChildProcess.h"

#include <memory>
#include <string>

// A private X server for one test: Xvfb picks a free display number itself (-displayfd), so
// tests running side by side never share one. Stopped (and killed if need be) with the object.
class Xvfb {
public:
    Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb();

    // True once the server accepts clients.
    bool started() const { return !m_display.empty(); }
    // ":<number>", for DISPLAY.
    const std::string& display() const { return m_display; }
    std::string output() const;

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
};
