/*
 * Simulates MTP devices in memory, so that copying code can run against device trees a test
 * describes. A test fills a FakeDeviceSetup with items linked by parent id and hands its setups to
 * a FakeBus, which reports their vendor ids and opens a FakeDevice on the chosen one. Bus and
 * devices write to one FakeLog owned by the caller, which must outlive both. TemporaryFolder and
 * filesIn supply the real directory that copies land in and read it back for comparison.
 */
#pragma once

#include "KindleCopy.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmere::mtp::testing {

// One object on a fake device: where it lies, how it lists, and the bytes a copy delivers.
struct FakeItem {
    std::uint32_t storage = 0;
    std::uint32_t parent = 0;
    Entry entry;
    std::string content;
    // Makes copy write the first half of content and then report failure.
    bool failHalfway = false;
};

// One detected device with its storages and tree.
struct FakeDeviceSetup {
    std::uint16_t vendorID = KindleCopy::kindleVendorID;
    bool opens = true;
    bool storageFails = false;
    std::vector<std::uint32_t> storageIDs;
    std::vector<FakeItem> items;
    // Ids are unique within one setup but repeat across setups, since the count starts at 100 in
    // each.
    std::uint32_t nextID = 100;

    // Appends an item and gives its id, to be used as the parent of later items. Insertion order
    // becomes listing order, which the last-match tests depend on. Passing size makes the listed
    // size differ from the bytes delivered, so a huge file can be claimed with little content.
    std::uint32_t add(std::uint32_t storage, std::uint32_t parent, std::optional<std::string> name,
                      bool folder, std::string content = {}, std::optional<std::uint64_t> size = std::nullopt,
                      bool failHalfway = false) {
        FakeItem item;
        item.storage = storage;
        item.parent = parent;
        item.entry.itemID = nextID++;
        item.entry.filename = std::move(name);
        item.entry.isFolder = folder;
        // Must come before content is moved from below, because the default size is taken from it.
        item.entry.filesize = size.value_or(content.size());
        item.content = std::move(content);
        item.failHalfway = failHalfway;
        items.push_back(std::move(item));
        return items.back().entry.itemID;
    }
    std::uint32_t folder(std::uint32_t storage, std::uint32_t parent, std::string name) {
        return add(storage, parent, std::move(name), true);
    }
    std::uint32_t file(std::uint32_t storage, std::uint32_t parent, std::string name, std::string content,
                       std::optional<std::uint64_t> size = std::nullopt) {
        return add(storage, parent, std::move(name), false, std::move(content), size);
    }
    // A storage holding system/vocabulary; gives the id of the vocabulary folder.
    std::uint32_t vocabularyFolder(std::uint32_t storage, const std::string& system = "system",
                                   const std::string& vocabulary = "vocabulary") {
        // The storage id is listed once however often this runs, yet each call adds a new system
        // folder, which is how tests get duplicates.
        if (std::find(storageIDs.begin(), storageIDs.end(), storage) == storageIDs.end())
            storageIDs.push_back(storage);
        return folder(storage, folder(storage, KindleCopy::rootFolder, system), vocabulary);
    }
    // A storage holding system/vocabulary/vocab.db with these bytes.
    std::uint32_t database(std::uint32_t storage, std::string content, const std::string& name = "vocab.db") {
        return file(storage, vocabularyFolder(storage), name, std::move(content));
    }
};

// What the rules did to the fake devices.
struct FakeLog {
    std::vector<std::size_t> opened;
    int released = 0;
    // Counted by the factory a test passes to run, not by the fakes here.
    int connects = 0;
    std::vector<std::string> copiedTo;
};

// Refers to a setup inside the FakeBus that opened it, so it must not outlive that bus.
class FakeDevice final : public Device {
  public:
    FakeDevice(const FakeDeviceSetup& setup, FakeLog& log)
        : setup_(setup)
        , log_(log) {}
    ~FakeDevice() override { ++log_.released; }

    std::optional<std::vector<std::uint32_t>> storages() override {
        if (setup_.storageFails) return std::nullopt;
        return setup_.storageIDs;
    }

    std::vector<Entry> children(std::uint32_t storageID, std::uint32_t parentID) override {
        std::vector<Entry> entries;
        for (const FakeItem& item : setup_.items)
            if (item.storage == storageID && item.parent == parentID) entries.push_back(item.entry);
        return entries;
    }

    // Writes as libmtp does: create or truncate, then stream the bytes.
    bool copy(std::uint32_t itemID, const char* path) override {
        // Logged before the lookup and the open, so failed attempts count too.
        log_.copiedTo.emplace_back(path);
        auto item = std::find_if(setup_.items.begin(), setup_.items.end(),
                                 [&](const FakeItem& candidate) { return candidate.entry.itemID == itemID; });
        if (item == setup_.items.end()) return false;
        // This open follows a link at path and truncates its target, so a caller that lets such a
        // path through is noticed. The mode differs from the 0600 that the tests expect on the
        // finished file.
        int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0740);
        if (fd < 0) return false;
        // With failHalfway, 4096 bytes become 2048.
        const std::string bytes =
            item->failHalfway ? item->content.substr(0, item->content.size() / 2) : item->content;
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return written && !item->failHalfway;
    }

  private:
    const FakeDeviceSetup& setup_;
    FakeLog& log_;
};

class FakeBus final : public Bus {
  public:
    FakeBus(Detection detection, std::vector<FakeDeviceSetup> devices, FakeLog& log)
        : detection_(detection)
        , devices_(std::move(devices))
        , log_(log) {}

    // Positions in vendorIDs match the indexes open takes, provided the caller passes an empty
    // vector. Configured devices stay unreported unless the detection is found.
    Detection detect(std::vector<std::uint16_t>& vendorIDs) override {
        if (detection_ == Detection::found)
            for (const FakeDeviceSetup& device : devices_)
                vendorIDs.push_back(device.vendorID);
        return detection_;
    }

    std::unique_ptr<Device> open(std::size_t index) override {
        log_.opened.push_back(index);
        // An index past the list throws std::out_of_range. Giving nullptr creates no FakeDevice,
        // so released does not rise for it.
        if (!devices_.at(index).opens) return nullptr;
        return std::make_unique<FakeDevice>(devices_[index], log_);
    }

  private:
    Detection detection_;
    std::vector<FakeDeviceSetup> devices_;
    FakeLog& log_;
};

// A fresh folder under the system temporary directory, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-mtp-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so path_ can be set only after it succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // used it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        // The error_code overload reports failure without a filesystem_error, which must not
        // escape a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Name to bytes of every entry in a folder (links read through).
inline std::map<std::string, std::string> filesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Subfolders get an entry too, which lets expectNothingBesideFolder count them.
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

} // namespace quillmere::mtp::testing
