#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The rules of the MTP copy tool, written against a narrow view of the device so that they run the same
// over libmtp and over a fake device tree.
namespace quillmere::mtp {

// One entry of a folder listing, copied out of the library's file record.
struct Entry {
    std::uint32_t itemID = 0;
    std::optional<std::string> filename; // the device may send none
    std::uint64_t filesize = 0;
    bool isFolder = false;
};

// An opened device. Destroying it releases the device.
class Device {
  public:
    virtual ~Device() = default;
    // The ids of the device's storages in list order; nothing when the storage information cannot be read.
    virtual std::optional<std::vector<std::uint32_t>> storages() = 0;
    // The entries directly inside `parentID` (`KindleCopy::rootFolder` for a storage's root). A failed
    // listing and an empty folder are the same to the rules: no entries.
    virtual std::vector<Entry> children(std::uint32_t storageID, std::uint32_t parentID) = 0;
    // Copies an item to `path`; true when the whole file was copied.
    virtual bool copy(std::uint32_t itemID, const char* path) = 0;
};

// The devices detected on the bus. Destroying it frees the detected list.
class Bus {
  public:
    enum class Detection { found, noDeviceAttached, failed };

    virtual ~Bus() = default;
    // Detects the raw devices; on `found` the USB vendor id of every detected device, Kindle or not, in
    // list order (possibly none).
    virtual Detection detect(std::vector<std::uint16_t>& vendorIDs) = 0;
    // Opens the device at `index` of the detected list; nullptr when it cannot be opened.
    virtual std::unique_ptr<Device> open(std::size_t index) = 0;
};

struct KindleCopy {
    static constexpr int exitDone = 0;
    static constexpr int exitUsage = 2;
    static constexpr int exitFailure = 3;

    static constexpr std::uint16_t kindleVendorID = 0x1949;
    static constexpr std::uint32_t rootFolder = 0xFFFFFFFF;
    static constexpr std::uint64_t largestDatabase = 536870912;
    static constexpr std::size_t outputPathBuffer = 1024;

    // The whole program: `argc`/`argv` as main receives them. `connect` initialises the library and gives
    // the bus; it is not called unless there is exactly one argument.
    static int run(int argc, const char* const argv[], const std::function<std::unique_ptr<Bus>()>& connect);

    // Copies the vocabulary database of every storage of every Kindle on `bus` into `folder`, and gives the
    // exit status.
    static int copyAll(const char* folder, Bus& bus);
};

} // namespace quillmere::mtp
