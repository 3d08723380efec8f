#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "QuillmereCore/EReaderImport.hpp"
#include "QuillmereReaderHelper/ChildProcess.hpp"
#include "QuillmereReaderHelper/MountedVolumes.hpp"

namespace quillmere {

// One reader database that was read.
struct FoundReader {
    std::string id;   // a fresh UUID for every database read
    std::string name; // "Kindle", "Kobo" or "PocketBook", from the format read
    EReaderImport::Result result;

    bool operator==(const FoundReader&) const = default;
};

// The outcome of one search.
struct ScanResult {
    std::vector<FoundReader> readers;
    std::vector<std::string> notices;

    bool operator==(const ScanResult&) const = default;
};

// What the scanner uses of the system. The defaults are the real ones; tests swap them.
struct ScanEnvironment {
    std::function<std::optional<std::vector<MountedVolumes::Volume>>()> mountedVolumes = [] {
        return MountedVolumes::list();
    };
    // Runs the tool with the copy folder as its one argument; gives its exit status. A stop request ends
    // it as the watchdog would. Throws std::system_error when it cannot be started.
    std::function<int(const std::filesystem::path& tool, const std::filesystem::path& folder,
                      ChildProcess::Watchdog watchdog, std::stop_token stop)>
        runTool = [](const std::filesystem::path& tool, const std::filesystem::path& folder,
                     ChildProcess::Watchdog watchdog, std::stop_token stop) {
            return ChildProcess::run(tool, {folder.string()}, watchdog, std::move(stop));
        };
    ChildProcess::Watchdog watchdog{};
};

// Searches the connected e-readers, or one chosen folder, for saved-word databases and reads them.
struct ReaderScanner {
    static constexpr std::uint64_t maximumDatabaseBytes = 536'870'912;
    static constexpr int lookupLimit = 5000;
    static constexpr std::string_view writeAheadLogSuffix = "-wal";
    static constexpr std::string_view copyExtension = ".db";
    static constexpr std::string_view usbReaderName = "Kindle";

    static constexpr std::string_view noToolNotice =
        "This build cannot check newer Kindles over USB. Use the packaged Quillmere Reader Helper app.";
    static constexpr std::string_view usbCheckNotice =
        "Couldn't check USB readers. Reconnect the reader and try again.";
    static constexpr std::string_view usbReadNotice =
        "Couldn't read a Kindle over USB. Close Send to Kindle, Calibre and other transfer apps, disconnect "
        "and "
        "reconnect the reader, then try again. Some firmware may not expose saved vocabulary.";
    static std::string unreadableNotice(const std::string& name);
    static std::string tooLargeNotice(const std::string& name);
    static std::string unfinishedChangesNotice(const std::string& name);

    // Never fails: every problem becomes a notice. Blocks while the USB tool runs. A stop request ends the
    // search soon, the tool stopped as its watchdog would; what it gives then is partial, to be dropped.
    static ScanResult scan(const std::optional<std::filesystem::path>& folder,
                           const std::optional<std::filesystem::path>& usbTool,
                           const ScanEnvironment& environment = ScanEnvironment(), std::stop_token stop = {});

    // Appends exactly one reader or one notice.
    static void read(const std::filesystem::path& database, const std::string& name, ScanResult& into);

    static std::string name(EReaderFormat format);
};

} // namespace quillmere
