/*
 * Installs the LCD driver on fake GPIO and SPI backends that share one recorder, then replays the
 * recorded events as bytes on the wire. The destructor shuts the driver down and unhooks it.
 */
#include "support/PanelRig.h"

#include "ili9341/DEV_Config.h"

PanelRig::PanelRig(std::set<int> chips, std::set<std::pair<int, int>> spiDevices)
    : gpio([&] {
          auto backend = std::make_unique<FakeGpioBackend>(recorder, std::move(chips));
          gpioBackend = backend.get();
          return backend;
      }()),
      spi([&] {
          auto backend = std::make_unique<FakeSpiBackend>(recorder, std::move(spiDevices));
          spiBackend = backend.get();
          return backend;
      }())
{
    ILI9341_DEV_SetHardware(&gpio, &spi);
}

PanelRig::~PanelRig()
{
    // The driver is shut down while its fakes are still installed, then unhooked so it keeps no
    // pointers to members about to be destroyed.
    ILI9341_DEV_ModuleExit();
    ILI9341_DEV_SetHardware(nullptr, nullptr);
}

std::vector<PanelRig::WireByte> PanelRig::wireBytes() const
{
    std::vector<WireByte> bytes;
    std::map<int, int> levels;
    for (const HwioEvent& event : recorder.events()) {
        // Line levels come from output claims and level changes; a line never set reads 0 through
        // the map's default.
        if ((event.kind == HwioEvent::Claim && event.output) || event.kind == HwioEvent::Level)
            levels[event.line] = event.level;
        if (event.kind != HwioEvent::SpiWrite)
            continue;
        for (uint8_t value : event.bytes)
            bytes.push_back({value, levels[ILI9341_CS_PIN], levels[ILI9341_DC_PIN]});
    }
    return bytes;
}

std::vector<size_t> PanelRig::transferSizes() const
{
    std::vector<size_t> sizes;
    for (const HwioEvent& event : recorder.events()) {
        if (event.kind == HwioEvent::SpiWrite)
            sizes.push_back(event.bytes.size());
    }
    return sizes;
}
