#include "Registry.h"

#include <cstdio>
#include <exception>

Registry::Registry() : Registry(Options{})
{
}

Registry::Registry(const Options& options)
    : m_mediaPool(options.startMediaWatcher ? MediaPool::Watcher::Started : MediaPool::Watcher::NotStarted),
      m_animationTest(m_parameterStore),
      m_planes(PLANE_COUNT)
{
    if (options.readAccessPoint)
        onStartUp();
}

void Registry::onStartUp()
{
    try {
        m_settings.apCredentials = NetworkTools::getAPCredentials();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}
