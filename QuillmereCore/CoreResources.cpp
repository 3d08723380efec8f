/*
 * Finds the folder of resource files and reads texts from it. The folder is searched for once and
 * remembered, and the overloads that take a bundle argument work on any other folder without
 * touching that remembered one. A folder or file that can't be found or read comes back as
 * nothing, so callers need no exception handling for a missing resource.
 */
#include "QuillmereCore/CoreResources.hpp"

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"

#include <cstdlib>
#include <system_error>

namespace quillmere {

namespace {

// Our own lists are a few MB; the WordNet extract about 21 MB.
constexpr std::size_t maxResourceBytes = 256u * 1024u * 1024u;

// The error_code overload makes a missing or inaccessible path count as no folder instead of
// throwing.
bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Reads the link Linux keeps to the running program. Where that fails, locate has only the
// environment variable to go by.
std::optional<std::filesystem::path> runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

} // namespace

std::optional<std::filesystem::path>
CoreResources::locate(const std::optional<std::string>& resourcesVariable,
                      const std::optional<std::filesystem::path>& executable) {
    const std::filesystem::path name{std::string(bundleName)};
    if (resourcesVariable && !resourcesVariable->empty()) {
        std::filesystem::path folder(*resourcesVariable);
        // "…/QuillmereCore_QuillmereCore.bundle/" names the bundle as well as the form without the slash.
        if (!folder.has_filename()) folder = folder.parent_path();
        if (isDirectory(folder / name)) return folder / name;
        // Reached only when no bundle lies inside the folder, so a nested bundle wins over the
        // folder itself.
        if (folder.filename() == name && isDirectory(folder)) return folder;
    }
    if (executable && !executable->empty()) {
        auto folder = executable->parent_path();
        if (isDirectory(folder / name)) return folder / name;
        auto shared = folder / ".." / "share" / "quillmere" / name;
        // Removes the ".." step: an executable in /usr/bin gives /usr/share/quillmere/ followed by
        // the bundle name.
        if (isDirectory(shared)) return shared.lexically_normal();
    }
    return std::nullopt;
}

const std::optional<std::filesystem::path>& CoreResources::bundle() {
    // A function-local static is initialised once even when threads race, so changing the variable
    // after the first call has no effect.
    static const std::optional<std::filesystem::path> resolved = [] {
        const char* variable = std::getenv("QUILLMERE_RESOURCES");
        return locate(variable ? std::optional<std::string>(variable) : std::nullopt, runningExecutable());
    }();
    return resolved;
}

std::optional<std::filesystem::path> CoreResources::path(std::string_view name, std::string_view extension,
                                                         const std::optional<std::filesystem::path>& bundle) {
    if (!bundle) return std::nullopt;
    auto file = *bundle / (std::string(name) + "." + std::string(extension));
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    return file;
}

std::optional<std::filesystem::path> CoreResources::path(std::string_view name, std::string_view extension) {
    return path(name, extension, bundle());
}

std::optional<std::string> CoreResources::text(std::string_view name, std::string_view extension,
                                               const std::optional<std::filesystem::path>& bundle) {
    auto file = path(name, extension, bundle);
    if (!file) return std::nullopt;
    try {
        std::string bytes = filesystem::readRegularFile(*file, maxResourceBytes);
        // One malformed sequence rejects the whole file, so callers never get partly valid text.
        if (!text::isValidUTF8(bytes)) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace quillmere
