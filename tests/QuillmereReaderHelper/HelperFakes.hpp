/*
 * Stands in for what HelperModel depends on: the file panels, the sharing service and the scanner.
 * A test sets the answers first, passes the fakes in the model's dependencies, runs the model and
 * then reads what was asked of them. The panels and the scanner answer by themselves, while a
 * share stays open until the test reports its outcome.
 */
#pragma once

#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereReaderHelper/HelperModel.hpp"

namespace quillmere::testing {

// Panels that answer with what the test set, and remember what they were asked.
class FakePanels : public HelperPanels {
  public:
    // Both answers start empty, which stands for a cancelled panel.
    std::optional<std::filesystem::path> folderAnswer;
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<OpenRequest> openRequests;
    std::vector<SaveRequest> saveRequests;

    std::optional<std::filesystem::path> chooseFolder(const OpenRequest& request) override {
        openRequests.push_back(request);
        return folderAnswer;
    }
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswer;
    }
};

// A sharing service whose outcome the test reports by hand.
struct FakeSharing {
    bool available = true;
    int made = 0;
    std::vector<std::filesystem::path> performed;
    std::function<void(bool)> report;

    // The service made keeps a pointer to this object, which must stay in place and outlive it.
    std::function<std::unique_ptr<SharingService>()> factory() {
        return [this]() -> std::unique_ptr<SharingService> {
            ++made;
            struct Service : SharingService {
                FakeSharing* owner;
                explicit Service(FakeSharing* owner)
                    : owner(owner) {}
                // Answers at once, before returning.
                void canPerform(const std::filesystem::path& file, std::function<void(bool)> answer) override {
                    // Says no when the file is not there yet, so the model must write it before
                    // asking.
                    answer(owner->available && std::filesystem::exists(file));
                }
                void perform(const std::filesystem::path& file, std::function<void(bool)> done) override {
                    owner->performed.push_back(file);
                    // Kept, not called: the share stays open until the test calls report. A second
                    // share replaces it.
                    owner->report = std::move(done);
                }
            };
            return std::make_unique<Service>(this);
        };
    }
};

inline ImportedLookup lookup(std::string word, std::optional<std::string> title = std::nullopt) {
    return ImportedLookup{std::move(word), std::nullopt, std::move(title), std::nullopt, std::nullopt};
}

// The id is new on every call, so two readers made alike still differ.
inline FoundReader reader(std::string name, EReaderFormat format, std::vector<ImportedLookup> lookups) {
    return FoundReader{filesystem::makeUUID(), std::move(name),
                       EReaderImport::Result{format, std::move(lookups)}};
}

// A scanner that gives prepared results, one a call, and counts its calls.
struct FakeScanner {
    std::shared_ptr<std::deque<ScanResult>> results = std::make_shared<std::deque<ScanResult>>();
    std::shared_ptr<std::vector<std::optional<std::filesystem::path>>> folders =
        std::make_shared<std::vector<std::optional<std::filesystem::path>>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::chrono::milliseconds delay{0};

    // Shares the queue and the records with this object but copies the delay, so set that before
    // calling this.
    auto function() {
        return [results = results, folders = folders, mutex = mutex,
                delay = delay](const std::optional<std::filesystem::path>& folder,
                               const std::optional<std::filesystem::path>&, std::stop_token) {
            // Sleeps outside the lock, so calls() does not wait for the delay; the call is counted
            // only afterwards.
            std::this_thread::sleep_for(delay);
            std::lock_guard lock(*mutex);
            folders->push_back(folder);
            // An empty queue gives a search that finds nothing.
            if (results->empty()) return ScanResult{};
            ScanResult result = results->front();
            results->pop_front();
            return result;
        };
    }
    std::size_t calls() const {
        std::lock_guard lock(*mutex);
        return folders->size();
    }
};

} // namespace quillmere::testing
