/*
 * Keeps text settings in one JSON file and holds no copy of them in memory. string and set each
 * load and parse the file anew, so a change made on disk is seen at the next call. load sorts the
 * outcome into a state, and that state decides whether set may write. The mutex spans the whole
 * read, change and write in set, so callers sharing one object do not overwrite each other's keys.
 */
#include "QuillmereCore/UserDefaults.hpp"

#include "QuillmereCore/FileSystem.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// A defaults file is a handful of short texts; anything larger is not ours and is left alone.
constexpr std::size_t maximumFileSize = 1 << 20;

// missing and damaged leave object as an empty JSON object, from which set starts afresh.
// unreadable also leaves it empty but forbids writing, so the two kinds must stay apart.
struct Contents {
    enum class State { missing, damaged, unreadable, loaded };
    State state = State::missing;
    nlohmann::json object = nlohmann::json::object();
};

Contents load(const fs::path& file) {
    Contents contents;
    // standardFile gives an empty path when there is no home folder. Calling it unreadable makes
    // string return none and set stop before it writes.
    if (file.empty()) {
        contents.state = Contents::State::unreadable;
        return contents;
    }
    std::string bytes;
    try {
        // One byte over the limit is asked for, so that the size test below can tell a file of
        // exactly the limit from a larger one.
        bytes = filesystem::readRegularFile(file, maximumFileSize + 1);
    } catch (const std::system_error& e) {
        // Only ENOENT means there is nothing to lose. Any other error, such as denied permission,
        // must block set.
        contents.state = e.code().value() == ENOENT ? Contents::State::missing : Contents::State::unreadable;
        return contents;
    } catch (const std::exception&) {
        contents.state = Contents::State::unreadable;
        return contents;
    }
    if (bytes.size() > maximumFileSize) {
        contents.state = Contents::State::unreadable;
        return contents;
    }
    // The false turns parse exceptions off, and bad text comes back as a discarded value. Valid
    // JSON that is not an object, such as [1], counts as damaged too.
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        contents.state = Contents::State::damaged;
        return contents;
    }
    contents.state = Contents::State::loaded;
    contents.object = std::move(parsed);
    return contents;
}

// Null, empty and relative values all fail, so callers need no separate test for an unset
// variable.
bool isAbsoluteSetting(const char* value) {
    return value && *value == '/';
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); isAbsoluteSetting(home)) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. pw_dir
    // points into buffer; the returned path copies it before buffer is destroyed.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        isAbsoluteSetting(found->pw_dir))
        return found->pw_dir;
    return {};
}

// Makes the folder and any missing parents, owner-only, as the base-directory rules ask.
bool makeFolders(const fs::path& folder) {
    if (folder.empty()) return true;
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // EEXIST is accepted for anything of that name, even a plain file, which is why the stat
        // below checks that the result is a folder. The mode applies only to folders made here;
        // existing ones keep theirs.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

UserDefaults::UserDefaults(fs::path file)
    : file_(std::move(file)) {}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardFile());
    return defaults;
}

fs::path UserDefaults::standardFile() {
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); isAbsoluteSetting(config)) {
        base = config;
    } else {
        fs::path home = homeFolder();
        if (home.empty()) return {};
        base = home / ".config";
    }
    return base / "quillmere" / "defaults.json";
}

std::optional<std::string> UserDefaults::string(std::string_view forKey) const {
    std::lock_guard lock(mutex_);
    Contents contents = load(file_);
    if (contents.state != Contents::State::loaded) return std::nullopt;
    auto found = contents.object.find(forKey);
    if (found == contents.object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void UserDefaults::set(std::string_view value, std::string_view forKey) {
    std::lock_guard lock(mutex_);
    Contents contents = load(file_);
    // A file that exists but cannot be read may hold what the user wants kept; never write over it.
    if (contents.state == Contents::State::unreadable) return;
    try {
        contents.object[std::string(forKey)] = std::string(value);
        // dump throws on text that is not UTF-8, so it runs before any folder or file is touched.
        // The other keys survive because the whole loaded object is written back.
        std::string bytes = contents.object.dump();
        if (!makeFolders(file_.parent_path())) return;
        filesystem::writeAtomically(file_, bytes, 0600);
    } catch (const std::exception&) {
        // Texts that are not UTF-8 cannot be written, and a failed write leaves the old file in place.
    }
}

} // namespace quillmere
