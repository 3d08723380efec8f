#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace quillmere::testing {

// Points the private temporary directory of this test process at a fresh folder, removed at the end.
class IsolatedTemporaryDirectory {
  public:
    IsolatedTemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillmere-helper-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) root_ = pattern;
        ::setenv("TMPDIR", root_.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~IsolatedTemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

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
