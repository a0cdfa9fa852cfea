#pragma once

#include <functional>
#include <string>

// What an action wrote on standard output and standard error.
struct Output {
    std::string out;
    std::string err;
};

Output captured(const std::function<void()>& action);
