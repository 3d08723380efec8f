#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Hash for word tables, so that lookups by string_view build no string.
struct WordTableHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const noexcept {
        return std::hash<std::string_view>()(word);
    }
};

// The folder of resource files the core library ships: word lists and the WordNet extract.
struct CoreResources {
    static constexpr std::string_view bundleName = "QuillmereCore_QuillmereCore.bundle";

    // The bundle, resolved once per process; none when no candidate folder exists, and then every list
    // loads empty.
    static const std::optional<std::filesystem::path>& bundle();

    // Where the bundle is looked for, in order: the folder named by $QUILLMERE_RESOURCES (the bundle
    // inside it, or that folder itself when it is the bundle), the executable's folder, and
    // ../share/quillmere/ from the executable's folder. The first that is a folder wins.
    static std::optional<std::filesystem::path>
    locate(const std::optional<std::string>& resourcesVariable,
           const std::optional<std::filesystem::path>& executable);

    // The file name.extension inside bundle, when it exists.
    static std::optional<std::filesystem::path> path(std::string_view name, std::string_view extension,
                                                     const std::optional<std::filesystem::path>& bundle);
    static std::optional<std::filesystem::path> path(std::string_view name, std::string_view extension);

    // The file's contents, when it exists, is a readable regular file and is valid UTF-8.
    static std::optional<std::string> text(std::string_view name, std::string_view extension,
                                           const std::optional<std::filesystem::path>& bundle);
};

} // namespace quillmere
