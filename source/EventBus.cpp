#include "EventBus.h"

// Swaps the queue out under the lock and dispatches without it, so handlers may enqueue; their
// events wait for the next call.
void EventBus::processEvents()
{
    std::queue<std::unique_ptr<IQueuedEvent>> pending;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        std::swap(pending, m_eventQueue);
    }
    while (!pending.empty()) {
        std::unique_ptr<IQueuedEvent> event = std::move(pending.front());
        pending.pop();
        event->dispatch(*this);
    }
}
