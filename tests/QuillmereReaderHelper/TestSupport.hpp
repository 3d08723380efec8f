#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace quillmere::testing {

// Points the private temporary directory of this test process at a fresh cache folder, removed at the end.
// A runtime folder is set too, and must stay unused: it stands for the small RAM-backed one of desktops.
class IsolatedTemporaryDirectory {
  public:
    IsolatedTemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillmere-helper-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) root_ = pattern;
        ::setenv("TMPDIR", root_.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::mkdir((root_ / "runtime").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    }
    ~IsolatedTemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }
    // Where the private temporary directory must be.
    static std::filesystem::path expected() {
        return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "quillmere" / "tmp";
    }

  private:
    std::filesystem::path root_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shell script made executable.
inline void writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body, 0755);
}

} // namespace quillmere::testing
