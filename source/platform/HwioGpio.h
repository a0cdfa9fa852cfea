#pragma once

#include "platform/HwioHandles.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {

// GPIO chips and their lines under handles, in the manner of lgpio: every call returns a value
// >= 0 or a negative HwioResult. The line rules (claim before use, levels only on outputs) live
// here, so the real and the fake back end behave alike.
class HwioGpio {
public:
    // One open chip. Lines are numbered from 0; levels are 0 or 1.
    class Chip {
    public:
        virtual ~Chip() = default;
        virtual int lineCount() const = 0;
        virtual int claimOutput(int line, int level) = 0;
        virtual int claimInput(int line) = 0;
        virtual void free(int line) = 0;
        virtual int write(int line, int level) = 0;
        virtual int read(int line) = 0;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        // A chip by number, or null with the reason in `error`.
        virtual std::unique_ptr<Chip> openChip(int chipNumber, int& error) = 0;
    };

    // The system's GPIO chips through libgpiod.
    HwioGpio();
    explicit HwioGpio(std::unique_ptr<Backend> backend);
    HwioGpio(const HwioGpio&) = delete;
    HwioGpio& operator=(const HwioGpio&) = delete;
    ~HwioGpio();

    int gpiochipOpen(int chipNumber);
    int gpiochipClose(int handle);
    // Claiming a line again changes its direction.
    int gpioClaimOutput(int handle, int line, int level);
    int gpioClaimInput(int handle, int line);
    int gpioFree(int handle, int line);
    int gpioWrite(int handle, int line, int level);
    int gpioRead(int handle, int line);

private:
    struct OpenChip {
        std::mutex mutex;
        std::unique_ptr<Chip> chip;
        std::map<int, bool> claimedAsOutput;
    };

    int claim(int handle, int line, bool asOutput, int level);

    std::unique_ptr<Backend> m_backend;
    HwioHandleTable<OpenChip> m_chips;
};

} // namespace platform
