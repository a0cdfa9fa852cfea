#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>

#include <sys/types.h>

// The threads a GL driver draws on besides the one that calls it: the software renderer splits
// every picture among rasterizer threads of its own, as many as it starts for the mixer, and wakes
// every one of them for every picture it finishes, however few tiles each then takes. So they are
// told apart from the driver's other threads (those for compute, which sleep) by running while
// each of two pictures is finished, whatever the load on the machine: on a busy one, a thread the
// driver has just started may first run while one of them is. A driver that draws on the calling
// thread or on a GPU has none.
class DriverThreads {
public:
    // The threads of this process, other than those given, that ran while finishPicture finished
    // a picture, both times it was called.
    static size_t drawing(const std::function<void()>& finishPicture, std::initializer_list<pid_t> others);
};
