/*
 * Fakes the GPIO and SPI backends, recording every open, claim, level, write and close as an event
 * in a shared HwioRecorder. levels() and spiBytes() replay those events into the state a test
 * checks. Chips refuse the lines in the backend's heldLines. Each SPI write's result comes from
 * the backend's writeResult, given a write index that the backend counts across all its devices.
 */
#include "support/FakeHwio.h"

using platform::HWIO_BAD_GPIOCHIP;
using platform::HWIO_GPIO_IN_USE;
using platform::HWIO_OKAY;
using platform::HWIO_SPI_OPEN_FAILED;

// The callback runs after the lock is released, so onEvent may itself call events() without
// deadlocking.
void HwioRecorder::add(HwioEvent event)
{
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    if (onEvent)
        onEvent(event);
}

std::vector<HwioEvent> HwioRecorder::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void HwioRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

std::map<int, int> HwioRecorder::levels() const
{
    std::map<int, int> levels;
    // Replays events in order, so the last level written to a line wins; input claims and free()
    // leave the map untouched.
    for (const HwioEvent& event : events()) {
        if ((event.kind == HwioEvent::Claim && event.output) || event.kind == HwioEvent::Level)
            levels[event.line] = event.level;
    }
    return levels;
}

std::vector<uint8_t> HwioRecorder::spiBytes() const
{
    std::vector<uint8_t> bytes;
    for (const HwioEvent& event : events()) {
        // Joins the bytes of every write, across all buses and channels, in the order they
        // happened.
        if (event.kind == HwioEvent::SpiWrite)
            bytes.insert(bytes.end(), event.bytes.begin(), event.bytes.end());
    }
    return bytes;
}

namespace {

class FakeChip : public platform::HwioGpio::Chip {
public:
    // heldLines is kept by reference, so later changes to the backend's set reach chips already
    // open; the set must outlive them.
    FakeChip(HwioRecorder& recorder, int chip, int lineCount, const std::set<int>& heldLines)
        : m_recorder(recorder), m_chip(chip), m_lineCount(lineCount), m_heldLines(heldLines)
    {
        m_recorder.add({.kind = HwioEvent::ChipOpen, .chip = m_chip});
    }
    ~FakeChip() override { m_recorder.add({.kind = HwioEvent::ChipClose, .chip = m_chip}); }

    int lineCount() const override { return m_lineCount; }
    int claimOutput(int line, int level) override
    {
        // A held line is refused with no event recorded.
        if (m_heldLines.contains(line))
            return HWIO_GPIO_IN_USE;
        m_levels[line] = level;
        m_recorder.add({.kind = HwioEvent::Claim, .chip = m_chip, .line = line, .level = level, .output = true});
        return HWIO_OKAY;
    }
    int claimInput(int line) override
    {
        if (m_heldLines.contains(line))
            return HWIO_GPIO_IN_USE;
        m_recorder.add({.kind = HwioEvent::Claim, .chip = m_chip, .line = line, .output = false});
        return HWIO_OKAY;
    }
    // Forgets the level without recording an event; read() then returns 0.
    void free(int line) override { m_levels.erase(line); }
    int write(int line, int level) override
    {
        m_levels[line] = level;
        m_recorder.add({.kind = HwioEvent::Level, .chip = m_chip, .line = line, .level = level});
        return HWIO_OKAY;
    }
    // An unclaimed or freed line reads 0.
    int read(int line) override { return m_levels.contains(line) ? m_levels[line] : 0; }

private:
    HwioRecorder& m_recorder;
    int m_chip;
    int m_lineCount;
    const std::set<int>& m_heldLines;
    std::map<int, int> m_levels;
};

class FakeSpiDevice : public platform::HwioSpi::Device {
public:
    // The result function and the write counter are the backend's own, shared by every device it
    // opens.
    FakeSpiDevice(HwioRecorder& recorder, int bus, int channel, std::function<int(int, int)>& result, int& writes)
        : m_recorder(recorder), m_bus(bus), m_channel(channel), m_result(result), m_writes(writes)
    {
    }
    ~FakeSpiDevice() override { m_recorder.add({.kind = HwioEvent::SpiClose, .bus = m_bus, .channel = m_channel}); }

    int write(const uint8_t* data, int count) override
    {
        m_recorder.add({.kind = HwioEvent::SpiWrite, .bus = m_bus, .channel = m_channel, .bytes = {data, data + count}});
        // Passes the index before incrementing it, e.g. the first write of 3 bytes calls result(0,
        // 3); its return is write's return.
        return m_result(m_writes++, count);
    }

private:
    HwioRecorder& m_recorder;
    int m_bus;
    int m_channel;
    std::function<int(int, int)>& m_result;
    int& m_writes;
};

} // namespace

std::unique_ptr<platform::HwioGpio::Chip> FakeGpioBackend::openChip(int chipNumber, int& error)
{
    // An unknown chip fails with HWIO_BAD_GPIOCHIP and records no event.
    if (!m_chips.contains(chipNumber)) {
        error = HWIO_BAD_GPIOCHIP;
        return nullptr;
    }
    return std::make_unique<FakeChip>(m_recorder, chipNumber, m_lineCount, heldLines);
}

std::unique_ptr<platform::HwioSpi::Device> FakeSpiBackend::open(int bus, int channel, int speedHz, int mode, int& error)
{
    // An unknown bus and channel fails before any event; a successful open records the speed and
    // mode, and the device records the close.
    if (!m_devices.contains({bus, channel})) {
        error = HWIO_SPI_OPEN_FAILED;
        return nullptr;
    }
    m_recorder.add({.kind = HwioEvent::SpiOpen, .bus = bus, .channel = channel, .speedHz = speedHz, .mode = mode});
    return std::make_unique<FakeSpiDevice>(m_recorder, bus, channel, writeResult, m_writes);
}
