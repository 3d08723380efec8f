#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The file-system layer: the user's private temporary directory, UUID names, safe reading of files that a
// device or a user supplies, and atomic writes. Failures are thrown as std::system_error carrying errno.
namespace quillmere::filesystem {

// The user's private temporary directory, on disk (reader databases of hundreds of MB are copied here, too
// many for the small RAM-backed $XDG_RUNTIME_DIR): $XDG_CACHE_HOME/quillmere/tmp when that folder can be
// made ours alone, else one folder per process made with mkdtemp under $TMPDIR or /tmp. Made on first use;
// what a crashed run left there more than a day before is removed then.
std::filesystem::path temporaryDirectory();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache (home from $HOME when absolute, else the
// user database). Empty when no home can be found.
std::filesystem::path cacheHome(const char* xdgCacheHome, const char* home);

// How old a leftover of the private temporary directory must be before a new run removes it.
inline constexpr std::chrono::hours leftoverAge{24};

// Makes cacheHome/quillmere/tmp (each missing folder 0700) and checks that both folders are real folders
// of this user that nobody else may change, the last one owner-only. Then removes every entry of it last
// changed before now - leftoverAge. Nothing when the folder cannot be made or is not private.
std::optional<std::filesystem::path> preparePrivateCacheDirectory(const std::filesystem::path& cacheHome,
                                                                  std::chrono::system_clock::time_point now);

// A new random UUID in the canonical upper-case 8-4-4-4-12 form.
std::string makeUUID();

// An owned file descriptor, closed on destruction.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Opens a file that a device or a user supplies: O_RDONLY | O_NONBLOCK | O_CLOEXEC, then requires a regular
// file on that descriptor (a link is judged by its target). A FIFO, socket or device node fails with
// EINVAL ("not a regular file"), a folder with EISDIR.
FileDescriptor openRegularFile(const std::filesystem::path& path);

// The size of the regular file open on fd.
std::uint64_t fileSize(int fd);

// The size of the regular file at path, judged without opening it; fails as openRegularFile would.
std::uint64_t regularFileSize(const std::filesystem::path& path);

// Reads at most maxBytes from a file opened with openRegularFile.
std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// Creates a new file in the private temporary directory (0600, O_EXCL) named `name`, and copies the
// regular file at source into it. On failure nothing is left behind. Gives the new file's path.
std::filesystem::path copyToPrivateFile(const std::filesystem::path& source, const std::string& name);

// Creates a new folder (0700) named by a fresh UUID in the private temporary directory.
std::filesystem::path createPrivateDirectory();

// Writes bytes to path atomically: a sibling temporary file with a short name (so that any legal name can
// be written) is written, synced and renamed. It gets `mode`, or with none the mode any program's new file
// gets: 0666 less the umask (and as the folder's default ACL says).
void writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                     std::optional<mode_t> mode = std::nullopt);

// A human sentence for an errno value, as shown to the user ("No such file or directory").
std::string describe(int error);

// Removes a file or folder tree when it goes out of scope, ignoring errors.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(std::filesystem::path path)
        : path_(std::move(path)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();
    const std::filesystem::path& path() const { return path_; }
    void dismiss() { path_.clear(); }

  private:
    std::filesystem::path path_;
};

} // namespace quillmere::filesystem
