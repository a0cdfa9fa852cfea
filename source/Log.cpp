/*
 * Defines the one sink that every Log call uses; init replaces it.
 */
#include "Log.h"

Log::Sink Log::s_sink;

void Log::init(Sink sink)
{
    s_sink = std::move(sink);
}
