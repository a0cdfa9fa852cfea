/*
 * Tests KeyboardHotplug against a FakeUdev and FIFO nodes in a temporary folder, which Rig bundles
 * together. start() enumerates input devices and opens each keyboard node. Entry 0 of pollFds() is
 * the udev monitor, and the keyboards follow in opening order. getAllEvents() first applies
 * monitor add and remove messages, then reads whole input_event records keyboard by keyboard. It
 * closes a keyboard on end of file, a read error or a remove. Standard output and error are
 * captured so each "Opened", "Closed" and error message can be checked exactly, and stop() and
 * destruction must release every descriptor and udev handle.
 */
#include "KeyboardHotplug.h"

#include "support/CapturedOutput.h"
#include "support/FakeUdev.h"
#include "support/FifoNode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// These are the Linux key event values for release, press and autorepeat.
constexpr int32_t RELEASE = 0;
constexpr int32_t PRESS = 1;
constexpr int32_t REPEAT = 2;

// Every field differs from record to record, so a record put together from the wrong bytes shows.
input_event key(uint16_t code, int32_t value)
{
    // For example, code 16 with value 1 gives 1016 s and 161 µs.
    input_event event = {};
    event.time.tv_sec = 1000 + code;
    event.time.tv_usec = 10 * code + value;
    event.type = EV_KEY;
    event.code = code;
    event.value = value;
    return event;
}

std::string describe(const input_event& event)
{
    // Comparing strings makes a failed expectation print readable records. Code 16 pressed reads
    // "1016.161 1:16=1".
    return std::to_string(event.time.tv_sec) + "." + std::to_string(event.time.tv_usec) + " " +
           std::to_string(event.type) + ":" + std::to_string(event.code) + "=" + std::to_string(event.value);
}

std::vector<std::string> describeAll(const std::vector<input_event>& events)
{
    std::vector<std::string> lines;
    for (const input_event& event : events)
        lines.push_back(describe(event));
    return lines;
}

// One keyboard set-up: a udev table, the nodes in a temporary folder and the hot-plug under test.
class Rig {
public:
    // Present at start (or only in the table, for announcements) as a keyboard on a FIFO node.
    FifoNode& keyboard(const std::string& name, bool present = true)
    {
        // The node map is keyed by name, so a second call with the same name replaces the earlier
        // node. With present false, only a later announce can make the hot-plug see the device.
        auto node = std::make_unique<FifoNode>(m_dir / name);
        FifoNode& result = *node;
        m_nodes[name] = std::move(node);
        if (present)
            udev.addPresent(device(name));
        return result;
    }

    FakeUdev::Device device(const std::string& name) const
    {
        return FakeUdev::keyboard("/sys/devices/virtual/input/" + name, path(name));
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    FifoNode& node(const std::string& name) { return *m_nodes.at(name); }

    // The node opened for each polled keyboard, in polling order.
    std::vector<std::string> polledNodes() const
    {
        std::vector<std::string> nodes;
        const std::vector<pollfd>& polled = hotplug->pollFds();
        // The loop starts at 1 because entry 0 is the monitor. "?" marks a polled descriptor that
        // deviceFds does not know.
        for (size_t i = 1; i < polled.size(); ++i) {
            const auto found = hotplug->deviceFds().find(polled[i].fd);
            nodes.push_back(found == hotplug->deviceFds().end() ? "?" : found->second);
        }
        return nodes;
    }

    int fdOf(const std::string& name) const
    {
        // Gives -1 when the keyboard is not open. Callers need the descriptor before a pass closes
        // it, since closing drops it from deviceFds.
        for (const auto& [fd, node] : hotplug->deviceFds()) {
            if (node == path(name))
                return fd;
        }
        return -1;
    }

    void startQuietly()
    {
        // Only stderr is checked; the "Opened keyboard" lines on stdout are discarded.
        const Output output = captured([&] { EXPECT_TRUE(hotplug->start()); });
        EXPECT_EQ(output.err, "");
    }

    std::vector<input_event> collect(Output& output)
    {
        std::vector<input_event> events;
        // Each call overwrites the caller's output with just this pass.
        output = captured([&] { events = hotplug->getAllEvents(); });
        return events;
    }

    // Members are destroyed in reverse order, so the hot-plug goes before the fake udev it was
    // built on.
    TempDir m_dir;
    FakeUdev udev;
    std::map<std::string, std::unique_ptr<FifoNode>> m_nodes;
    std::unique_ptr<KeyboardHotplug> hotplug = std::make_unique<KeyboardHotplug>(udev);
};

int openDescriptorCount()
{
    int count = 0;
    // Counts are only ever compared with one another, so any descriptor the iteration itself holds
    // cancels out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

TEST(KeyboardHotplug, StartOpensEveryKeyboardPresentAndNothingElse)
{
    Rig rig;
    // Only event3 and event8 are keyboards with a node that can be opened. The others are a parent
    // without a node, a mouse, a device marked not a keyboard, a keyboard-marked js0 node, and
    // event7 whose node does not exist.
    FifoNode& first = rig.keyboard("event3");
    FakeUdev::Device parent = rig.device("event3");
    parent.sysPath = "/sys/devices/virtual/input/input3";
    parent.devnode.reset();
    rig.udev.addPresent(parent);
    FakeUdev::Device mouse = rig.device("event4");
    mouse.properties = {{"ID_INPUT", "1"}, {"ID_INPUT_MOUSE", "1"}};
    rig.udev.addPresent(mouse);
    FakeUdev::Device notMarked = rig.device("event5");
    notMarked.properties["ID_INPUT_KEYBOARD"] = "0";
    rig.udev.addPresent(notMarked);
    FifoNode joystick(rig.m_dir / "js0");
    rig.udev.addPresent(FakeUdev::keyboard("/sys/devices/virtual/input/js0", joystick.path()));
    // Listed, but its node is already gone.
    rig.udev.addPresent(rig.device("event7"));
    FifoNode& second = rig.keyboard("event8");

    bool started = false;
    // Failing to open event7 is reported on stderr but does not make start fail.
    const Output output = captured([&] { started = rig.hotplug->start(); });

    ASSERT_TRUE(started);
    EXPECT_EQ(output.out, "Opened keyboard: " + first.path() + "\nOpened keyboard: " + second.path() + "\n");
    EXPECT_EQ(output.err, "Failed to open keyboard device " + rig.path("event7") + ": No such file or directory\n");
    const std::vector<pollfd>& polled = rig.hotplug->pollFds();
    // The three entries are the monitor plus the two keyboards.
    ASSERT_EQ(polled.size(), 3u);
    EXPECT_EQ(polled[0].fd, rig.udev.monitorDescriptor());
    for (const pollfd& entry : polled)
        EXPECT_EQ(entry.events, POLLIN);
    EXPECT_EQ(rig.polledNodes(), (std::vector<std::string>{first.path(), second.path()}));
    EXPECT_EQ(rig.hotplug->deviceFds().size(), 2u);
    for (size_t i = 1; i < polled.size(); ++i) {
        // Each keyboard must be open read-only, non-blocking and close-on-exec.
        const int flags = ::fcntl(polled[i].fd, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
        EXPECT_TRUE(flags & O_NONBLOCK);
        EXPECT_TRUE(::fcntl(polled[i].fd, F_GETFD) & FD_CLOEXEC) << "a child process must not inherit a keyboard";
    }
    EXPECT_EQ(rig.udev.netlinkName, "udev");
    EXPECT_EQ(rig.udev.monitorSubsystems, (std::vector<std::string>{"input"}));
    EXPECT_TRUE(rig.udev.receiving);
    EXPECT_EQ(rig.udev.enumeratedSubsystems, (std::vector<std::string>{"input"}));
    // Both counters of the fake must end at zero after the enumeration.
    EXPECT_EQ(rig.udev.liveDevices(), 0);
    EXPECT_EQ(rig.udev.badHandles(), 0);
}

TEST(KeyboardHotplug, MonitorMessagesFollowKeyboardsInAndOut)
{
    Rig rig;
    rig.keyboard("event3");
    rig.keyboard("event8");
    FifoNode& plugged = rig.keyboard("event9", false);
    FifoNode mouseNode(rig.m_dir / "event4");
    rig.startQuietly();

    FakeUdev::Device mouse = rig.device("event4");
    mouse.properties = {{"ID_INPUT", "1"}, {"ID_INPUT_MOUSE", "1"}};
    FakeUdev::Device withoutNode = rig.device("event9");
    withoutNode.sysPath = "/sys/devices/virtual/input/input9";
    withoutNode.devnode.reset();
    struct Step {
        const char* name;
        std::optional<std::string> action;
        FakeUdev::Device device;
        std::string out;
        std::vector<std::string> open;
    };
    const std::string a = rig.path("event3");
    const std::string b = rig.path("event8");
    const std::string c = rig.path("event9");
    // Only adding a keyboard whose node is not yet open opens something, and only removing an open
    // node closes one. Mice, nodeless devices, changes, messages without an action, repeats and
    // unknown removals leave the polled list unchanged.
    const Step steps[] = {
        {"a keyboard plugged in", "add", rig.device("event9"), "Opened keyboard: " + c + "\n", {a, b, c}},
        {"a mouse plugged in", "add", mouse, "", {a, b, c}},
        {"an input device without a node", "add", withoutNode, "", {a, b, c}},
        {"a change", "change", rig.device("event3"), "", {a, b, c}},
        {"a message without an action", std::nullopt, rig.device("event8"), "", {a, b, c}},
        {"an open keyboard announced again", "add", rig.device("event3"), "", {a, b, c}},
        {"a node that is not open removed", "remove", rig.device("event5"), "", {a, b, c}},
        {"a keyboard unplugged", "remove", rig.device("event8"), "Closed keyboard: " + b + "\n", {a, c}},
        {"the same keyboard removed again", "remove", rig.device("event8"), "", {a, c}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        rig.udev.announce(step.action, step.device);
        Output output;
        // A monitor message on its own yields no input records.
        EXPECT_TRUE(rig.collect(output).empty());
        EXPECT_EQ(output.out, step.out);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(rig.polledNodes(), step.open);
        EXPECT_EQ(rig.hotplug->deviceFds().size(), step.open.size());
        EXPECT_EQ(rig.hotplug->pollFds()[0].fd, rig.udev.monitorDescriptor());
        EXPECT_EQ(rig.udev.liveDevices(), 0);
    }

    // The keyboard plugged in is read like those found at start, after them.
    plugged.connect();
    rig.node("event3").connect();
    plugged.write({key(KEY_Q, PRESS)});
    rig.node("event3").write({key(KEY_W, PRESS)});
    Output output;
    EXPECT_EQ(describeAll(rig.collect(output)), describeAll({key(KEY_W, PRESS), key(KEY_Q, PRESS)}));
    EXPECT_EQ(rig.udev.badHandles(), 0);
}

TEST(KeyboardHotplug, RecordsComeKeyboardByKeyboardInOpeningOrder)
{
    struct Case {
        const char* name;
        // Per keyboard (0, 1, 2): the records written, then whether its writer hangs up.
        std::vector<input_event> records[3];
        bool hangsUp[3];
        std::vector<input_event> expected;
        std::vector<int> closed;
    };
    const input_event q = key(KEY_Q, PRESS);
    const Case cases[] = {
        {"press, repeats and release on one keyboard",
         {{q, key(KEY_Q, REPEAT), key(KEY_Q, REPEAT), key(KEY_Q, RELEASE)}, {}, {}},
         {false, false, false},
         {q, key(KEY_Q, REPEAT), key(KEY_Q, REPEAT), key(KEY_Q, RELEASE)},
         {}},
        {"opening order, not writing order",
         {{key(KEY_A, PRESS)}, {}, {key(KEY_S, PRESS), key(KEY_S, RELEASE)}},
         {false, false, false},
         {key(KEY_A, PRESS), key(KEY_S, PRESS), key(KEY_S, RELEASE)},
         {}},
        {"the first keyboard hangs up after its records",
         {{key(KEY_1, PRESS)}, {key(KEY_2, PRESS)}, {key(KEY_3, PRESS)}},
         {true, false, false},
         {key(KEY_1, PRESS), key(KEY_2, PRESS), key(KEY_3, PRESS)},
         {0}},
        {"the middle keyboard hangs up with nothing to read",
         {{key(KEY_1, PRESS)}, {}, {key(KEY_3, PRESS)}},
         {false, true, false},
         {key(KEY_1, PRESS), key(KEY_3, PRESS)},
         {1}},
        {"every keyboard hangs up",
         {{key(KEY_1, PRESS)}, {}, {key(KEY_3, RELEASE)}},
         {true, true, true},
         {key(KEY_1, PRESS), key(KEY_3, RELEASE)},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string names[3] = {"event1", "event2", "event3"};
        for (const std::string& name : names)
            rig.keyboard(name);
        rig.startQuietly();
        std::string closedOut;
        std::string closedErr;
        for (int i : c.closed) {
            // Messages are expected in keyboard order. The fd is looked up now, because the pass
            // removes it from deviceFds when it closes.
            closedOut += "Closed keyboard: " + rig.path(names[i]) + "\n";
            closedErr += "EOF on fd " + std::to_string(rig.fdOf(names[i])) + "\n";
        }
        for (int i = 0; i < 3; ++i) {
            FifoNode& node = rig.node(names[i]);
            node.connect();
            // A writer that hangs up with nothing written must still close its keyboard.
            if (!c.records[i].empty())
                node.write(c.records[i]);
            if (c.hangsUp[i])
                node.hangUp();
        }

        Output output;
        EXPECT_EQ(describeAll(rig.collect(output)), describeAll(c.expected));
        EXPECT_EQ(output.out, closedOut);
        EXPECT_EQ(output.err, closedErr);
        // Closed keyboards leave both the polled list and the descriptor map.
        EXPECT_EQ(rig.polledNodes().size(), 3 - c.closed.size());
        EXPECT_EQ(rig.hotplug->deviceFds().size(), 3 - c.closed.size());

        // A hung-up keyboard is gone for good: the next pass neither reads nor closes it again.
        EXPECT_TRUE(rig.collect(output).empty());
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "");
    }
}

TEST(KeyboardHotplug, ARecordDeliveredInPiecesIsPutTogether)
{
    struct Case {
        const char* name;
        // Byte counts of the pieces written before the record is complete, each read in its own pass.
        std::vector<size_t> pieces;
    };
    // Each partial piece is collected in its own pass and must yield nothing. With {5, 10}, 15
    // bytes are held back before the remaining sizeof(input_event)-15 bytes arrive together with
    // the next record.
    const Case cases[] = {
        {"one byte first", {1}},
        {"the time stamp first", {16}},
        {"all but the last byte", {sizeof(input_event) - 1}},
        {"three pieces", {5, 10}},
    };
    const input_event first = key(KEY_ENTER, PRESS);
    const input_event second = key(KEY_ENTER, RELEASE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FifoNode& node = rig.keyboard("event1");
        rig.startQuietly();
        node.connect();
        const auto* bytes = reinterpret_cast<const uint8_t*>(&first);
        size_t written = 0;
        Output output;
        for (size_t piece : c.pieces) {
            node.writeBytes(bytes + written, piece);
            written += piece;
            EXPECT_TRUE(rig.collect(output).empty()) << "after " << written << " bytes";
        }
        // The rest of the record and the next whole one arrive together.
        std::vector<uint8_t> rest(bytes + written, bytes + sizeof(first));
        const auto* next = reinterpret_cast<const uint8_t*>(&second);
        rest.insert(rest.end(), next, next + sizeof(second));
        node.writeBytes(rest.data(), rest.size());
        EXPECT_EQ(describeAll(rig.collect(output)), describeAll({first, second}));
        EXPECT_EQ(output.err, "");
    }

    // A keyboard that goes with half a record sent hands over nothing of it.
    Rig rig;
    FifoNode& node = rig.keyboard("event1");
    rig.startQuietly();
    node.connect();
    const int fd = rig.fdOf("event1");
    // Ten bytes, less than one record, then end of file. The partial record is dropped, and the
    // keyboard is closed with the EOF message.
    node.writeBytes(&first, 10);
    node.hangUp();
    Output output;
    EXPECT_TRUE(rig.collect(output).empty());
    EXPECT_EQ(output.err, "EOF on fd " + std::to_string(fd) + "\n");
    EXPECT_EQ(output.out, "Closed keyboard: " + node.path() + "\n");
}

TEST(KeyboardHotplug, EachWayAKeyboardGoesClosesItOnce)
{
    struct Case {
        const char* name;
        bool hangUp;
        bool removeMessage;
        // A directory in place of the node: it polls readable and every read fails.
        bool unreadable;
        std::string err;
    };
    // Every way out prints exactly one "Closed keyboard" line. A remove in the same pass as end of
    // file gives no EOF message, because the monitor is handled before event2 is read.
    const Case cases[] = {
        {"end of file", true, false, false, "EOF on fd %d\n"},
        {"a remove message", false, true, false, ""},
        {"a remove message and end of file in the same pass", true, true, false, ""},
        {"a read error", false, false, true, "Error reading input event: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.keyboard("event1");
        const std::string path = rig.path("event2");
        if (c.unreadable) {
            // Opening a directory read-only succeeds, but each read fails with EISDIR, giving the
            // read-error path.
            std::filesystem::create_directory(path);
            rig.udev.addPresent(rig.device("event2"));
        } else {
            rig.keyboard("event2");
        }
        rig.startQuietly();
        rig.node("event1").connect();
        // The fd is taken before the pass, which drops it from deviceFds on closing.
        const int fd = rig.fdOf("event2");
        ASSERT_GE(fd, 0);
        if (!c.unreadable) {
            rig.node("event2").connect();
            if (c.hangUp)
                rig.node("event2").hangUp();
        }
        if (c.removeMessage)
            rig.udev.announce("remove", rig.device("event2"));
        // event1 keeps delivering in the same pass in which event2 is closed.
        rig.node("event1").write({key(KEY_UP, PRESS)});

        Output output;
        EXPECT_EQ(describeAll(rig.collect(output)), describeAll({key(KEY_UP, PRESS)}));
        EXPECT_EQ(output.out, "Closed keyboard: " + path + "\n");
        std::string err = c.err;
        // The "%d" placeholder is replaced by the fd found before closing.
        if (const size_t at = err.find("%d"); at != std::string::npos)
            err.replace(at, 2, std::to_string(fd));
        EXPECT_EQ(output.err, err);
        EXPECT_EQ(rig.polledNodes(), (std::vector<std::string>{rig.path("event1")}));

        // The monitor's "remove" after the end of file, and every later pass, change nothing.
        rig.udev.announce("remove", rig.device("event2"));
        EXPECT_TRUE(rig.collect(output).empty());
        EXPECT_TRUE(rig.collect(output).empty());
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_EQ(rig.polledNodes(), (std::vector<std::string>{rig.path("event1")}));
    }
}

TEST(KeyboardHotplug, NoKeyboardOrAFailedStartGivesNothing)
{
    struct Case {
        const char* name;
        bool contextFails;
        bool monitorFails;
        bool started;
        std::string err;
        size_t polled;
    };
    // With no keyboard, start succeeds and polls the monitor alone. If the context or the monitor
    // cannot be created, start returns false, prints the matching error and polls nothing.
    const Case cases[] = {
        {"no keyboard", false, false, true, "", 1},
        {"no udev context", true, false, false, "Failed to create udev\n", 0},
        {"no monitor", false, true, false, "Failed to create udev monitor\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.udev.contextFails = c.contextFails;
        rig.udev.monitorFails = c.monitorFails;
        // started begins at the opposite of the expected value, so the check also fails if start's
        // result is never stored.
        bool started = !c.started;
        Output output = captured([&] { started = rig.hotplug->start(); });
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(output.err, c.err);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(rig.hotplug->pollFds().size(), c.polled);
        EXPECT_TRUE(rig.hotplug->deviceFds().empty());
        // A failed start keeps no context.
        EXPECT_EQ(rig.udev.liveContexts(), c.started ? 1 : 0);
        // After any of these starts, repeated passes return nothing and print nothing.
        EXPECT_TRUE(rig.collect(output).empty());
        EXPECT_TRUE(rig.collect(output).empty());
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_EQ(rig.udev.badHandles(), 0);
    }
}

TEST(KeyboardHotplug, StartTwiceStopTwiceAndDestructionLeaveNothingOpen)
{
    Rig rig;
    rig.keyboard("event1");
    rig.keyboard("event2");
    const int before = openDescriptorCount();

    rig.startQuietly();
    const int started = openDescriptorCount();
    // The fake's monitor is a pipe, both ends open, and each keyboard has its node open.
    EXPECT_EQ(started, before + 4);

    // A second start re-reports both keyboards but leaves the descriptor count and the context and
    // monitor counts where they were. What a restart opens replaces what it held rather than
    // adding to it.
    Output output = captured([&] { EXPECT_TRUE(rig.hotplug->start()); });
    EXPECT_EQ(output.out, "Opened keyboard: " + rig.path("event1") + "\nOpened keyboard: " + rig.path("event2") + "\n");
    EXPECT_EQ(openDescriptorCount(), started);
    EXPECT_EQ(rig.udev.liveContexts(), 1);
    EXPECT_EQ(rig.udev.liveMonitors(), 1);
    EXPECT_EQ(rig.polledNodes(), (std::vector<std::string>{rig.path("event1"), rig.path("event2")}));

    // Stopping twice is silent and brings everything back to the count before start.
    output = captured([&] {
        rig.hotplug->stop();
        rig.hotplug->stop();
    });
    EXPECT_EQ(output.out + output.err, "") << "stopping closes the keyboards without a message";
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(rig.udev.liveContexts(), 0);
    EXPECT_EQ(rig.udev.liveMonitors(), 0);
    EXPECT_TRUE(rig.hotplug->pollFds().empty());
    EXPECT_TRUE(rig.hotplug->deviceFds().empty());
    EXPECT_TRUE(rig.collect(output).empty());

    rig.startQuietly();
    // Destroying a started hot-plug releases its keyboards, monitor and context without an
    // explicit stop.
    rig.hotplug.reset();
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(rig.udev.liveContexts(), 0);
    EXPECT_EQ(rig.udev.liveMonitors(), 0);
    EXPECT_EQ(rig.udev.badHandles(), 0);
}
