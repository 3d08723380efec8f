#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "QuillmereCore/EReaderImport.hpp"
#include "QuillmereCore/Error.hpp"

namespace quillmere {

// The import file: one reader's Result as JSON, from the helper to the phone app.
struct EReaderTransfer {
    static constexpr std::string_view fileExtension = "quillmere-import";
    static constexpr std::string_view typeIdentifier = "com.tarrowind.quillmere.reader-import";
    static constexpr std::size_t maximumBytes = 16'777'216;
    static constexpr int maximumLookups = 5000;

    struct Failure : Error {
        enum class Kind { invalid, tooLarge, newerVersion };
        Kind kind;

        explicit Failure(Kind kind);
        static Failure invalid() { return Failure(Kind::invalid); }
        static Failure tooLarge() { return Failure(Kind::tooLarge); }
        static Failure newerVersion() { return Failure(Kind::newerVersion); }

        bool operator==(const Failure& other) const { return kind == other.kind; }
    };

    // The file's bytes. Throws Failure (tooLarge, invalid).
    static std::string encode(const EReaderImport::Result& result);
    // Throws Failure only.
    static EReaderImport::Result decode(std::string_view bytes, int limit);
    // Throws Failure, or std::system_error when the file cannot be opened or read.
    static EReaderImport::Result read(const std::filesystem::path& from, int limit);
};

} // namespace quillmere
