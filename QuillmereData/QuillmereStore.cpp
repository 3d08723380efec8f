#include "QuillmereData/QuillmereStore.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/FamilyLink.hpp"
#include "QuillmereData/Folder.hpp"
#include "QuillmereData/Lookup.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/ReviewLog.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/SyncJournal.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

namespace fs = std::filesystem;

const Schema& QuillmereStore::schema() {
    static const Schema schema(
        {
            &Word::entityDescription(),
            &Sense::entityDescription(),
            &ReadingContext::entityDescription(),
            &Card::entityDescription(),
            &ReviewLog::entityDescription(),
            &Book::entityDescription(),
            &Folder::entityDescription(),
            &Lookup::entityDescription(),
            &PendingDeletion::entityDescription(),
            &FamilyLink::entityDescription(),
            &PendingSend::entityDescription(),
        },
        1);
    return schema;
}

FSRS QuillmereStore::defaultScheduler() { return FSRS(FSRS::defaultWeights(), 0.9, 1825, 60, 360, 600); }

namespace {

// $XDG_DATA_HOME/quillmere, with ~/.local/share for a missing or relative $XDG_DATA_HOME.
std::optional<fs::path> dataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "quillmere";
    fs::path home;
    if (const char* value = std::getenv("HOME"); value && *value == '/') {
        home = value;
    } else {
        std::vector<char> buffer(16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
            *found->pw_dir == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) return std::nullopt;
    return home / ".local" / "share" / "quillmere";
}

bool fileExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string failureSentence(const std::string& what, int error) {
    return "The older library could not be moved into place: " + what + " (" + filesystem::describe(error) + ").";
}

// Copies a regular file to a new file (0600, O_EXCL) and syncs it.
void copyFile(const fs::path& source, const fs::path& target) {
    filesystem::FileDescriptor in;
    try {
        in = filesystem::openRegularFile(source);
    } catch (const std::system_error& error) {
        throw QuillmereStore::Failure(failureSentence("“" + source.filename().string() + "” could not be read",
                                                      error.code().value()));
    }
    filesystem::FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) {
        throw QuillmereStore::Failure(failureSentence("“" + target.filename().string() + "” could not be made", errno));
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw QuillmereStore::Failure(failureSentence("reading failed", errno));
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw QuillmereStore::Failure(failureSentence("writing failed", errno));
            done += put;
        }
    }
    if (::fsync(out.get()) != 0) throw QuillmereStore::Failure(failureSentence("writing failed", errno));
}

} // namespace

QuillmereStore::Locations QuillmereStore::Locations::standard() {
    auto folder = dataFolder();
    if (!folder) return {};
    return {*folder / "Quillmere.store", *folder / "default.store"};
}

std::optional<fs::path> QuillmereStore::sharedStoreURL() { return Locations::standard().sharedStoreURL; }

void QuillmereStore::adoptPrivateStore(const fs::path& movingTo, const std::optional<fs::path>& privateStoreURL) {
    if (fileExists(movingTo)) return;
    if (!privateStoreURL || !fileExists(*privateStoreURL)) return;
    static const char* suffixes[] = {"", "-wal", "-shm"};
    struct Step {
        fs::path source, temporary, target;
    };
    std::vector<Step> steps;
    for (const char* suffix : suffixes) {
        fs::path source = privateStoreURL->string() + suffix;
        if (!fileExists(source)) continue;
        fs::path target = movingTo.string() + suffix;
        if (fileExists(target)) {
            throw Failure(failureSentence("“" + target.filename().string() + "” is in the way", EEXIST));
        }
        steps.push_back({source, target.string() + ".adopting-" + filesystem::makeUUID(), target});
    }
    // Copies go under temporary names and the main file is renamed last, so a failure never leaves a main
    // file whose companions are missing.
    std::vector<fs::path> made;
    try {
        for (const auto& step : steps) {
            made.push_back(step.temporary);
            copyFile(step.source, step.temporary);
        }
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (::rename(it->temporary.c_str(), it->target.c_str()) != 0) {
                throw Failure(failureSentence("“" + it->target.filename().string() + "” could not be put in place", errno));
            }
            // Renamed: on a later failure it is the target that goes.
            std::replace(made.begin(), made.end(), it->temporary, it->target);
        }
    } catch (...) {
        std::error_code ignored;
        for (const auto& path : made) fs::remove(path, ignored);
        throw;
    }
    std::error_code ignored;
    for (const auto& step : steps) fs::remove(step.source, ignored);
}

ModelContainer QuillmereStore::makeContainer(bool inMemory, ModelContainer::MainExecutor mainExecutor) {
    return makeContainer(inMemory, Locations::standard(), std::move(mainExecutor));
}

ModelContainer QuillmereStore::makeContainer(bool inMemory, const Locations& locations,
                                             ModelContainer::MainExecutor mainExecutor) {
    if (inMemory) return ModelContainer(schema(), {std::nullopt, true, std::move(mainExecutor)});
    std::optional<fs::path> url = locations.sharedStoreURL;
    if (url) {
        // The container folder, made owner-only as the base-directory rules ask.
        fs::path partial;
        for (const auto& part : url->parent_path()) {
            partial /= part;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                throw ModelContainer::Failure(ModelContainer::Failure::Kind::cannotOpen,
                                              "The library's folder could not be made (" + filesystem::describe(errno) + ").");
            }
        }
        adoptPrivateStore(*url, locations.privateStoreURL);
    } else {
        url = locations.privateStoreURL;
    }
    if (!url) {
        throw ModelContainer::Failure(ModelContainer::Failure::Kind::cannotOpen,
                                      "The library has no place to live: no home folder was found.");
    }
    return ModelContainer(schema(), {url, false, std::move(mainExecutor)});
}

} // namespace quillmere
