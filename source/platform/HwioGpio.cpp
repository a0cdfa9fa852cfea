/*
 * Gives GPIO chips and lines integer handles and enforces the line rules before forwarding to a
 * Chip. Each handle maps to an OpenChip record holding the backend's Chip, a mutex and a map from
 * each claimed line to whether it is an output (false means input). Every public call looks the
 * record up, locks its mutex, checks the line against that map, and only then calls the Chip.
 * GpiodChip and GpiodBackend forward to libgpiod and turn its errno values into HwioResult codes.
 * A chip must be opened before its lines are claimed, and a line must be claimed before it is
 * written, read or freed.
 */
#include "platform/HwioGpio.h"

#include <gpiod.h>

#include <cerrno>

namespace platform {

namespace {

// The consumer label that libgpiod records on every line this code requests.
constexpr const char* CONSUMER = "tarsel";

class GpiodChip : public HwioGpio::Chip {
public:
    explicit GpiodChip(gpiod_chip* chip) : m_chip(chip) {}
    ~GpiodChip() override { gpiod_chip_close(m_chip); }

    // libgpiod reports the count as unsigned; claim compares lines against it as an int.
    int lineCount() const override { return static_cast<int>(gpiod_chip_num_lines(m_chip)); }

    int claimOutput(int line, int level) override
    {
        gpiod_line* handle = requestable(line);
        if (!handle)
            return HWIO_BAD_GPIO_NUMBER;
        // errno comes from the failed request: EBUSY means another consumer holds the line, and
        // any other failure is reported as HWIO_NOT_PERMITTED.
        if (gpiod_line_request_output(handle, CONSUMER, level) < 0)
            return errno == EBUSY ? HWIO_GPIO_IN_USE : HWIO_NOT_PERMITTED;
        return HWIO_OKAY;
    }

    int claimInput(int line) override
    {
        gpiod_line* handle = requestable(line);
        if (!handle)
            return HWIO_BAD_GPIO_NUMBER;
        if (gpiod_line_request_input(handle, CONSUMER) < 0)
            return errno == EBUSY ? HWIO_GPIO_IN_USE : HWIO_NOT_PERMITTED;
        return HWIO_OKAY;
    }

    void free(int line) override
    {
        // For a line outside the chip, gpiod_chip_get_line gives null and nothing is released.
        if (gpiod_line* handle = gpiod_chip_get_line(m_chip, static_cast<unsigned>(line)))
            gpiod_line_release(handle);
    }

    int write(int line, int level) override
    {
        gpiod_line* handle = gpiod_chip_get_line(m_chip, static_cast<unsigned>(line));
        // gpioWrite has already reduced the level to 0 or 1.
        if (!handle || gpiod_line_set_value(handle, level) < 0)
            return HWIO_NOT_PERMITTED;
        return HWIO_OKAY;
    }

    int read(int line) override
    {
        gpiod_line* handle = gpiod_chip_get_line(m_chip, static_cast<unsigned>(line));
        const int level = handle ? gpiod_line_get_value(handle) : -1;
        // A good read returns the level itself (0 or 1), so a negative from libgpiod must become
        // an error code to stay distinct from a level.
        return level < 0 ? HWIO_NOT_PERMITTED : level;
    }

private:
    // A line is requested once per direction: libgpiod refuses a second request of a held line.
    gpiod_line* requestable(int line)
    {
        gpiod_line* handle = gpiod_chip_get_line(m_chip, static_cast<unsigned>(line));
        if (handle && gpiod_line_is_requested(handle))
            gpiod_line_release(handle);
        return handle;
    }

    gpiod_chip* m_chip;
};

class GpiodBackend : public HwioGpio::Backend {
public:
    std::unique_ptr<HwioGpio::Chip> openChip(int chipNumber, int& error) override
    {
        gpiod_chip* chip = gpiod_chip_open_by_number(static_cast<unsigned>(chipNumber));
        if (!chip) {
            // EACCES or EPERM means the chip exists but may not be opened, and ENOENT means there
            // is no such chip; any other errno is reported as HWIO_NOT_A_GPIOCHIP.
            error = errno == EACCES || errno == EPERM ? HWIO_NOT_PERMITTED
                    : errno == ENOENT                 ? HWIO_BAD_GPIOCHIP
                                                      : HWIO_NOT_A_GPIOCHIP;
            return nullptr;
        }
        return std::make_unique<GpiodChip>(chip);
    }
};

} // namespace

HwioGpio::HwioGpio() : m_backend(std::make_unique<GpiodBackend>()) {}

HwioGpio::HwioGpio(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

HwioGpio::~HwioGpio() = default;

int HwioGpio::gpiochipOpen(int chipNumber)
{
    // Checked here because the cast to unsigned in the backend would turn -1 into a huge chip
    // number.
    if (chipNumber < 0)
        return HWIO_BAD_GPIOCHIP;
    // This is the result if the backend returns null without setting error.
    int error = HWIO_BAD_GPIOCHIP;
    auto open = std::make_shared<OpenChip>();
    open->chip = m_backend->openChip(chipNumber, error);
    if (!open->chip)
        return error;
    // When the table is full, add returns HWIO_NO_HANDLE and the record is dropped here, which
    // releases the chip it holds.
    return m_chips.add(std::move(open));
}

int HwioGpio::gpiochipClose(int handle)
{
    // Removing first makes later lookups fail; the lock then waits for any call already holding
    // this record.
    std::shared_ptr<OpenChip> open = m_chips.remove(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    std::lock_guard lock(open->mutex);
    // The map holds input lines too, so every claimed line is freed whatever its direction.
    for (const auto& [line, isOutput] : open->claimedAsOutput)
        open->chip->free(line);
    open->claimedAsOutput.clear();
    return HWIO_OKAY;
}

int HwioGpio::gpioClaimOutput(int handle, int line, int level)
{
    // Any nonzero level counts as high, e.g. 5 becomes 1.
    return claim(handle, line, true, level != 0 ? 1 : 0);
}

int HwioGpio::gpioClaimInput(int handle, int line)
{
    return claim(handle, line, false, 0);
}

int HwioGpio::claim(int handle, int line, bool asOutput, int level)
{
    std::shared_ptr<OpenChip> open = m_chips.get(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    std::lock_guard lock(open->mutex);
    if (line < 0 || line >= open->chip->lineCount())
        return HWIO_BAD_GPIO_NUMBER;
    const int result = asOutput ? open->chip->claimOutput(line, level) : open->chip->claimInput(line);
    // A failed claim returns the chip's code without writing the map entry.
    if (result < 0)
        return result;
    // Overwrites any earlier entry, so claiming an input line as an output turns its entry to
    // true.
    open->claimedAsOutput[line] = asOutput;
    return HWIO_OKAY;
}

int HwioGpio::gpioFree(int handle, int line)
{
    std::shared_ptr<OpenChip> open = m_chips.get(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    std::lock_guard lock(open->mutex);
    // erase returns how many entries it removed; 0 means the line was never claimed, and the chip
    // is not touched.
    if (open->claimedAsOutput.erase(line) == 0)
        return HWIO_GPIO_NOT_ALLOCATED;
    open->chip->free(line);
    return HWIO_OKAY;
}

int HwioGpio::gpioWrite(int handle, int line, int level)
{
    std::shared_ptr<OpenChip> open = m_chips.get(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    std::lock_guard lock(open->mutex);
    const auto claimed = open->claimedAsOutput.find(line);
    if (claimed == open->claimedAsOutput.end())
        return HWIO_GPIO_NOT_ALLOCATED;
    // The line was claimed as an input, so levels may not be set on it.
    if (!claimed->second)
        return HWIO_NOT_PERMITTED;
    return open->chip->write(line, level != 0 ? 1 : 0);
}

int HwioGpio::gpioRead(int handle, int line)
{
    std::shared_ptr<OpenChip> open = m_chips.get(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    std::lock_guard lock(open->mutex);
    // Reading is allowed in either direction, so only the claim is checked.
    if (!open->claimedAsOutput.contains(line))
        return HWIO_GPIO_NOT_ALLOCATED;
    return open->chip->read(line);
}

} // namespace platform
