#pragma once

// Progress by book, the flat snapshot it is computed from, and the runner that takes whole-library work off
// the main thread.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/FSRS.hpp"
#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

class Card;
class ModelContainer;
class ModelContext;
struct LearnerStanding;

// The activity filter of a book.
class BookActivity {
  public:
    enum Value : std::uint8_t { learn, review, idle };
    constexpr BookActivity(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }
    static constexpr std::array<Value, 3> allCases{learn, review, idle};
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view title() const; // "Learn", "Review", "Idle"
    static std::optional<BookActivity> fromRawValue(std::string_view raw); // exact, case-sensitive

  private:
    Value value_;
};

// A plain copy of one card, safe to hand between threads.
struct CardFacts {
    CardState state; // an unknown stored state reads as new
    Date due;
    std::optional<Date> lastReview;
    bool isSuspended;
    double masteryFraction;
    bool isLeech;

    CardFacts(CardState state, Date due, std::optional<Date> lastReview, bool isSuspended, double masteryFraction,
              bool isLeech);
    explicit CardFacts(const Card& card);
    bool operator==(const CardFacts&) const = default;
};

// The word counts of one book. A word's counted cards are those of its studied senses that are not suspended.
struct BookProgress {
    std::int64_t totalWords = 0;
    std::int64_t learnedWords = 0;  // counted cards, all in review
    std::int64_t learningWords = 0; // counted cards, neither all review nor all new
    std::int64_t newWords = 0;      // no counted card, or all new
    std::int64_t toLearn = 0;       // due counted cards not in review
    std::int64_t toReview = 0;      // due counted cards in review

    struct Breakdown {
        std::int64_t known, learning, new_;
        bool operator==(const Breakdown&) const = default;
    };

    // Counts words one at a time.
    struct Tally {
        std::int64_t total = 0, learned = 0, learning = 0, new_ = 0, toLearn = 0, toReview = 0;
        void add(const std::vector<CardFacts>& cardsOfOneWord, Date at); // counts one word
        BookProgress progress() const;
    };

    static constexpr BookProgress empty() { return {}; }
    constexpr std::int64_t due() const { return toLearn + toReview; }
    double fraction() const; // learned / total; 0 without words, or with a negative count
    Breakdown breakdown() const;
    // learn and review as their counts say; idle alone when neither.
    std::set<BookActivity> activities() const;
    bool matches(std::optional<BookActivity> filter) const; // true without a filter
    bool operator==(const BookProgress&) const = default;
};

// A flat read-only copy of the books, words and counted cards, read in four fetches; plain values only.
struct LibrarySnapshot {
    struct WordFacts {
        PersistentID id;
        std::optional<PersistentID> book;
        std::optional<std::string> languageCode;
        std::string headword;
        bool operator==(const WordFacts&) const = default;
    };
    std::vector<PersistentID> books;
    std::vector<WordFacts> words;
    // By word: the cards of its studied senses that are not suspended. A word without such cards has no entry.
    std::unordered_map<PersistentID, std::vector<CardFacts>> cards;

    static LibrarySnapshot read(ModelContext& from);
    // Every book of the snapshot, and any book a word names that the book fetch missed.
    std::unordered_map<PersistentID, BookProgress> bookProgress(Date at) const;
};

enum class TaskPriority : std::uint8_t { userInitiated, utility };

namespace detail {
// Lowers the calling thread's scheduling priority for utility work; never raises it.
void adoptPriority(TaskPriority priority);
// Whether the calling thread is the process's first thread.
bool onProcessMainThread();
// Runs job once on a worker thread of that priority (never the main thread) and returns when it has ended;
// what job throws is rethrown here. An idle worker is reused, so its memory is already mapped (a fresh
// thread's first whole-library read pays a page fault for every page it allocates); when none is idle a new
// one starts, so runs are never serialised. Workers left idle for a while end.
void runOffMain(TaskPriority priority, const std::function<void()>& job);
} // namespace detail

// Runs whole-library work away from the main thread.
struct LibraryCounter {
    LibraryCounter() = delete;

    // Runs work once on a worker thread (never the main thread, never behind another run) and hands back its
    // value, or rethrows its exception unchanged. The work makes its own context on the container it
    // captured; the runner makes none, saves nothing and forwards no cancellation.
    template <class Work> static std::invoke_result_t<Work&> offMain(TaskPriority priority, Work work) {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            detail::runOffMain(priority, [&] { work(); });
        } else {
            std::optional<Result> result;
            detail::runOffMain(priority, [&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // Whether the runner's work ran on the process's main thread: false when the runner is sound.
    static bool countsOnMainThread();
    // The snapshot's progress of every book, read on a fresh context off the main thread.
    static std::unordered_map<PersistentID, BookProgress> bookProgress(const ModelContainer& in, Date now);
    static LearnerStanding standing(const ModelContainer& in, Date now, const Calendar& calendar);
};

} // namespace quillmere

template <> struct std::hash<quillmere::BookActivity> {
    std::size_t operator()(quillmere::BookActivity activity) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<quillmere::BookActivity::Value>(activity)));
    }
};
