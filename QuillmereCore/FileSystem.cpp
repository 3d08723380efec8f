/*
 * Finds and keeps one private temporary directory for the process, and does the low-level POSIX
 * work of opening, reading, copying and replacing files. temporaryDirectory first tries the folder
 * under the user's cache home and falls back to a fresh one from mkdtemp; the private copies and
 * folders are then made inside it. Descriptors and half-made files are held by owning objects, so
 * an exception on the way closes and removes them. System calls that matter are checked one by one
 * and turned into exceptions by fail, while clean-up errors are ignored.
 */
#include "QuillmereCore/FileSystem.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

namespace quillmere::filesystem {

namespace fs = std::filesystem;

namespace {

// Uses the generic category, so a catcher can compare the code with errno values or std::errc.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// lstat judges the entry itself, so a symbolic link to a suitable folder is refused. The mask 077
// rejects any group or other permission: 0750 & 077 leaves 050, so such a folder fails while 0700
// passes.
bool isUsablePrivateFolder(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
           ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

// The per-process folder goes away with the process when nothing is left in it.
char processFolder[4096];
// Runs at exit. processFolder is a plain array with no destructor, so it is still readable
// whatever the order in which static objects are destroyed. rmdir refuses a folder that still has
// entries, which leaves their data alone.
void removeProcessFolder() {
    if (processFolder[0] != '\0') ::rmdir(processFolder);
}

// A folder of ours that nobody else may change.
bool isOwnFolder(const fs::path& path) {
    // Weaker than isUsablePrivateFolder: others may read but not write. 0755 & 022 is 0 and
    // passes; 0775 & 022 is 020 and fails. It serves for the parent folder, where write access
    // would let someone swap the private folder inside it.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

// Like mkdir -p, every missing folder made 0700.
bool makeFolders(const fs::path& path) {
    struct stat st {};
    // stat follows links here, so a cache home reached through a symbolic link is accepted.
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Parents come first. The recursion ends at an existing folder, at a relative path with no
    // parent, or at the root, which is its own parent.
    if (path.has_parent_path() && path.parent_path() != path && !makeFolders(path.parent_path())) return false;
    // EEXIST counts as success because another process may have made the folder since the stat. It
    // does not prove that the entry is a folder, so callers check the result afterwards.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

fs::path perProcessDirectory() {
    std::string base = "/tmp";
    // A relative TMPDIR is ignored, as its meaning would change with the working directory.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') base = tmp;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = base + "/quillmere-XXXXXX";
    // mkdtemp replaces the X characters in place and makes the folder 0700, so pattern holds the
    // real path afterwards. If that fails, the whole pattern is set again for one more try in
    // /tmp.
    if (::mkdtemp(pattern.data()) == nullptr) {
        pattern = "/tmp/quillmere-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail(errno, "cannot create a temporary directory");
    }
    // The strict comparison leaves room for the terminating NUL. A path too long for the buffer is
    // still returned, but is not removed at exit.
    if (pattern.size() < sizeof processFolder) {
        // A function-local static registers the handler once, however often this function runs.
        // The copy below replaces the remembered path, so only the latest folder is removed at
        // exit.
        static const bool registered = std::atexit(removeProcessFolder) == 0;
        (void)registered;
        std::memcpy(processFolder, pattern.c_str(), pattern.size() + 1);
    }
    return pattern;
}

// sweep is true only for the first lookup, which also clears old leftovers; a later lookup just
// makes the folder again. Either way the per-process folder is the last resort.
fs::path findTemporaryDirectory(bool sweep) {
    fs::path home = cacheHome(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    if (!home.empty()) {
        if (sweep) {
            if (auto folder = preparePrivateCacheDirectory(home, std::chrono::system_clock::now())) return *folder;
        } else {
            // Made again after something removed it: nothing old can be in it.
            fs::path folder = home / "quillmere" / "tmp";
            if (makeFolders(folder) && isOwnFolder(folder.parent_path()) && isUsablePrivateFolder(folder))
                return folder;
        }
    }
    return perProcessDirectory();
}

// write may accept only part of the data: of 10 bytes it may take 4, after which data moves on by
// 4 and size becomes 6. A signal before anything was written just repeats the call.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write failed");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Copies in the kernel where it can; falls back to a small buffer (e.g. across file systems that refuse it).
void copyContents(int in, int out, const fs::path& source) {
    for (;;) {
        // Null offsets make the kernel use and advance both descriptors' own positions. The read
        // loop below can therefore take over exactly where this one stopped, even after part of
        // the file was copied. Each call asks for at most 1 GiB, and 0 means end of file.
        ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return;
        if (errno == EINTR) continue;
        // These errors mean that this call cannot serve this pair of files, so the plain loop gets
        // its turn; others are real failures and are thrown.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            break;
        fail(errno, source.string());
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, source.string());
        }
        if (got == 0) return;
        writeAll(out, buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

fs::path temporaryDirectory() {
    // The lock is held through the search and the sweep, so threads that arrive together wait and
    // get the same folder. If the search throws, cached stays empty and the next call starts
    // afresh.
    static std::mutex mutex;
    static fs::path cached;
    std::lock_guard lock(mutex);
    // Re-made if something removed it while we ran; leftovers are looked for once, at the first use.
    if (cached.empty())
        cached = findTemporaryDirectory(true);
    else if (!isUsablePrivateFolder(cached))
        cached = findTemporaryDirectory(false);
    return cached;
}

// A relative variable counts as unset. With no XDG value and a home of /home/a the result is
// /home/a/.cache.
fs::path cacheHome(const char* xdgCacheHome, const char* home) {
    if (xdgCacheHome && *xdgCacheHome == '/') return fs::path(xdgCacheHome);
    if (home && *home == '/') return fs::path(home) / ".cache";
    // The strings that entry points to live in this buffer, so it must outlast the use of pw_dir.
    // If it is too small the lookup fails and the result is empty.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir) / ".cache";
    return {};
}

std::optional<fs::path> preparePrivateCacheDirectory(const fs::path& cacheHome,
                                                     std::chrono::system_clock::time_point now) {
    fs::path folder = cacheHome / "quillmere" / "tmp";
    // The order matters: make the folders, then check the parent, then the private folder. Nothing
    // is deleted until all three have succeeded.
    if (!makeFolders(folder) || !isOwnFolder(folder.parent_path()) || !isUsablePrivateFolder(folder))
        return std::nullopt;
    const auto cutoff = std::chrono::system_clock::to_time_t(now - leftoverAge);
    std::error_code error;
    // An error while listing just ends the sweep; the folder itself is already known to be usable
    // and is still returned.
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        struct stat st {};
        // An entry changed exactly at the cutoff is kept. lstat gives a link's own time, and
        // remove_all deletes a link without following it.
        if (::lstat(entries->path().c_str(), &st) != 0 || st.st_mtime >= cutoff) continue;
        std::error_code ignored;
        fs::remove_all(entries->path(), ignored);
    }
    return folder;
}

std::string makeUUID() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating NUL.
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close its descriptor and then keep the
    // dead number. release empties the source, so each descriptor has one owner.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor openRegularFile(const fs::path& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
    // checked.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(errno, path.string());
    // Owned before the checks, so each throw below closes it. fstat looks at the open descriptor,
    // so a path that is changed meanwhile cannot alter the verdict.
    FileDescriptor owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno, path.string());
    if (S_ISDIR(st.st_mode)) fail(EISDIR, path.string());
    if (!S_ISREG(st.st_mode)) fail(EINVAL, path.string() + " is not a regular file");
    // Reads block normally from here on.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return owned;
}

std::uint64_t fileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno, "cannot read file size");
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t regularFileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(errno, path.string());
    if (S_ISDIR(st.st_mode)) fail(EISDIR, path.string());
    if (!S_ISREG(st.st_mode)) fail(EINVAL, path.string() + " is not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

std::string readRegularFile(const fs::path& path, std::size_t maxBytes) {
    FileDescriptor fd = openRegularFile(path);
    std::string bytes;
    std::uint64_t size = fileSize(fd.get());
    // The size is only a hint for the allocation, capped by maxBytes; the loop below decides what
    // is read, even if the file grows or shrinks meanwhile.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)));
    char buffer[1 << 16];
    while (bytes.size() < maxBytes) {
        // Never asks for more than is still allowed: with maxBytes 100000 the first request is
        // 65536 bytes and, if that is filled, the next is 34464. A longer file is cut off without
        // an error.
        std::size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
        ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, path.string());
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

fs::path copyToPrivateFile(const fs::path& source, const std::string& name) {
    FileDescriptor in = openRegularFile(source);
    fs::path destination = temporaryDirectory() / name;
    // O_EXCL makes an existing name an error, so nothing is overwritten.
    int raw = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) fail(errno, destination.string());
    FileDescriptor out(raw);
    // Set up only after the open succeeded; otherwise a name clash would delete the file that was
    // already there.
    RemoveOnExit cleanup(destination);
    copyContents(in.get(), out.get(), source);
    // Closed by hand because some file systems report a failed write only at close. release comes
    // first, so the destructor does not close the number again.
    if (::close(out.release()) != 0) fail(errno, destination.string());
    cleanup.dismiss();
    return destination;
}

fs::path createPrivateDirectory() {
    fs::path folder = temporaryDirectory() / makeUUID();
    // An existing folder is an error here, unlike in makeFolders, so the caller always gets a new,
    // empty one.
    if (::mkdir(folder.c_str(), 0700) != 0) fail(errno, folder.string());
    return folder;
}

void writeAtomically(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    // The temporary file must be a sibling, since rename cannot cross file systems.
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Short, whatever the file's own name, so that a name of the longest legal length can be written.
    fs::path temporary;
    int raw = -1;
    // Eight hexadecimal digits can collide, so a taken name is tried again, up to 16 times; any
    // other error ends the loop at once.
    for (int attempt = 0; raw < 0 && attempt < 16; ++attempt) {
        temporary = folder / (".quillmere-" + makeUUID().substr(0, 8) + ".tmp");
        // With no mode asked for, the kernel applies the umask (and any default ACL) as for any new file.
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     mode ? 0600 : 0666);
        if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) fail(errno, temporary.string());
    FileDescriptor out(raw);
    RemoveOnExit cleanup(temporary);
    writeAll(out.get(), bytes.data(), bytes.size());
    // fchmod is not subject to the umask, so the file gets exactly the mode asked for. Until then
    // it is 0600, and nobody else can open it half-written.
    if (mode && ::fchmod(out.get(), *mode) != 0) fail(errno, temporary.string());
    // Data must reach the disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (::fsync(out.get()) != 0) fail(errno, temporary.string());
    if (::close(out.release()) != 0) fail(errno, temporary.string());
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, path.string());
    cleanup.dismiss();
    // Make the rename itself durable.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string describe(int error) {
    std::error_code code(error, std::generic_category());
    return code.message();
}

RemoveOnExit::~RemoveOnExit() {
    // An empty path means dismissed.
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace quillmere::filesystem
