#include "KindleCopy.hpp"

#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::mtp {

namespace {

struct Match {
    std::uint32_t itemID;
    std::uint64_t filesize;
};

// The last entry of the listing with this name (ignoring letter case) and of this kind.
std::optional<Match> lastMatch(const std::vector<Entry>& entries, const char* name, bool folder) {
    std::optional<Match> found;
    for (const Entry& entry : entries) {
        if (entry.isFolder != folder || !entry.filename) continue;
        if (strcasecmp(entry.filename->c_str(), name) == 0) found = Match{entry.itemID, entry.filesize};
    }
    return found;
}

// Claims a new output file only we can read, so that the copy never writes through a link or over a file
// that was already in the folder.
bool claim(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Walks one storage to system/vocabulary/vocab.db and copies it. True when a file was copied; sets
// `failed` for the problems that count against the tool.
bool copyStorage(Device& device, int deviceIndex, std::uint32_t storageID, const char* folder, bool& failed) {
    const auto system = lastMatch(device.children(storageID, KindleCopy::rootFolder), "system", true);
    if (!system) return false;
    const auto vocabulary = lastMatch(device.children(storageID, system->itemID), "vocabulary", true);
    if (!vocabulary) return false;
    const auto database = lastMatch(device.children(storageID, vocabulary->itemID), "vocab.db", false);
    if (!database) return false;
    if (database->filesize > KindleCopy::largestDatabase) return false;

    // An unmerged write-ahead log means the database on its own is stale.
    const auto log = lastMatch(device.children(storageID, vocabulary->itemID), "vocab.db-wal", false);
    if (log && log->filesize != 0) {
        failed = true;
        return false;
    }

    // Only numbers from the device reach the name, never its file or storage names.
    char path[KindleCopy::outputPathBuffer];
    const int length = std::snprintf(path, sizeof path, "%s/kindle-%d-%u.db", folder, deviceIndex,
                                     static_cast<unsigned>(storageID));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
        failed = true;
        return false;
    }
    if (!claim(path)) {
        failed = true;
        return false;
    }
    if (device.copy(database->itemID, path) && chmod(path, 0600) == 0) return true;
    unlink(path);
    failed = true;
    return false;
}

} // namespace

int KindleCopy::run(int argc, const char* const argv[],
                    const std::function<std::unique_ptr<Bus>()>& connect) {
    if (argc != 2) return exitUsage;
    std::unique_ptr<Bus> bus = connect();
    return copyAll(argv[1], *bus);
}

int KindleCopy::copyAll(const char* folder, Bus& bus) {
    std::vector<std::uint16_t> vendorIDs;
    switch (bus.detect(vendorIDs)) {
    case Bus::Detection::noDeviceAttached:
        return exitDone;
    case Bus::Detection::failed:
        return exitFailure;
    case Bus::Detection::found:
        break;
    }

    bool failed = false;
    for (std::size_t i = 0; i < vendorIDs.size(); ++i) {
        if (vendorIDs[i] != kindleVendorID) continue;
        std::unique_ptr<Device> device = bus.open(i);
        if (!device) {
            failed = true;
            continue;
        }
        const auto storages = device->storages();
        if (!storages || storages->empty()) {
            failed = true;
            continue;
        }
        bool copied = false;
        for (std::uint32_t storageID : *storages) {
            if (copyStorage(*device, static_cast<int>(i), storageID, folder, failed)) copied = true;
        }
        if (!copied) failed = true;
    }
    return failed ? exitFailure : exitDone;
}

} // namespace quillmere::mtp
