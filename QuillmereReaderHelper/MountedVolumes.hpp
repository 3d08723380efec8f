#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The mounted file systems as the kernel lists them in /proc/self/mountinfo, each judged local or not and
// internal or not with the help of sysfs.
struct MountedVolumes {
    struct Volume {
        std::filesystem::path url;
        std::optional<bool> isInternal;
        std::optional<bool> isLocal;

        // Searched for readers: known to be external and known to be local.
        bool isExternalAndLocal() const { return isInternal == false && isLocal == true; }

        bool operator==(const Volume&) const = default;
    };

    // One line of mountinfo, unescaped.
    struct Mount {
        std::string id;
        std::string device; // "major:minor"
        std::filesystem::path mountPoint;
        std::string type;
        std::string source;
    };

    static std::vector<Mount> parse(std::string_view mountinfo);

    // A block device counts as external when sysfs marks it (or the disk it is a partition of) removable,
    // or when it hangs off a USB bus. Folders under /media and /run/media are external whatever lies
    // beneath. sysfsRoot is "/sys" outside tests.
    static Volume judge(const Mount& mount, const std::filesystem::path& sysfsRoot);

    static bool isNetworkFileSystem(std::string_view type);

    // Every mount of this process's namespace; nothing when mountinfo cannot be read.
    static std::optional<std::vector<Volume>>
    list(const std::filesystem::path& mountinfo = "/proc/self/mountinfo",
         const std::filesystem::path& sysfsRoot = "/sys");
};

} // namespace quillmere
