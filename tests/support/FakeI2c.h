#pragma once

#include "platform/HwioI2c.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// I2C backend for tests: buses with devices at chosen addresses, scripted read replies and write
// results, every write recorded. It fails the way the kernel does: a missing bus node gives
// ENOENT, an address above 0x7f EINVAL, a transfer to an address where no device answers ENXIO.
class FakeI2c : public platform::I2cBackend {
public:
    struct Write {
        int bus;
        int address;
        std::vector<uint8_t> bytes;
        bool succeeded;
    };

    void addDevice(int bus, int address);
    // Replies are handed out in order, one per read; a reply may be shorter than the read.
    void queueRead(int bus, int address, std::vector<uint8_t> bytes);
    void queueReadError(int bus, int address, int error);
    // The next write to the device fails with this errno (0: it writes only `count` bytes).
    void queueWriteFailure(int bus, int address, int error, size_t count = 0);

    std::vector<Write> writes() const;
    int operationCount() const;
    int openDescriptorCount() const;
    int badCloseCount() const;

    int open(int bus) override;
    int setSlaveAddress(int fd, int address) override;
    int read(int fd, uint8_t* buffer, size_t count) override;
    int write(int fd, const uint8_t* buffer, size_t count) override;
    void close(int fd) override;

private:
    struct Reply {
        std::vector<uint8_t> bytes;
        int error = 0;
    };
    struct WriteFailure {
        int error;
        size_t count;
    };
    struct Device {
        std::deque<Reply> replies;
        std::deque<WriteFailure> writeFailures;
    };
    struct Descriptor {
        int bus;
        int address = -1;
    };

    Device* deviceFor(int fd, int& error);

    mutable std::mutex m_mutex;
    std::set<int> m_buses;
    std::map<std::pair<int, int>, Device> m_devices;
    std::map<int, Descriptor> m_descriptors;
    std::vector<Write> m_writes;
    int m_nextFd = 100;
    int m_operations = 0;
    int m_badCloses = 0;
};
