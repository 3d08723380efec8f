#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The user's defaults: a small key-value file of texts, kept as one JSON object under
// $XDG_CONFIG_HOME/quillmere/ (by default ~/.config/quillmere/). It is rewritten atomically and is readable
// by its owner only. Nothing here throws: a missing, unreadable or damaged file reads as empty, and a write
// that cannot be made is dropped. Never holds secrets; those go to the keychain.
class UserDefaults {
  public:
    // Defaults kept in the given file.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's defaults, in standardFile() as it was on first use.
    static UserDefaults& standard();
    // $XDG_CONFIG_HOME/quillmere/defaults.json, with ~/.config for a missing or relative $XDG_CONFIG_HOME;
    // empty when no home folder can be found.
    static std::filesystem::path standardFile();

    // The text under the key; none when absent or not a text.
    std::optional<std::string> string(std::string_view forKey) const;
    void set(std::string_view value, std::string_view forKey);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace quillmere
