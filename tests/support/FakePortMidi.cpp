/*
 * A scripted PortMidi for tests, with all state behind one mutex. The device list answers
 * countDevices, deviceInfo and openInput, and queued batches are handed out in order by read.
 * Streams live in a deque that is never shrunk, so their addresses stay valid after close. That
 * lets read spot and count reads of closed streams. The call log and the drained flag let a test
 * check the order of calls and know when its reader has taken everything.
 */
#include "support/FakePortMidi.h"

#include <algorithm>

void FakePortMidi::setDevices(std::vector<std::optional<platform::MidiDeviceInfo>> devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices = std::move(devices);
}

void FakePortMidi::failInitialize(int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initializeError = error;
}

void FakePortMidi::queueBatch(std::vector<int32_t> messages)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Queuing anything resets the empty-read count, so drained() turns true only after a later
    // read finds nothing.
    m_emptyReads = 0;
    m_batches.push_back(Batch{std::move(messages), std::nullopt, 0});
}

void FakePortMidi::queueBatchWithCount(std::vector<int32_t> messages, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emptyReads = 0;
    m_batches.push_back(Batch{std::move(messages), count, 0});
}

void FakePortMidi::queueReadError(int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emptyReads = 0;
    m_batches.push_back(Batch{{}, std::nullopt, error});
}

bool FakePortMidi::drained() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_emptyReads > 0;
}

std::vector<std::string> FakePortMidi::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

int FakePortMidi::readsOfClosedStreams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readsOfClosedStreams;
}

int FakePortMidi::initialize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("initialize");
    // The call is logged even when a scripted error makes it fail.
    return m_initializeError;
}

int FakePortMidi::terminate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("terminate");
    return NO_ERROR;
}

int FakePortMidi::countDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_devices.size());
}

std::optional<platform::MidiDeviceInfo> FakePortMidi::deviceInfo(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id < 0 || id >= static_cast<int>(m_devices.size()))
        return std::nullopt;
    // An in-range id whose entry is empty also returns nullopt, through the stored optional.
    return m_devices[static_cast<size_t>(id)];
}

int FakePortMidi::openInput(void** stream, int id, int bufferSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The open attempt is logged before validation, so rejected opens show up in calls() too.
    m_calls.push_back("open " + std::to_string(id) + " " + std::to_string(bufferSize));
    if (id < 0 || id >= static_cast<int>(m_devices.size()) || !m_devices[static_cast<size_t>(id)] ||
        !m_devices[static_cast<size_t>(id)]->input)
        return INVALID_DEVICE_ID;
    // emplace_back at the end of a deque keeps references to existing elements valid, so handles
    // given out earlier still point to their Stream.
    m_streams.emplace_back();
    *stream = &m_streams.back();
    return NO_ERROR;
}

int FakePortMidi::read(void* stream, platform::MidiEvent* buffer, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!static_cast<Stream*>(stream)->open) {
        ++m_readsOfClosedStreams;
        // This is checked before the script, so a read of a closed stream neither uses up a batch
        // nor counts as an empty read.
        return BAD_PTR;
    }
    if (m_batches.empty()) {
        // Empty reads go uncounted in calls() and only feed drained().
        ++m_emptyReads;
        return 0;
    }
    m_calls.push_back("read");
    Batch& batch = m_batches.front();
    if (batch.error != 0) {
        const int error = batch.error;
        m_batches.pop_front();
        // An error batch is used up by one read and returns its code as the result.
        return error;
    }
    // A negative length stores nothing. Each stored event gets its position in the read as its
    // timestamp.
    const size_t stored = std::min(batch.messages.size(), static_cast<size_t>(std::max(length, 0)));
    for (size_t i = 0; i < stored; ++i)
        buffer[i] = platform::MidiEvent{batch.messages[i], static_cast<int32_t>(i)};
    // With a count override the read reports that number, whatever was actually stored.
    const int count = batch.count.value_or(static_cast<int>(stored));
    batch.messages.erase(batch.messages.begin(), batch.messages.begin() + static_cast<std::ptrdiff_t>(stored));
    // Leftover messages stay queued for the next read, so a batch of 5 read with length 2 returns
    // 2, 2, then 1. A batch with a count override is dropped after one read, even if messages were
    // left over.
    if (batch.messages.empty() || batch.count)
        m_batches.pop_front();
    return count;
}

int FakePortMidi::close(void* stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("close");
    // The stream is only marked closed, never removed, so its handle stays valid for later reads.
    static_cast<Stream*>(stream)->open = false;
    return NO_ERROR;
}

std::string FakePortMidi::errorText(int error)
{
    switch (error) {
    case HOST_ERROR:
        return "host error";
    case INVALID_DEVICE_ID:
        return "invalid device id";
    case BUFFER_OVERFLOW:
        return "buffer overflow";
    case BAD_PTR:
        return "bad stream";
    default:
        // Codes without their own text are shown by number.
        return "error " + std::to_string(error);
    }
}
