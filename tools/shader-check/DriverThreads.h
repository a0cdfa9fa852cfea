#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>

#include <sys/types.h>

// The threads a GL driver draws on besides the one that calls it: the software renderer splits
// every picture among rasterizer threads of its own, as many as it starts for the mixer, and wakes
// every one of them for every picture it finishes, however few tiles each then takes. So they are
// told apart from the driver's other threads (those for compute, idle) by running while a picture
// is finished, whatever the load on the machine. A driver that draws on the calling thread or on a
// GPU has none.
class DriverThreads {
public:
    // The threads of this process, other than those given, that ran while finishPicture finished a
    // picture.
    static size_t drawing(const std::function<void()>& finishPicture, std::initializer_list<pid_t> others);
};
