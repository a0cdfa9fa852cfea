/*
 * An in-memory I2C back end for tests. addDevice registers a bus and a device, and the queue
 * methods script per-device read replies and write failures, which are used up first in, first
 * out. open hands out descriptor numbers counting up from m_nextFd, setSlaveAddress binds a
 * descriptor to an address, and read and write find the device through deviceFor. One mutex guards
 * all state, so a test can script and inspect it while another thread does transfers.
 */
#include "support/FakeI2c.h"

#include <algorithm>
#include <cerrno>

void FakeI2c::addDevice(int bus, int address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buses.insert(bus);
    // operator[] creates an empty device record only if none exists, so adding a device twice
    // keeps its scripted queues.
    m_devices[{bus, address}];
}

void FakeI2c::queueRead(int bus, int address, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This also creates the device record if it is missing, but not its bus; open still gives
    // ENOENT until addDevice registers the bus.
    m_devices[{bus, address}].replies.push_back({std::move(bytes), 0});
}

void FakeI2c::queueReadError(int bus, int address, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[{bus, address}].replies.push_back({{}, error});
}

void FakeI2c::queueWriteFailure(int bus, int address, int error, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[{bus, address}].writeFailures.push_back({error, count});
}

std::vector<FakeI2c::Write> FakeI2c::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

int FakeI2c::operationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_operations;
}

int FakeI2c::openDescriptorCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_descriptors.size());
}

int FakeI2c::badCloseCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badCloses;
}

int FakeI2c::open(int bus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every call is counted, including the ones that fail.
    ++m_operations;
    if (m_buses.count(bus) == 0)
        return -ENOENT;
    // Descriptor numbers are never reused, so a stale descriptor can never reach a newer open.
    const int fd = m_nextFd++;
    m_descriptors[fd] = {bus};
    return fd;
}

int FakeI2c::setSlaveAddress(int fd, int address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_operations;
    const auto found = m_descriptors.find(fd);
    if (found == m_descriptors.end())
        return -EBADF;
    // Only the address range is checked here; whether a device answers is found out at transfer
    // time, through deviceFor.
    if (address < 0 || address > 0x7f)
        return -EINVAL;
    found->second.address = address;
    return 0;
}

FakeI2c::Device* FakeI2c::deviceFor(int fd, int& error)
{
    const auto descriptor = m_descriptors.find(fd);
    if (descriptor == m_descriptors.end()) {
        error = -EBADF;
        return nullptr;
    }
    // The descriptor's address stays -1 until setSlaveAddress succeeds, so before that only a
    // device added at -1 matches.
    const auto device = m_devices.find({descriptor->second.bus, descriptor->second.address});
    if (device == m_devices.end()) {
        error = -ENXIO;
        return nullptr;
    }
    return &device->second;
}

int FakeI2c::read(int fd, uint8_t* buffer, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_operations;
    int error = 0;
    Device* device = deviceFor(fd, error);
    if (device == nullptr)
        return error;
    // An unscripted read fails instead of inventing data.
    if (device->replies.empty())
        return -EREMOTEIO;
    const Reply reply = std::move(device->replies.front());
    device->replies.pop_front();
    // Scripted errors are stored positive and returned negated, as in the kernel convention of
    // -errno.
    if (reply.error != 0)
        return -reply.error;
    // A short reply ends the read early, and a long one is cut off: a 4-byte reply read with count
    // 2 copies 2 bytes, returns 2, and the other 2 bytes are lost.
    const size_t length = std::min(count, reply.bytes.size());
    std::copy_n(reply.bytes.begin(), length, buffer);
    return static_cast<int>(length);
}

int FakeI2c::write(int fd, const uint8_t* buffer, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_operations;
    int error = 0;
    Device* device = deviceFor(fd, error);
    if (device == nullptr)
        return error;
    const Descriptor& descriptor = m_descriptors.at(fd);
    // The bytes are recorded whether the write succeeds or fails; only succeeded tells the two
    // apart.
    Write record{descriptor.bus, descriptor.address, std::vector<uint8_t>(buffer, buffer + count), true};
    if (device->writeFailures.empty()) {
        m_writes.push_back(std::move(record));
        return static_cast<int>(count);
    }
    const WriteFailure failure = device->writeFailures.front();
    device->writeFailures.pop_front();
    record.succeeded = false;
    m_writes.push_back(std::move(record));
    // With error 0 the write comes up short: a failure queued with count 1 makes a 3-byte write
    // return 1, and the default count of 0 makes it return 0.
    return failure.error != 0 ? -failure.error : static_cast<int>(std::min(failure.count, count));
}

void FakeI2c::close(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_operations;
    // Closing an unknown or already-closed descriptor changes nothing else but is counted.
    if (m_descriptors.erase(fd) == 0)
        ++m_badCloses;
}
