/*
 * Builds small throwaway libraries for the store tests: containers in memory or on disk, a queue
 * that holds save events back, and words with senses, cards and reading contexts. A test makes a
 * container, passes one of its contexts to addWord and commits, because addWord only inserts and
 * leaves the save to its caller. Dates are plain seconds through at(), so a test can tell its
 * steps apart by number.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/FamilyLink.hpp"
#include "QuillmereData/Folder.hpp"
#include "QuillmereData/Lookup.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/ReviewLog.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/SyncJournal.hpp"
#include "QuillmereData/Word.hpp"

namespace storetest {

using namespace quillmere;

inline Date at(double seconds) { return Date::fromSecondsSinceReferenceDate(seconds); }

// A private folder removed at the end of the test.
struct TemporaryFolder {
    std::filesystem::path path = filesystem::createPrivateDirectory();
    // Built from path, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    filesystem::RemoveOnExit cleanup{path};
};

// Save events land here until the test drains them, as the main thread's queue would.
struct MainQueue {
    std::vector<std::function<void()>> closures;
    ModelContainer::MainExecutor executor() {
        // The closure keeps this queue's address, so the queue must outlive the container that
        // holds the executor.
        return [this](std::function<void()> closure) { closures.push_back(std::move(closure)); };
    }
    void drain() {
        // The list is emptied before a closure runs, so one that queues another does not disturb
        // the loop; the newcomer waits for the next drain.
        auto now = std::move(closures);
        closures.clear();
        for (auto& closure : now) closure();
    }
};

inline ModelContainer memoryContainer(ModelContainer::MainExecutor executor = {}) {
    return QuillmereStore::makeContainer(true, std::move(executor));
}

inline ModelContainer diskContainer(const std::filesystem::path& file, ModelContainer::MainExecutor executor = {}) {
    return ModelContainer(QuillmereStore::schema(), {file, false, std::move(executor)});
}

// A word with `senses` senses (each with one recognition card) and `contexts` reading contexts, inserted.
inline Word* addWord(ModelContext& context, const std::string& key, int senses = 1, int contexts = 0, Date when = at(0)) {
    auto* word = context.insert(std::make_unique<Word>(key, key, std::nullopt, std::nullopt, std::nullopt, when));
    for (int i = 0; i < senses; ++i) {
        // Only the first sense is studied, though each one gets a card below.
        auto* sense = context.insert(std::make_unique<Sense>("noun", key + " meaning " + std::to_string(i), std::nullopt,
                                                             std::vector<std::string>{}, std::vector<std::string>{},
                                                             std::nullopt, i, i == 0));
        sense->setWord(word);
        context.insert(std::make_unique<Card>(CardType::recognition, sense, nullptr, when));
    }
    for (int i = 0; i < contexts; ++i) {
        auto* reading = context.insert(
            std::make_unique<ReadingContext>("A sentence with " + key + " " + std::to_string(i), std::nullopt, std::nullopt, when + i));
        reading->setWord(word);
    }
    return word;
}

} // namespace storetest
