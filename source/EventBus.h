/*
 * Keeps one subscriber list per event type, keyed by the type's type_index and stored behind a
 * common base so one map holds them all. publish casts back to the list for T and calls its
 * callbacks in the order they subscribed. enqueue wraps a copy of the event in a QueuedEvent,
 * whose dispatch calls publish when processEvents drains the queue on the main thread.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <typeindex>
#include <unordered_map>
#include <vector>

// Typed publish/subscribe hub. publish and subscribe belong to the main thread; enqueue may be
// called from any thread and its events are delivered by the next processEvents.
class EventBus {
public:
    EventBus() = default;
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    template <typename T>
    void subscribe(std::function<void(const T&)> callback)
    {
        getOrCreateSubscriberList<T>().subscribers.push_back(std::move(callback));
    }

    template <typename T>
    void publish(const T& event) const
    {
        // A type nobody has subscribed to has no list, and publishing it does nothing.
        const auto found = m_subscriberLists.find(std::type_index(typeid(T)));
        if (found == m_subscriberLists.end())
            return;
        // The cast holds because the entry for typeid(T) is only created, in
        // getOrCreateSubscriberList, as a SubscriberList<T>.
        const auto& list = static_cast<const SubscriberList<T>&>(*found->second);
        for (const auto& subscriber : list.subscribers)
            subscriber(event);
    }

    template <typename T>
    void enqueue(const T& event)
    {
        // The copy is made before the lock is taken, keeping the locked section to the push.
        auto queued = std::make_unique<QueuedEvent<T>>(event);
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_eventQueue.push(std::move(queued));
    }

    void processEvents();

private:
    struct ISubscriberList {
        virtual ~ISubscriberList() = default;
    };

    template <typename T>
    struct SubscriberList : ISubscriberList {
        std::vector<std::function<void(const T&)>> subscribers;
    };

    struct IQueuedEvent {
        virtual ~IQueuedEvent() = default;
        virtual void dispatch(EventBus& bus) = 0;
    };

    template <typename T>
    struct QueuedEvent : IQueuedEvent {
        explicit QueuedEvent(const T& queuedEvent) : event(queuedEvent) {}
        void dispatch(EventBus& bus) override { bus.publish(event); }
        T event;
    };

    template <typename T>
    SubscriberList<T>& getOrCreateSubscriberList()
    {
        auto& entry = m_subscriberLists[std::type_index(typeid(T))];
        if (!entry)
            entry = std::make_unique<SubscriberList<T>>();
        return static_cast<SubscriberList<T>&>(*entry);
    }

    std::unordered_map<std::type_index, std::unique_ptr<ISubscriberList>> m_subscriberLists;
    std::mutex m_queueMutex;
    std::queue<std::unique_ptr<IQueuedEvent>> m_eventQueue;
};
