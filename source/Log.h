/*
 * Static-only logging: init installs a sink of four callbacks, and each level's sender formats the
 * message and hands it, with its category, to that level's callback. Nothing is formatted when the
 * callback for that level is empty.
 */
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>

// Process-wide logging facade: components format printf-style, the application's sink prints.
class Log {
public:
    using Callback = std::function<void(const char* category, const char* message)>;

    struct Sink {
        Callback debug;
        Callback info;
        Callback warn;
        Callback error;
    };

    // printf-style formatting takes only what the C varargs convention passes safely.
    template <typename T>
    static constexpr bool isFormattable =
        std::is_arithmetic_v<std::decay_t<T>> || std::is_pointer_v<std::decay_t<T>> ||
        std::is_null_pointer_v<std::decay_t<T>>;

    // Longer messages are cut to 1023 characters plus the terminating null, which is what snprintf
    // does with a buffer of this size.
    static constexpr size_t MESSAGE_BUFFER_SIZE = 1024;

    Log() = delete;

    static void init(Sink sink);

    template <typename... Args>
    static void Info(const char* category, const char* format, Args&&... args)
    {
        send(s_sink.info, category, format, std::forward<Args>(args)...);
    }

    template <typename... Args>
    static void Error(const char* category, const char* format, Args&&... args)
    {
        send(s_sink.error, category, format, std::forward<Args>(args)...);
    }

private:
    static Sink s_sink;

    template <typename... Args>
    static void send(const Callback& callback, const char* category, const char* format, Args&&... args)
    {
        // With no callback set for this level, the call returns before any formatting.
        if (!callback)
            return;
        const std::string message = Format(format, std::forward<Args>(args)...);
        // A null category is sent as "app".
        callback(category ? category : "app", message.c_str());
    }

    template <typename... Args>
    static std::string Format(const char* format, Args&&... args)
    {
        // Decay turns string literals and arrays into pointers, so they pass. A std::string or any
        // other class argument stops the build.
        static_assert((isFormattable<Args> && ...), "Log arguments must be numbers or pointers");
        char buffer[MESSAGE_BUFFER_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        const int written = std::snprintf(buffer, sizeof(buffer), format, args...);
#pragma GCC diagnostic pop
        // A negative result is an encoding failure; the caller then sends an empty message.
        if (written < 0)
            return {};
        return buffer;
    }
};
