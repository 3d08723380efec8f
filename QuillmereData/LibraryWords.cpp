#include "QuillmereData/LibraryWords.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "QuillmereCore/Text.hpp"
#include "QuillmereData/Book.hpp"
#include "QuillmereData/BookProgress.hpp"
#include "QuillmereData/ModelContext.hpp"
#include "QuillmereData/Sense.hpp"
#include "QuillmereData/Word.hpp"

namespace quillmere {

namespace {

bool canonicallyEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonicallyEqual(*a, *b);
}

bool sharesName(const std::set<std::string>& names, const std::set<std::string>& reads) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return reads.count(name) > 0; });
}

// Month titles, "MMMM yyyy" in the default locale, on a Gregorian calendar in the given calendar's time zone;
// each month is printed once.
class MonthTitles {
  public:
    explicit MonthTitles(const Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale& locale = icu::Locale::getDefault();
        auto format =
            std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"MMMM yyyy"), locale, status);
        if (U_FAILURE(status)) return;
        const auto& identifier = calendar.timeZoneIdentifier();
        icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size()))));
        auto gregorian = std::make_unique<icu::GregorianCalendar>(zone, locale, status); // adopts the zone
        if (U_FAILURE(status)) return;
        format->adoptCalendar(gregorian.release());
        format_ = std::move(format);
    }

    const std::string& title(Date month) {
        auto [found, isNew] = titles_.try_emplace(month.secondsSinceReferenceDate());
        if (isNew && format_) {
            icu::UnicodeString printed;
            format_->format(month.secondsSince1970() * 1000.0, printed);
            printed.toUTF8String(found->second);
        }
        return found->second;
    }

  private:
    std::unique_ptr<icu::SimpleDateFormat> format_;
    std::unordered_map<double, std::string> titles_;
};

// The month that holds a date, remembered with the next month's start: the words come newest first, so most
// dates fall in the month just found and need no calendar call.
class MonthFinder {
  public:
    explicit MonthFinder(const Calendar& calendar)
        : calendar_(calendar) {}

    Date month(Date at) {
        if (hasSpan_ && at >= start_ && at < next_) return start_;
        auto start = calendar_.startOfMonth(at);
        hasSpan_ = start.has_value();
        if (!start) return at; // outside the calendar's range: the date stands for its month
        // Thirty-two days on always lands in the next month, whose start ends this one.
        start_ = *start;
        next_ = calendar_.startOfMonth(start_ + 32 * 86'400.0).value_or(start_);
        return start_;
    }

  private:
    const Calendar& calendar_;
    bool hasSpan_ = false;
    Date start_, next_;
};

} // namespace

const std::set<std::string> LibraryWords::reads{"Word", "Book"};

bool LibraryWords::Shelf::operator==(const Shelf& other) const {
    return text::canonicallyEqual(uuid, other.uuid) && text::canonicallyEqual(title, other.title);
}

LearningLanguage LibraryWords::Entry::language() const {
    return LearningLanguage::named(languageCode);
}

bool LibraryWords::Entry::operator==(const Entry& other) const {
    return id == other.id && lastLookedUpAt == other.lastLookedUpAt && month == other.month &&
           shelf == other.shelf && text::canonicallyEqual(normalized, other.normalized) &&
           text::canonicallyEqual(headword, other.headword) &&
           text::canonicallyEqual(searchKey, other.searchKey) &&
           text::canonicallyEqual(monthTitle, other.monthTitle) &&
           canonicallyEqual(languageCode, other.languageCode);
}

// --- Reading ----------------------------------------------------------------------------------------------

std::vector<LibraryWords::Entry> LibraryWords::read(ModelContext& from, const Calendar& calendar) {
    std::unordered_map<PersistentID, Shelf> shelves;
    {
        auto books = from.fetch<Book>();
        shelves.reserve(books.size());
        for (const auto* book : books)
            shelves.emplace(book->persistentModelID(), Shelf{book->uuid(), book->title()});
    }
    MonthTitles titles(calendar);
    MonthFinder months(calendar);

    // Newest first; words looked up at the same moment keep the store's order.
    auto words = from.fetch<Word>(FetchDescriptor<Word>(
        std::nullopt, {SortDescriptor<Word>(Word::Key::lastLookedUpAt, SortOrder::reverse)}));
    std::vector<Entry> entries;
    entries.reserve(words.size());
    for (const auto* word : words) {
        const Date lookedUp = word->lastLookedUpAt();
        const Date month = months.month(lookedUp);
        std::optional<Shelf> shelf;
        if (auto book = word->bookID()) {
            if (auto found = shelves.find(*book); found != shelves.end()) shelf = found->second;
        }
        entries.push_back({word->persistentModelID(), word->normalized(), word->headword(),
                           text::lowercased(word->headword()), lookedUp, month, titles.title(month),
                           word->languageCode(), std::move(shelf)});
    }
    return entries;
}

std::unordered_set<PersistentID> LibraryWords::words(std::string_view withDefinitionContaining,
                                                     const ModelContainer& in) {
    if (withDefinitionContaining.empty()) return {};
    // The object layer has no containment predicate: every sense is read and tested here, the definition
    // lower-cased and both texts composed, so that canonically equivalent forms match.
    std::string needle = text::nfc(withDefinitionContaining);
    return LibraryCounter::offMain(TaskPriority::userInitiated, [&in, needle] {
        auto context = in.newContext();
        std::unordered_set<PersistentID> found;
        for (const auto* sense : context->fetch<Sense>()) {
            auto word = sense->wordID();
            if (!word || found.count(*word)) continue;
            std::string definition = text::lowercased(sense->definition());
            if (!text::isASCII(definition)) definition = text::nfc(definition);
            // A plain byte search rules most senses out before the character-aligned one.
            if (definition.find(needle) == std::string::npos) continue;
            if (text::containsCharacters(definition, needle)) found.insert(*word);
        }
        return found;
    });
}

// --- The live list ----------------------------------------------------------------------------------------

LibraryWords::LibraryWords() = default;

LibraryWords::~LibraryWords() {
    alive_.reset();
    threads_.joinAll();
}

LibraryWords& LibraryWords::shared() {
    static LibraryWords instance;
    return instance;
}

std::uint64_t LibraryWords::addObserver(std::function<void()> observer) {
    auto token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void LibraryWords::removeObserver(std::uint64_t token) {
    observers_.erase(token);
}

void LibraryWords::notify() {
    // A copy, so an observer may add or remove observers while it is told.
    auto observers = observers_;
    for (const auto& [token, observer] : observers)
        observer();
}

void LibraryWords::attach(ModelContainer& container) {
    if (container_) return;
    container_ = &container;
    std::weak_ptr<char> alive = alive_;
    observer_ = container.addSaveObserver([this, alive](const SaveEvent& event) {
        if (alive.expired()) return;
        saved(LibraryCounts::entities(event));
    });
    refresh();
}

void LibraryWords::saved(const std::optional<std::set<std::string>>& touching) {
    if (touching && !sharesName(*touching, reads)) return;
    if (viewers_ >= 1) {
        refresh();
    } else {
        isStale_ = true;
    }
}

void LibraryWords::refresh() {
    if (!container_) return;
    isStale_ = false;
    if (isReading_) {
        isWanted_ = true;
        return;
    }
    isReading_ = true;
    // The loop begins on a later turn of the main queue, as a task would: requests made until then are
    // served by its first read.
    std::weak_ptr<char> alive = alive_;
    container_->postToMain([this, alive] {
        if (!alive.expired()) pass();
    });
}

void LibraryWords::pass() {
    isWanted_ = false;
    ModelContainer* container = container_;
    std::weak_ptr<char> alive = alive_;
    // The worker touches only the container; the list goes back through the main queue, and `this` is used
    // there only while the object lives. A failed read keeps the last list.
    auto work = [this, container, alive] {
        std::optional<std::vector<Entry>> result;
        try {
            result = LibraryCounter::offMain(TaskPriority::userInitiated, [container] {
                auto context = container->newContext();
                return read(*context, Calendar::current());
            });
        } catch (...) {
        }
        container->postToMain([this, alive, result = std::move(result)]() mutable {
            if (alive.expired()) return;
            if (result && (!entries_ || *entries_ != *result)) {
                entries_ = std::move(result);
                notify();
            }
            if (isWanted_) {
                pass();
            } else {
                isReading_ = false;
            }
        });
    };
    if (passRunner_) {
        passRunner_(std::move(work));
    } else {
        threads_.launch(std::move(work));
    }
}

void LibraryWords::appeared() {
    ++viewers_;
    // A stale list, one never read, and one whose reads all failed are read again.
    if (!isStale_ && entries_) return;
    refresh();
}

void LibraryWords::disappeared() {
    viewers_ = std::max<std::int64_t>(viewers_ - 1, 0);
}

void LibraryWords::forget(const std::set<std::string>& normalizedKeys) {
    if (entries_) {
        std::set<std::string> keys;
        for (const auto& key : normalizedKeys)
            keys.insert(text::nfc(key));
        std::erase_if(*entries_,
                      [&](const Entry& entry) { return keys.count(text::nfc(entry.normalized)) > 0; });
    }
    notify(); // an edit of the list on every call, even when nothing matched
}

} // namespace quillmere
