#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere {

// Finds the saved-words databases of e-readers mounted as disks, at their fixed places. Opens nothing.
struct EReaderDiscovery {
    struct Source {
        std::filesystem::path url; // the volume with the relative path appended, as built
        std::string deviceName;    // "Kindle", "Kobo" or "PocketBook"

        std::string id() const { return url.string(); }
        bool operator==(const Source&) const = default;
    };

    static std::vector<Source> sources(const std::vector<std::filesystem::path>& volumes);
};

} // namespace quillmere
