// ctest-labels: threads
#include "EventBus.h"
#include "Events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// publish delivers at once to every subscriber in subscription order. Events with no subscriber,
// whether published or queued, reach no handler.
TEST(EventBus, SubscribersRunInSubscriptionOrderAndUnsubscribedTypesAreDropped)
{
    EventBus bus;
    std::vector<std::string> calls;
    bus.subscribe<MediaSlotEvent>([&](const MediaSlotEvent& e) { calls.push_back("first " + std::to_string(e.slotId)); });
    bus.subscribe<MediaSlotEvent>([&](const MediaSlotEvent& e) { calls.push_back("second " + std::to_string(e.slotId)); });

    bus.publish(MediaSlotEvent(7, true));
    bus.publish(BankChangeEvent(3));
    bus.enqueue(PlaneEvent(1));
    bus.processEvents();

    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second 7"}));
}

// publish runs synchronously inside the handler that calls it, so the nested event's subscribers
// finish before the outer event reaches its next subscriber.
TEST(EventBus, NestedPublishRunsBeforeTheNextSubscriberOfTheOuterEvent)
{
    EventBus bus;
    std::vector<std::string> calls;
    bus.subscribe<EditModeEvent>([&](const EditModeEvent&) {
        calls.push_back("edit A");
        bus.publish(BankChangeEvent(2));
    });
    bus.subscribe<EditModeEvent>([&](const EditModeEvent&) { calls.push_back("edit B"); });
    bus.subscribe<BankChangeEvent>([&](const BankChangeEvent&) { calls.push_back("bank"); });

    bus.publish(EditModeEvent(1));

    EXPECT_EQ(calls, (std::vector<std::string>{"edit A", "bank", "edit B"}));
}

// One queue holds all event types, so processEvents delivers in enqueue order rather than grouping
// by type.
TEST(EventBus, QueuedEventsKeepArrivalOrderAcrossTypes)
{
    EventBus bus;
    std::vector<std::string> calls;
    bus.subscribe<MediaSlotEvent>([&](const MediaSlotEvent& e) { calls.push_back("slot " + std::to_string(e.slotId)); });
    bus.subscribe<BankChangeEvent>([&](const BankChangeEvent& e) { calls.push_back("bank " + std::to_string(e.bankId)); });

    bus.enqueue(MediaSlotEvent(1, true));
    bus.enqueue(BankChangeEvent(4));
    bus.enqueue(MediaSlotEvent(2, false));
    EXPECT_TRUE(calls.empty());
    bus.processEvents();

    EXPECT_EQ(calls, (std::vector<std::string>{"slot 1", "bank 4", "slot 2"}));
}

// An event queued during processEvents waits for the next call, so a handler that re-queues cannot
// extend the current pass. Slot 1's handler queues nothing, so the third pass delivers nothing.
TEST(EventBus, EventEnqueuedByAHandlerWaitsForTheNextPass)
{
    EventBus bus;
    int delivered = 0;
    bus.subscribe<MediaSlotEvent>([&](const MediaSlotEvent& e) {
        ++delivered;
        if (e.slotId == 0)
            bus.enqueue(MediaSlotEvent(1, true));
    });

    bus.enqueue(MediaSlotEvent(0, true));
    bus.processEvents();
    EXPECT_EQ(delivered, 1);
    bus.processEvents();
    EXPECT_EQ(delivered, 2);
    bus.processEvents();
    EXPECT_EQ(delivered, 2);
}

// enqueue stores a copy including the device vector, so the change made after enqueuing and the
// event's destruction do not affect delivery. "Not connected" is the label a CaptureDevice keeps
// when only its name and path are set.
TEST(EventBus, QueuedEventsAreDeepCopies)
{
    EventBus bus;
    std::vector<CaptureDevice> received;
    bus.subscribe<HdmiCaptureInitEvent>([&](const HdmiCaptureInitEvent& e) { received = e.captureDevices; });

    {
        std::vector<CaptureDevice> devices(1);
        devices[0].name = "cam";
        devices[0].devicePath = "/dev/video0";
        HdmiCaptureInitEvent event(devices);
        bus.enqueue(event);
        event.captureDevices[0].name = "changed after enqueue";
    }
    bus.processEvents();

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "cam");
    EXPECT_EQ(received[0].devicePath, "/dev/video0");
    EXPECT_EQ(received[0].label, "Not connected");
}

// Each producer's id travels as the channel and its sequence number as the value. Draining runs
// concurrently with the producers, and the final processEvents after the joins delivers what
// remains. Only each producer's own order is checked, not how the producers interleave.
TEST(EventBus, ManyProducersLoseNothingAndKeepTheirOwnOrder)
{
    constexpr int PRODUCERS = 4;
    constexpr int EVENTS_PER_PRODUCER = 2000;
    EventBus bus;
    std::vector<std::vector<int>> seen(PRODUCERS);
    bus.subscribe<MidiCCEvent>([&](const MidiCCEvent& e) { seen[e.channel].push_back(e.value); });

    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&bus, p] {
            for (int i = 0; i < EVENTS_PER_PRODUCER; ++i)
                bus.enqueue(MidiCCEvent(p, 0, i));
        });
    // Drain while the producers run, as the main loop does.
    for (int pass = 0; pass < 200; ++pass)
        bus.processEvents();
    for (auto& producer : producers)
        producer.join();
    bus.processEvents();

    for (int p = 0; p < PRODUCERS; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(EVENTS_PER_PRODUCER)) << "producer " << p;
        for (int i = 0; i < EVENTS_PER_PRODUCER; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

// An exception from a handler propagates out of publish, and later subscribers for that event are
// not called.
TEST(EventBus, AThrowingHandlerStopsTheRestOfThatDelivery)
{
    EventBus bus;
    int later = 0;
    bus.subscribe<PlaneEvent>([](const PlaneEvent&) { throw std::runtime_error("handler failed"); });
    bus.subscribe<PlaneEvent>([&](const PlaneEvent&) { ++later; });

    EXPECT_THROW(bus.publish(PlaneEvent(0)), std::runtime_error);
    EXPECT_EQ(later, 0);
}
