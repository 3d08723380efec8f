#pragma once

// A library at the scale of a long-time learner, for the statistics and sync benchmarks: by default 50,000
// words in 100 books, each word with two senses (the first studied), one reading context and, on the studied
// sense, one card with one review log; about 250,000 synced records. Stamped by the change journal as the
// store's own operations would be.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/BookColour.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/Card.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/QuillmereStore.hpp"
#include "QuillmereData/ReadingContext.hpp"
#include "QuillmereData/ReviewLog.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/SyncJournal.hpp"
#include "QuillmereData/Word.hpp"

namespace benchfixture {

using namespace quillmere;

inline const Date libraryNow = Date::fromSecondsSince1970(1'735'732'800); // 2025-01-01T12:00:00Z

struct LibraryShape {
    int words = 50'000;
    int books = 100;
    int prefix = 0; // keys start at "word<prefix>", so two libraries can hold different words
};

// Fills the container's main context and saves every 5,000 words.
inline void fillLibrary(ModelContainer& container, const LibraryShape& shape = {}) {
    auto& context = container.mainContext();
    std::vector<Book*> books;
    for (int b = 0; b < shape.books; ++b) {
        books.push_back(context.insert(std::make_unique<Book>(
            "Book number " + std::to_string(b), std::string("Author ") + std::to_string(b % 17),
            BookColour(BookColour::allCases[static_cast<std::size_t>(b) % 6]), libraryNow - 86400.0 * (400 - b))));
    }
    for (int i = 0; i < shape.words; ++i) {
        const int n = shape.prefix + i;
        const std::string key = "word" + std::to_string(n);
        const Date created = libraryNow - 86400.0 * (i % 400) - 60.0 * (i % 997);
        auto* word =
            context.insert(std::make_unique<Word>(key, key, std::nullopt, std::nullopt, std::nullopt, created));
        if (!books.empty()) word->setBook(books[static_cast<std::size_t>(i % shape.books)]);
        if (i % 7 == 0) word->setLanguageCode("fr");
        auto* reading = context.insert(std::make_unique<ReadingContext>(
            "She read the " + key + " aloud, slowly, twice.", std::string("Book number ") + std::to_string(i % 100),
            std::nullopt, created));
        reading->setWord(word);
        Sense* studied = nullptr;
        for (int s = 0; s < 2; ++s) {
            auto* sense = context.insert(std::make_unique<Sense>(
                s == 0 ? "noun" : "verb", (s == 0 ? "a thing called " : "to act like a ") + key, std::nullopt,
                std::vector<std::string>{}, std::vector<std::string>{}, std::nullopt, s, s == 0));
            sense->setWord(word);
            if (s == 0) studied = sense;
        }
        auto* card = context.insert(std::make_unique<Card>(CardType::recognition, studied, nullptr, created));
        const int state = i % 4; // new, learning, review, relearning
        card->setStateRaw(state);
        card->setStability(state == 0 ? 0 : 1.0 + (i % 300));
        card->setDifficulty(5);
        card->setDue(libraryNow + 86400.0 * ((i % 60) - 30));
        card->setLapses(i % 11);
        card->setIsSuspended(i % 50 == 0);
        const Date reviewed = libraryNow - 3600.0 * (i % (24 * 60));
        if (state != 0) card->setLastReview(reviewed);
        SchedulingResult result;
        result.state = CardState::fromRawValue(state).value_or(CardState::new_);
        auto* log = context.insert(
            std::make_unique<ReviewLog>(Rating(Rating::good), reviewed, 4.0, i % 5 != 0, result));
        log->setCard(card);
        if (i % 5000 == 4999) {
            SyncJournal::record(context, created);
            context.save();
        }
    }
    SyncJournal::record(context, libraryNow - 86400.0);
    context.save();
}

// A store file in a private temporary folder, removed with the value.
struct DiskLibrary {
    std::filesystem::path folder = filesystem::createPrivateDirectory();
    filesystem::RemoveOnExit cleanup{folder};
    ModelContainer container;

    explicit DiskLibrary(const LibraryShape& shape = {}, ModelContainer::MainExecutor executor = {})
        : container(QuillmereStore::schema(), {folder / "Library.store", false, std::move(executor)}) {
        fillLibrary(container, shape);
        container.processPendingEvents();
    }
};

} // namespace benchfixture
