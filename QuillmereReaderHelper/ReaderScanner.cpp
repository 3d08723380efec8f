/*
 * Gathers saved-word databases from the mounted volumes, or from one chosen folder, and then, when
 * no folder was chosen, from the copies a USB tool makes. Databases from both routes go through
 * read(), which adds a reader or a notice to the one ScanResult handed along. Failures become
 * notices where they occur, so one bad database does not keep the next from being read. The stop
 * token is looked at between steps, and a stopped scan returns what it has so far.
 */
#include "QuillmereReaderHelper/ReaderScanner.hpp"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "QuillmereCore/EReaderDiscovery.hpp"
#include "QuillmereCore/FileSystem.hpp"

namespace quillmere {

namespace fs = std::filesystem;

std::string ReaderScanner::unreadableNotice(const std::string& name) {
    return "Found your " + name + ", but couldn't read its saved words. Reconnect it and try again.";
}

std::string ReaderScanner::tooLargeNotice(const std::string& name) {
    return "The saved-word file on your " + name + " is too large to read.";
}

std::string ReaderScanner::unfinishedChangesNotice(const std::string& name) {
    return "Your " + name +
           " has unfinished changes. Safely eject it, restart the reader, then reconnect it before "
           "importing.";
}

std::string ReaderScanner::name(EReaderFormat format) {
    switch (format) {
    case EReaderFormat::kindle:
        return "Kindle";
    case EReaderFormat::kobo:
        return "Kobo";
    case EReaderFormat::pocketbook:
        return "PocketBook";
    }
    return "Kindle";
}

namespace {

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    // The regular-file test matters because directories usually carry the execute bit too, and
    // access() alone would accept them.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void runUSBStep(const fs::path& tool, const ScanEnvironment& environment, const std::stop_token& stop,
                ScanResult& result) {
    fs::path folder;
    try {
        folder = filesystem::createPrivateDirectory();
    } catch (const std::exception&) {
        result.notices.emplace_back(ReaderScanner::usbCheckNotice);
        return;
    }
    // Made before the tool runs, so every return below drops the folder, and only after the copies
    // in it have been read.
    filesystem::RemoveOnExit removeFolder(folder);

    int status = 0;
    try {
        status = environment.runTool(tool, folder, environment.watchdog, stop);
    } catch (const std::exception&) {
        result.notices.emplace_back(ReaderScanner::usbCheckNotice);
        return;
    }
    // A stopped tool's status says nothing about the reader, so no notice is added.
    if (stop.stop_requested()) return;

    std::vector<fs::path> copies;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        copies.push_back(entries->path());
    if (error) {
        result.notices.emplace_back(ReaderScanner::usbCheckNotice);
        return;
    }
    // A log beside a copy is passed over here: the extension of "words.db-wal" is ".db-wal", not
    // ".db". read() looks for it itself.
    for (const auto& copy : copies)
        if (copy.extension() == ReaderScanner::copyExtension)
            ReaderScanner::read(copy, std::string(ReaderScanner::usbReaderName), result);
    // Added even when copies were read: two good copies and status 1 give two readers and this
    // notice.
    if (status != 0) result.notices.emplace_back(ReaderScanner::usbReadNotice);
}

} // namespace

void ReaderScanner::read(const fs::path& database, const std::string& name, ScanResult& into) {
    // Judged without opening: a FIFO or device node where the database should be is refused here, never
    // handed on to be copied.
    std::uint64_t size = 0;
    try {
        size = filesystem::regularFileSize(database);
    } catch (const std::exception&) {
        into.notices.push_back(unreadableNotice(name));
        return;
    }
    // A database of exactly 536'870'912 bytes is still read; one byte more is refused.
    if (size > maximumDatabaseBytes) {
        into.notices.push_back(tooLargeNotice(name));
        return;
    }
    fs::path log = database;
    // += extends the file name where /= would add a path component: "words.db" becomes
    // "words.db-wal".
    log += writeAheadLogSuffix;
    struct stat st {};
    // Only a log's size is looked at, never its content.
    if (::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1) {
        into.notices.push_back(unfinishedChangesNotice(name));
        return;
    }
    try {
        auto result = EReaderImport::read(database, lookupLimit);
        into.readers.push_back(
            FoundReader{filesystem::makeUUID(), ReaderScanner::name(result.format), result});
    } catch (...) {
        into.notices.push_back(unreadableNotice(name));
    }
}

ScanResult ReaderScanner::scan(const std::optional<fs::path>& folder, const std::optional<fs::path>& usbTool,
                               const ScanEnvironment& environment, std::stop_token stop) {
    ScanResult result;
    std::vector<fs::path> roots;
    if (folder) {
        roots.push_back(*folder);
    } else if (auto volumes = environment.mountedVolumes()) {
        for (const auto& volume : *volumes)
            if (volume.isExternalAndLocal()) roots.push_back(volume.url);
    }
    for (const auto& source : EReaderDiscovery::sources(roots)) {
        if (stop.stop_requested()) return result;
        read(source.url, source.deviceName, result);
    }
    if (folder || stop.stop_requested()) return result;

    // Tested ahead of the run so that a missing tool gets its own notice, not the one for a failed
    // start.
    if (!usbTool || !isExecutableFile(*usbTool)) {
        result.notices.emplace_back(noToolNotice);
        return result;
    }
    runUSBStep(*usbTool, environment, stop, result);
    return result;
}

} // namespace quillmere
