#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"

namespace quillmere {

// English look-ups offline, in the WordNet extract "wordnet.txt" of the core resource bundle: one sorted
// line a lemma, found by binary search over the raw bytes, never parsed as a whole.
class WordNetClient : public DictionaryClient {
  public:
    // Where an entry's source page lives: the address, "/lemma/" and the lemma.
    static constexpr std::string_view serviceAddress = "https://en-word.net";

    // The bytes of one extract: mapped read-only, or read into memory when mapping fails.
    class File {
      public:
        // None when the file is missing or unreadable. mapping false reads it into memory instead.
        static std::shared_ptr<const File> load(const std::filesystem::path& path, bool mapping = true);
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;

        std::string_view bytes() const { return bytes_; }
        bool isMapped() const { return mapped_ != nullptr; }

      private:
        File() = default;
        std::string_view bytes_;
        void* mapped_ = nullptr;
        std::size_t mappedSize_ = 0;
        std::string read_;
    };

    // The extract of the process's resource bundle, loaded once, on first use; none when it is missing or
    // unreadable, and then for the rest of the process.
    static const std::shared_ptr<const File>& file();
    // The extract of a given bundle.
    static std::shared_ptr<const File> load(const std::optional<std::filesystem::path>& bundle);

    // Reads the process-wide extract.
    WordNetClient() = default;
    // Reads the given extract; null stands for a missing one.
    explicit WordNetClient(std::shared_ptr<const File> file);

    DictionaryEntry lookup(std::string_view word) const override;
    using DictionaryClient::lookup;

    // The forms of a lower-case word to look for, the word itself first ("running": runn, runne, run).
    static std::vector<std::string> candidates(std::string_view for_);

  private:
    const File* extract() const;
    std::optional<std::shared_ptr<const File>> file_; // none: the process-wide extract
};

} // namespace quillmere
