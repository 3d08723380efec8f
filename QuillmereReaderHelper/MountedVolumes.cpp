/*
 * Turns the kernel's mount table into a list of volumes marked internal or external and local or
 * remote. list() reads the whole table, parse() splits it into mounts, and judge() classifies each
 * one from its mount point, its file system type and the sysfs entry of its device. Nothing is
 * kept between calls.
 */
#include "QuillmereReaderHelper/MountedVolumes.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// mountinfo writes space, tab, newline and backslash in paths as three octal digits after a backslash.
std::string unescape(std::string_view field) {
    // For example, \040 becomes 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal
    // digits after it is copied unchanged.
    std::string out;
    out.reserve(field.size());
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// Runs of spaces yield no empty fields. The views point into the caller's text, so parse() copies
// what it keeps.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool readFlag(const fs::path& file) {
    std::ifstream in(file);
    char c = 0;
    return in.get(c) && c == '1';
}

// Compares whole path components, so /media2/disk isn't under /media. The folder itself doesn't
// count either: something must follow it.
bool isUnder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return p != path.end();
}

} // namespace

std::vector<MountedVolumes::Mount> MountedVolumes::parse(std::string_view mountinfo) {
    std::vector<Mount> mounts;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        auto fields = splitFields(mountinfo.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        // Optional fields shift the rest, so type and source are counted from the dash. In "41 28
        // 8:17 / /media/disk rw - vfat /dev/sdb1 rw" it is field 6, the type 7 and the source 8.
        // Lines too short for this are skipped.
        if (fields.size() < 6 || separator + 2 >= fields.size()) continue;
        mounts.push_back(Mount{std::string(fields[0]), std::string(fields[2]), unescape(fields[4]),
                               std::string(fields[separator + 1]), unescape(fields[separator + 2])});
    }
    return mounts;
}

bool MountedVolumes::isNetworkFileSystem(std::string_view type) {
    static constexpr std::array<std::string_view, 20> network{
        "nfs",        "nfs4",  "cifs",      "smb3",           "smbfs",           "ncpfs",      "afs",
        "ceph",       "9p",    "glusterfs", "lustre",         "ocfs2",           "gfs2",       "davfs",
        "fuse.sshfs", "sshfs", "coda",      "fuse.glusterfs", "fuse.gvfsd-fuse", "fuse.rclone"};
    // Only exact names match; a type not listed counts as local.
    for (auto name : network)
        if (type == name) return true;
    return false;
}

MountedVolumes::Volume MountedVolumes::judge(const Mount& mount, const fs::path& sysfsRoot) {
    bool external = isUnder(mount.mountPoint, "/media") || isUnder(mount.mountPoint, "/run/media");
    // Major number 0 means no block device of its own, so sysfs isn't asked and the mount stays
    // internal.
    if (!external && !mount.device.empty() && mount.device.rfind("0:", 0) != 0) {
        std::error_code error;
        // The entry is a symbolic link. Resolving it gives the real device path, which the parent
        // folder and the USB test below depend on. If that fails, the volume stays internal.
        fs::path device = fs::canonical(sysfsRoot / "dev" / "block" / mount.device, error);
        if (!error) {
            // A partition has no "removable" of its own; its disk is the folder above.
            external =
                readFlag(device / "removable") ||
                (fs::exists(device / "partition", error) && readFlag(device.parent_path() / "removable")) ||
                device.string().find("/usb") != std::string::npos;
        }
    }
    return Volume{mount.mountPoint, !external, !isNetworkFileSystem(mount.type)};
}

std::optional<std::vector<MountedVolumes::Volume>> MountedVolumes::list(const fs::path& mountinfo,
                                                                        const fs::path& sysfsRoot) {
    std::ifstream in(mountinfo);
    // An unreadable table gives nullopt, whereas a readable one without mounts gives an empty
    // list.
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Volume> volumes;
    for (const auto& mount : parse(text.str()))
        volumes.push_back(judge(mount, sysfsRoot));
    return volumes;
}

} // namespace quillmere
