/*
 * Runs a function on a new thread with a chosen stack size and hands back its int result. A
 * StackRun on the caller's stack carries a pointer to the body and a slot for the result. runBody
 * fills that slot on the new thread, and joining the thread keeps both alive until the body has
 * finished. ThreadAttributes destroys the attributes only if initialising them succeeded.
 */
#include "MainStack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pthread.h>

namespace platform {

namespace {

class ThreadAttributes {
public:
    ThreadAttributes() : m_valid(pthread_attr_init(&m_attributes) == 0) {}
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes()
    {
        if (m_valid)
            pthread_attr_destroy(&m_attributes);
    }
    bool valid() const { return m_valid; }
    pthread_attr_t* get() { return &m_attributes; }

private:
    pthread_attr_t m_attributes;
    bool m_valid;
};

struct StackRun {
    const std::function<int()>* body = nullptr;
    int result = 0;
};

void* runBody(void* argument)
{
    auto* run = static_cast<StackRun*>(argument);
    run->result = (*run->body)();
    return nullptr;
}

} // namespace

int runWithStack(size_t bytes, const std::function<int()>& body)
{
    ThreadAttributes attributes;
    StackRun run{&body};
    pthread_t thread;
    // A failed init is reported as ENOMEM, so it takes the same fallback path as a refused stack
    // size or thread.
    int error = attributes.valid() ? pthread_attr_setstacksize(attributes.get(), bytes) : ENOMEM;
    if (error == 0)
        error = pthread_create(&thread, attributes.get(), runBody, &run);
    if (error != 0) {
        std::fprintf(stderr, "Could not start a thread with a stack of %zu bytes: %s\n", bytes, std::strerror(error));
        // The fallback runs on the caller's own stack, whatever size was asked for.
        return body();
    }
    // The join must come before run.result is read and before run and body go out of scope.
    pthread_join(thread, nullptr);
    return run.result;
}

} // namespace platform
