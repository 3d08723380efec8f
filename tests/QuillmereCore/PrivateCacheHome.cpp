// Each test process gets a cache home of its own, so the private temporary directory that one test
// inspects never holds the files of another test process running beside it.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace {

struct PrivateCacheHome {
    std::filesystem::path root;

    PrivateCacheHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-core-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        ::setenv("XDG_CACHE_HOME", root.c_str(), 1);
    }
    ~PrivateCacheHome() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

const PrivateCacheHome privateCacheHome;

} // namespace
