/*
 * Writes the name and contents pairs a test gives into a bundle folder, itself inside a fresh
 * private directory. More files can be added, or existing ones overwritten, through write() while
 * the object lives. Paths taken from it are good only that long, since the cleanup member removes
 * the whole root.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "QuillmereCore/CoreResources.hpp"
#include "QuillmereCore/FileSystem.hpp"

// A resource bundle written by a test into a private folder, removed when it goes out of scope.
class FixtureBundle {
  public:
    explicit FixtureBundle(std::initializer_list<std::pair<std::string, std::string>> files = {})
        : root_(quillmere::filesystem::createPrivateDirectory())
        , cleanup_(root_)
        , folder_(root_ / std::string(quillmere::CoreResources::bundleName)) {
        std::filesystem::create_directories(folder_);
        for (const auto& [name, contents] : files)
            write(name, contents);
    }

    void write(const std::string& name, const std::string& contents) const {
        std::ofstream(folder_ / name, std::ios::binary) << contents;
    }

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::optional<std::filesystem::path> bundle() const { return folder_; }

  private:
    std::filesystem::path root_;
    // Built from root_, so it must stay declared after it.
    quillmere::filesystem::RemoveOnExit cleanup_;
    std::filesystem::path folder_;
};
