// ctest-labels: threads
#include "MidiController.h"

#include "Events.h"
#include "Registry.h"
#include "support/FakePortMidi.h"
#include "support/LogRecorder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Upper limit for every wait in this file, so a reader that never stops or never drains fails an
// assertion after this long instead of hanging the test run.
constexpr auto BOUND = 20s;

// Device table used by most tests: index 1 is an output and index 3, the fourth place, is the
// input "Keys", which the tests expect to be opened as "open 3 512".
std::vector<std::optional<platform::MidiDeviceInfo>> fourInputs()
{
    return {platform::MidiDeviceInfo{"Midi Through", true}, platform::MidiDeviceInfo{"Synth out", false},
            platform::MidiDeviceInfo{"Pads", true}, platform::MidiDeviceInfo{"Keys", true}};
}

// Records every published MIDI event as a string so a test can compare whole sequences; the
// subscribers run only inside bus.processEvents(), so events stays unchanged until then.
class MidiControllerTest : public ::testing::Test {
protected:
    MidiControllerTest()
    {
        bus.subscribe<MidiNoteEvent>([this](const MidiNoteEvent& e) {
            // Worked example: status 0x92 with 62 and velocity 0 is recorded as "note 3 62 0 off".
            events.push_back("note " + std::to_string(e.channel) + " " + std::to_string(e.note) + " " +
                             std::to_string(e.velocity) + (e.on ? " on" : " off"));
        });
        bus.subscribe<MidiCCEvent>([this](const MidiCCEvent& e) {
            events.push_back("cc " + std::to_string(e.channel) + " " + std::to_string(e.control) + " " +
                             std::to_string(e.value));
        });
    }

    // Destroys the controller within the bound and delivers what its reader queued.
    void stopAndDeliver(std::unique_ptr<MidiController>& controller)
    {
        // Reset runs on its own thread because destroying the controller stops its reader and
        // would block the test if the reader never stopped; the wait turns that into a failure
        // after BOUND.
        auto destroyed = std::async(std::launch::async, [&controller] { controller.reset(); });
        ASSERT_EQ(destroyed.wait_for(BOUND), std::future_status::ready) << "the reader was not stopped";
        // Delivered only once the reader is gone, so every event it queued is counted and none can
        // arrive afterwards.
        bus.processEvents();
    }

    // Starts a reader on the fake, lets it take every scripted batch, stops it and delivers.
    void readAll(FakePortMidi& portMidi)
    {
        auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
        controller->start();
        // drained() turns true once portMidi has handed out every scripted batch, so stopping
        // after it cannot cut off a batch the test expects.
        ASSERT_TRUE(waitUntil([&] { return portMidi.drained(); }, BOUND));
        stopAndDeliver(controller);
    }

    // True once the reader has terminated PortMidi by itself; used where no device opens or a read
    // fails, because then a scripted batch is never read and drained() would not become true.
    static bool ended(const FakePortMidi& portMidi)
    {
        const Strings calls = portMidi.calls();
        return !calls.empty() && calls.back() == "terminate";
    }

    // Keeps lines from every case of a test, so tests compare only the "MidiController" lines
    // logged after a count taken beforehand.
    LogRecorder log;
    Registry registry{Registry::Options{.readAccessPoint = false, .startMediaWatcher = false}};
    EventBus bus;
    // Filled by the subscribers above, in delivery order.
    Strings events;
};

// Each case feeds one raw message to a fresh reader and checks the published events and the log
// lines after the two that open the device.
TEST_F(MidiControllerTest, MessagesAreDecodedIntoQueuedEvents)
{
    struct Case {
        const char* name;
        // Packed message with the status in the low byte, then data1, then data2, as the timestamp
        // case shows: 0x7F204090 gives status 0x90, data1 0x40 = 64 and data2 0x20 = 32, and the
        // top byte changes nothing.
        int32_t message;
        Strings events;
        Strings logLines;
    };
    // Worked example: status 0x92 is a note on whose low nibble 2 gives channel 3, logged as
    // type=144, its high nibble 0x90; velocity 0 turns it into a note off. Control changes log
    // only the raw line, a control change of value 0 is dropped, and other status types or data
    // bytes over 127 publish nothing.
    const Case cases[] = {
        {"note on", midiMessage(0x90, 60, 100), {"note 1 60 100 on"},
         {"I|RAW MIDI MSG type=144 data1=60 data2=100", "I|NoteOn Message channel=1 control=60 value=100"}},
        {"note on with velocity 0 is a note off", midiMessage(0x92, 62, 0), {"note 3 62 0 off"},
         {"I|RAW MIDI MSG type=144 data1=62 data2=0", "I|NoteOff Message channel=3 control=62 value=0"}},
        {"note off keeps its velocity", midiMessage(0x85, 64, 40), {"note 6 64 40 off"},
         {"I|RAW MIDI MSG type=128 data1=64 data2=40", "I|NoteOff Message channel=6 control=64 value=40"}},
        {"status 9F is channel 16", midiMessage(0x9F, 67, 1), {"note 16 67 1 on"},
         {"I|RAW MIDI MSG type=144 data1=67 data2=1", "I|NoteOn Message channel=16 control=67 value=1"}},
        {"status B0 is channel 1", midiMessage(0xB0, 7, 1), {"cc 1 7 1"}, {"I|RAW MIDI MSG type=176 data1=7 data2=1"}},
        {"control change 127 on channel 16", midiMessage(0xBF, 16, 127), {"cc 16 16 127"},
         {"I|RAW MIDI MSG type=176 data1=16 data2=127"}},
        {"control change with value 0 is dropped", midiMessage(0xB0, 7, 0), {},
         {"I|RAW MIDI MSG type=176 data1=7 data2=0"}},
        {"pitch bend", midiMessage(0xE0, 0, 64), {}, {"I|RAW MIDI MSG type=224 data1=0 data2=64"}},
        {"poly aftertouch", midiMessage(0xA1, 60, 30), {}, {"I|RAW MIDI MSG type=160 data1=60 data2=30"}},
        {"channel aftertouch", midiMessage(0xD0, 30, 0), {}, {"I|RAW MIDI MSG type=208 data1=30 data2=0"}},
        {"program change", midiMessage(0xC3, 5, 0), {}, {"I|RAW MIDI MSG type=192 data1=5 data2=0"}},
        {"clock", midiMessage(0xF8, 0, 0), {}, {"I|RAW MIDI MSG type=240 data1=0 data2=0"}},
        {"a data byte beyond seven bits", midiMessage(0x90, 0xBC, 100), {},
         {"I|RAW MIDI MSG type=144 data1=188 data2=100"}},
        {"a value beyond seven bits", midiMessage(0xB0, 7, 0xFF), {}, {"I|RAW MIDI MSG type=176 data1=7 data2=255"}},
        {"the timestamp byte is ignored", static_cast<int32_t>(0x7F000000u | 0x00204090u), {"note 1 64 32 on"},
         {"I|RAW MIDI MSG type=144 data1=64 data2=32", "I|NoteOn Message channel=1 control=64 value=32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Taken before this case runs, so only lines logged by this case are compared.
        const size_t logged = log.linesOf("MidiController").size();
        FakePortMidi portMidi;
        portMidi.setDevices(fourInputs());
        portMidi.queueBatch({c.message});
        readAll(portMidi);

        EXPECT_EQ(events, c.events);
        const Strings lines = log.linesOf("MidiController");
        // Also skips this case's first two lines, "i: 3 | Using Midi input: ..." and "Opened
        // device: ...", which every case logs alike.
        const Strings afterOpen(lines.begin() + static_cast<std::ptrdiff_t>(logged) + 2, lines.end());
        EXPECT_EQ(afterOpen, c.logLines);
    }
}

TEST_F(MidiControllerTest, BatchesAreReadSixteenAtATimeAndHandledInOrder)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    std::vector<int32_t> batch;
    Strings expected;
    // Values run from 1 to 20, so no control change has value 0 and none is dropped.
    for (int i = 0; i < 20; ++i) {
        batch.push_back(midiMessage(0xB0, i, i + 1));
        expected.push_back("cc 1 " + std::to_string(i) + " " + std::to_string(i + 1));
    }
    portMidi.queueBatch(batch);
    // A second batch whose velocity-0 note on must arrive as a note off, ahead of the note on that
    // follows it.
    portMidi.queueBatch({midiMessage(0x90, 60, 0), midiMessage(0x90, 60, 90)});
    expected.push_back("note 1 60 0 off");
    expected.push_back("note 1 60 90 on");
    readAll(portMidi);

    EXPECT_EQ(events, expected);
    // Three reads: the 20 messages arrive as 16 and then 4, and the second batch takes one more;
    // close and terminate come only when the reader is stopped.
    EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "open 3 512", "read", "read", "read", "close", "terminate"}));
}

TEST_F(MidiControllerTest, AReadClaimingMoreEventsThanTheBufferHoldsIsCutToTheBuffer)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    std::vector<int32_t> batch;
    for (int i = 0; i < MidiController::READ_BATCH_SIZE; ++i)
        batch.push_back(midiMessage(0xB2, 1, i + 1));
    // The read claims 1000 events while only READ_BATCH_SIZE fit; exactly 16 are handled, values 1
    // to 16 on channel 3 from status 0xB2.
    portMidi.queueBatchWithCount(batch, 1000);
    readAll(portMidi);

    ASSERT_EQ(events.size(), static_cast<size_t>(MidiController::READ_BATCH_SIZE));
    EXPECT_EQ(events.front(), "cc 3 1 1");
    EXPECT_EQ(events.back(), "cc 3 1 16");
}

TEST_F(MidiControllerTest, OnlyAnInputAtTheFourthPlaceIsOpened)
{
    const platform::MidiDeviceInfo in{"In", true};
    const platform::MidiDeviceInfo out{"Out", false};
    struct Case {
        const char* name;
        std::vector<std::optional<platform::MidiDeviceInfo>> devices;
        bool opens;
    };
    // Only index 3 decides: an output, a missing record or too short a list there means no device,
    // even with inputs at other places.
    const Case cases[] = {
        {"no devices", {}, false},
        {"three inputs", {in, in, in}, false},
        {"an output at the fourth place", {in, in, in, out, in}, false},
        {"no record at the fourth place", {in, in, in, std::nullopt, in}, false},
        {"an input at the fourth place", {out, out, out, platform::MidiDeviceInfo{"Fourth", true}}, true},
        {"an input at the fourth place among six", {in, in, in, platform::MidiDeviceInfo{"Fourth", true}, in, in},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logged = log.linesOf("MidiController").size();
        FakePortMidi portMidi;
        portMidi.setDevices(c.devices);
        portMidi.queueBatch({midiMessage(0x90, 61, 10)});
        auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
        controller->start();
        // An opened reader drains the scripted note; without a device nothing is read, so the wait
        // is for the reader's own shutdown instead.
        if (c.opens)
            ASSERT_TRUE(waitUntil([&] { return portMidi.drained(); }, BOUND));
        else
            ASSERT_TRUE(waitUntil([&] { return ended(portMidi); }, BOUND)) << "the reader ends by itself";
        // Clears the strings left by the previous case; this case's events are delivered only in
        // stopAndDeliver below.
        events.clear();
        stopAndDeliver(controller);

        const Strings all = log.linesOf("MidiController");
        const Strings lines(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end());
        if (c.opens) {
            EXPECT_EQ(lines, (Strings{"I|i: 3 | Using Midi input: Fourth", "I|Opened device: Fourth",
                                      "I|RAW MIDI MSG type=144 data1=61 data2=10",
                                      "I|NoteOn Message channel=1 control=61 value=10"}));
            EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "open 3 512", "read", "close", "terminate"}));
            EXPECT_EQ(events, Strings{"note 1 61 10 on"});
        } else {
            // Without a device open is still called with index -1, which fails, and the reader
            // terminates without reading or closing.
            EXPECT_EQ(lines, (Strings{"I|No midi device found!", "E|Could not open device: invalid device id"}));
            EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "open -1 512", "terminate"}));
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(MidiControllerTest, FailuresAreLoggedAndEndTheReaderWithoutFurtherEvents)
{
    {
        SCOPED_TRACE("initialisation");
        FakePortMidi portMidi;
        portMidi.setDevices(fourInputs());
        portMidi.failInitialize(platform::PortMidi::HOST_ERROR);
        auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
        controller->start();
        // A failed initialize never reaches terminate, so ended() cannot hold; the first logged
        // line shows the reader has given up.
        ASSERT_TRUE(waitUntil([&] { return !log.linesOf("MidiController").empty(); }, BOUND));
        stopAndDeliver(controller);
        EXPECT_EQ(log.linesOf("MidiController"), Strings{"E|Could not initialize: host error"});
        // Neither open nor terminate follows a failed initialize.
        EXPECT_EQ(portMidi.calls(), Strings{"initialize"});
    }
    {
        SCOPED_TRACE("reading");
        const size_t logged = log.linesOf("MidiController").size();
        FakePortMidi portMidi;
        portMidi.setDevices(fourInputs());
        portMidi.queueBatch({midiMessage(0xB0, 1, 2)});
        // A read error between two batches: the first batch is handled, the error is logged and
        // the last batch is never read.
        portMidi.queueReadError(platform::PortMidi::BUFFER_OVERFLOW);
        portMidi.queueBatch({midiMessage(0xB0, 3, 4)});
        auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return ended(portMidi); }, BOUND)) << "the reader ends by itself";
        stopAndDeliver(controller);
        const Strings all = log.linesOf("MidiController");
        EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end()),
                  (Strings{"I|i: 3 | Using Midi input: Keys", "I|Opened device: Keys",
                           "I|RAW MIDI MSG type=176 data1=1 data2=2", "E|Could not read: buffer overflow"}));
        // The failing read is the second one; the stream is still closed and PortMidi terminated
        // afterwards.
        EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "open 3 512", "read", "read", "close", "terminate"}));
        EXPECT_EQ(events, Strings{"cc 1 1 2"});
        // No read reached portMidi after its stream was closed.
        EXPECT_EQ(portMidi.readsOfClosedStreams(), 0);
    }
}

TEST_F(MidiControllerTest, DestructionStopsAReaderThatSpinsOnAnEmptyDevice)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return portMidi.drained(); }, BOUND));
    stopAndDeliver(controller);

    // No batch is scripted and no read appears; destruction alone must stop the reader, then close
    // and terminate.
    EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "open 3 512", "close", "terminate"}));
    EXPECT_EQ(portMidi.readsOfClosedStreams(), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(MidiControllerTest, DestructionWithoutStartTouchesNothing)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
    // A controller that was never started must neither initialize nor terminate PortMidi when
    // destroyed.
    stopAndDeliver(controller);
    EXPECT_TRUE(portMidi.calls().empty());
}

TEST_F(MidiControllerTest, StartingAgainStopsTheRunningReaderBeforeTheNextOneOpens)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return portMidi.drained(); }, BOUND));

    // Runs on its own thread because start() must first stop the running reader; if it never did,
    // this wait fails after BOUND instead of hanging.
    auto restarted = std::async(std::launch::async, [&controller] { controller->start(); });
    ASSERT_EQ(restarted.wait_for(BOUND), std::future_status::ready) << "the first reader was never stopped";
    // Queued only after the restart returned, so just the second reader can read it; status 0x91
    // gives channel 2.
    portMidi.queueBatch({midiMessage(0x91, 60, 5)});
    ASSERT_TRUE(waitUntil([&] { return portMidi.drained(); }, BOUND));
    stopAndDeliver(controller);

    // The first reader's close and terminate come before the second initialize, so the two readers
    // never overlap.
    EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "open 3 512", "close", "terminate", "initialize", "open 3 512",
                                         "read", "close", "terminate"}));
    EXPECT_EQ(events, Strings{"note 2 60 5 on"}) << "one reader at a time";
    EXPECT_EQ(portMidi.readsOfClosedStreams(), 0);
}

TEST_F(MidiControllerTest, StartingAgainAfterTheReaderEndedRunsANewOne)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    // The only scripted read fails, so the first reader ends by itself before the restart.
    portMidi.queueReadError(platform::PortMidi::HOST_ERROR);
    auto controller = std::make_unique<MidiController>(registry, bus, portMidi);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return ended(portMidi); }, BOUND));

    controller->start();
    portMidi.queueBatch({midiMessage(0xB5, 9, 9)});
    ASSERT_TRUE(waitUntil([&] { return portMidi.drained(); }, BOUND));
    stopAndDeliver(controller);

    // Status 0xB5 puts the control change on channel 6.
    EXPECT_EQ(events, Strings{"cc 6 9 9"});
}

TEST_F(MidiControllerTest, DeviceListNamesEveryInputInIndexOrder)
{
    FakePortMidi portMidi;
    portMidi.setDevices({platform::MidiDeviceInfo{"Through", true}, platform::MidiDeviceInfo{"Synth", false},
                         std::nullopt, platform::MidiDeviceInfo{"Keys", true}, platform::MidiDeviceInfo{"Pads", true}});
    MidiController controller(registry, bus, portMidi);

    // Only inputs are listed, skipping the output at index 1 and the missing record at index 2,
    // and each is logged with its own index.
    EXPECT_EQ(controller.getDevices(), (Strings{"Through", "Keys", "Pads"}));
    EXPECT_EQ(log.linesOf("MidiController"), (Strings{"I|i: 0 | Through", "I|i: 3 | Keys", "I|i: 4 | Pads"}));
    // Listing brackets its query with initialize and terminate and opens no stream.
    EXPECT_EQ(portMidi.calls(), (Strings{"initialize", "terminate"}));
}

TEST_F(MidiControllerTest, DeviceListIsEmptyWhenPortMidiCannotStart)
{
    FakePortMidi portMidi;
    portMidi.setDevices(fourInputs());
    portMidi.failInitialize(platform::PortMidi::HOST_ERROR);
    MidiController controller(registry, bus, portMidi);

    // A failed initialize gives an empty list, and no terminate follows it.
    EXPECT_TRUE(controller.getDevices().empty());
    EXPECT_EQ(log.linesOf("MidiController"), Strings{"E|Could not initialize: host error"});
    EXPECT_EQ(portMidi.calls(), Strings{"initialize"});
}

TEST_F(MidiControllerTest, HandlersQueueWhatTheyAreGiven)
{
    FakePortMidi portMidi;
    MidiController controller(registry, bus, portMidi);
    // Value 0 is dropped here too, so only the second control change is published.
    controller.onControlChangeMessage(4, 20, 0);
    controller.onControlChangeMessage(4, 20, 1);
    controller.onNoteOnMessage(2, 70, 33);
    controller.onNoteOffMessage(2, 70, 12);
    EXPECT_TRUE(events.empty()) << "queued, not published";
    bus.processEvents();

    EXPECT_EQ(events, (Strings{"cc 4 20 1", "note 2 70 33 on", "note 2 70 12 off"}));
    // Only the note handlers log; control changes add no line, and no RAW line appears because
    // nothing was read.
    EXPECT_EQ(log.linesOf("MidiController"),
              (Strings{"I|NoteOn Message channel=2 control=70 value=33", "I|NoteOff Message channel=2 control=70 value=12"}));
}

} // namespace
