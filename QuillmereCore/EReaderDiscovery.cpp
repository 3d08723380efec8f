/*
 * Probes each volume for each fixed database path, in that order, and keeps those the process can
 * read. Matches come out grouped by volume, and no database is opened.
 */
#include "QuillmereCore/EReaderDiscovery.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include <unistd.h>

namespace quillmere {

namespace {

struct KnownDatabase {
    std::string_view relativePath;
    std::string_view deviceName;
};

constexpr std::array<KnownDatabase, 3> knownDatabases{{
    {"system/vocabulary/vocab.db", "Kindle"},
    {".kobo/KoboReader.sqlite", "Kobo"},
    {"system/config/books.db", "PocketBook"},
}};

} // namespace

std::vector<EReaderDiscovery::Source>
EReaderDiscovery::sources(const std::vector<std::filesystem::path>& volumes) {
    std::vector<Source> found;
    std::unordered_set<std::string> seen;
    for (const auto& volume : volumes) {
        for (const auto& known : knownDatabases) {
            std::filesystem::path candidate = volume / known.relativePath;
            if (::access(candidate.c_str(), R_OK) != 0) continue;
            // "." and ".." resolved, so one file reached two ways is found once.
            if (!seen.insert(candidate.lexically_normal().string()).second) continue;
            // The path is kept as built; the normalised form serves only as the key. Given "/m/k"
            // and "/m/x/../k", the first spelling is returned. Symbolic links are not resolved.
            found.push_back(Source{candidate, std::string(known.deviceName)});
        }
    }
    return found;
}

} // namespace quillmere
