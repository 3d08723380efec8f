#pragma once

// A random run of devices that share one account: three stores on disk, one in-process server, random user
// actions and passes over a small vocabulary (so that changes cross), passes that meet other devices' passes,
// edits and failed exchanges midway; at the end every device syncs until quiet, a fourth joins, and every
// library must be the same. Without failed exchanges each item must also hold its latest-dated change. The
// same seed and settings give the same run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>


#include <nlohmann/json.hpp>

#include "QuillmereCore/SyncIdentity.hpp"
#include "StoreFixtures.hpp"
#include "SyncTestServer.hpp"

namespace syncdevices {

using namespace quillmere;

struct Settings {
    bool answersFirst = true; // the server's order: the reply read before the request's changes join the log
    double failing = 0;       // the share of exchanges that fail, 0 to 1
    int steps = 300;
    int words = 8;
    std::vector<std::string> show; // item keys ("word lantern") whose whole history the report gives
    bool actions = false;          // the report gives every action of the run
    std::vector<std::string> ignoring; // fields left out of every comparison ("createdAt"), to look past a known fault
};

struct Outcome {
    std::uint64_t seed = 0;
    std::vector<std::string> faults; // one line each: the kind of fault, then the item
    std::vector<std::string> notes;  // allowed but worth a look: items back after a later deletion
    std::string report;              // the faults with their items' histories
    bool passed() const { return faults.empty(); }
    // The kind alone, as the first fault names it before its colon.
    std::string kind() const { return faults.empty() ? "" : faults.front().substr(0, faults.front().find(':')); }
};

namespace detail {

inline constexpr std::int64_t startOfRunMilliseconds = 1'767'225'600'000; // 2026-01-01T00:00:00Z
inline const Date startOfRun = Date::fromMillisecondsSince1970(startOfRunMilliseconds);

// The run's clock in whole milliseconds since 1970, as the wire carries dates, so a stamp goes out and comes
// back unchanged.
using Milliseconds = std::atomic<std::int64_t>;
inline Date dateOf(std::int64_t milliseconds) { return Date::fromMillisecondsSince1970(static_cast<double>(milliseconds)); }

// A date as seconds into the run; a date weeks past any run's clock came from the wall clock.
inline std::string when(Date date) {
    const double seconds = date.secondsSince1970() - startOfRun.secondsSince1970();
    char text[48];
    std::snprintf(text, sizeof text, seconds > 30 * 86400 ? "t+%.3f (wall clock)" : "t+%.3f", seconds);
    return text;
}

// The record's synced fields: its payload in the wire's form.
inline std::string fields(const SyncRecord& record) {
    const auto json = SyncRecord::encode(record);
    // The encoder writes the payload last; the parse is only a fallback.
    if (auto at = json.find(",\"payload\":"); at != std::string::npos && json.rfind('}') == json.size() - 1) {
        return json.substr(at + 11, json.size() - at - 12);
    }
    auto parsed = nlohmann::json::parse(json);
    return parsed.contains("payload") ? parsed["payload"].dump() : std::string("{}");
}

inline std::string itemKey(const SyncRecord& record) { return std::string(record.kind.rawValue()) + " " + record.id; }

// What an item depends on to exist: a sense and a reading on their word, a card on its sense.
inline std::optional<std::string> parentKey(const SyncRecord& record) {
    if (!record.payload) return std::nullopt;
    return std::visit(
        [](const auto& payload) -> std::optional<std::string> {
            using P = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<P, SyncRecord::Sense> || std::is_same_v<P, SyncRecord::Context>) {
                return "word " + payload.word;
            } else if constexpr (std::is_same_v<P, SyncRecord::Card>) {
                return "sense " + payload.sense;
            } else {
                return std::nullopt;
            }
        },
        *record.payload);
}

// One item as a device holds it: its synced fields (the record without its date) and its date.
struct Held {
    std::string value;
    Date revisedAt;
    bool operator<(const Held& other) const { return value < other.value; }
};
// Item key → every copy a device holds (more than one is a duplicate), sorted.
using Library = std::map<std::string, std::vector<Held>>;

inline std::string valuesOf(const std::vector<Held>& copies) {
    if (copies.empty()) return "(absent)";
    std::string out;
    for (const auto& copy : copies) out += (out.empty() ? "" : " + ") + copy.value;
    return out;
}

// One user action's effect on one item.
struct Change {
    Date at;
    std::optional<std::string> value; // none: removed
    bool touched = false;              // stamped at the action's date without a change of fields
    int step = 0;
    std::string device;
    // A word unfiled because its book was deleted: no change of the word, dated just after its own last one.
    bool sideEffect = false;
    std::shared_ptr<const std::set<std::string>> held; // the items the device held right after the action
};

class Run {
  public:
    Run(std::uint64_t seed, const Settings& settings)
        : settings_(settings), random_(seed), seed_(seed) {
        const std::size_t pageSize = std::vector<std::size_t>{2, 5, 1000}[pick(3)];
        feed_ = std::make_unique<syncpass::SyncFeed>(pageSize);
        feed_->answersFirst = settings.answersFirst;
        static const char* vocabulary[] = {"lantern", "harbour", "compass", "meadow", "anchor", "willow", "ember", "thistle"};
        for (int i = 0; i < settings.words; ++i) {
            words_.push_back(i < 8 ? vocabulary[i] : "word" + std::to_string(i));
        }
        log("run: page size " + std::to_string(pageSize) + (settings.answersFirst ? ", answer first" : ", append first"));
    }

    Outcome go() {
        Outcome outcome;
        outcome.seed = seed_;
        for (int i = 0; i < 3; ++i) addDevice();
        injecting_ = true;
        for (step_ = 1; step_ <= settings_.steps; ++step_) {
            if (chance(0.25)) {
                pass(pick(devices_.size()));
            } else if (chance(0.03)) {
                deleteAcross(pick(devices_.size()));
            } else {
                act(pick(devices_.size()));
            }
        }
        injecting_ = false;
        step_ = settings_.steps + 1;
        log("settling");
        quiet_ = settle(outcome);
        if (quiet_) {
            addDevice();
            log("a new device joins");
            quiet_ = settle(outcome);
        }
        check(outcome);
        return outcome;
    }

  private:
    struct Device {
        Device(std::string name, testsupport::MainQueue& queue, HTTPTransport transport)
            : name(std::move(name))
            , container(storetest::diskContainer(folder.path / "library.store", queue.executor()))
            , client(SyncClient::make("http://127.0.0.1:9/api/", std::nullopt, std::move(transport)).value()) {}
        std::string name;
        storetest::TemporaryFolder folder; // outlives the container
        ModelContainer container;
        QuillmereStore store{container.mainContext()};
        SyncClient client;
        SyncEngine::State state{0, std::nullopt};
        bool passing = false;
        bool injected = false; // a failure was injected into the current pass
        int passes = 0;
        std::optional<Library> library; // as the last action left it, until the next pass
    };

    // --- Randomness and time ------------------------------------------------------------------------

    Date now() const { return dateOf(clock_.load()); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    Date tick() {
        clock_ += static_cast<std::int64_t>(1 + pick(2000));
        return now();
    }

    // --- History ------------------------------------------------------------------------------------

    std::string stepName() const {
        return round_ > 0 ? "settling round " + std::to_string(round_) : "step " + std::to_string(step_);
    }
    void log(const std::string& line) { actions_.push_back(stepName() + " " + when(now()) + " " + line); }
    // A line of the item's history; its fields are shown only when they differ from the last shown.
    void note(const std::string& key, const std::string& line, const std::string& value = {}) {
        auto& shown = shownValue_[key];
        std::string text = stepName() + " " + line;
        if (!value.empty() && value != shown) {
            text += " " + value;
            shown = value;
        }
        history_[key].push_back(std::move(text));
    }
    void noteRecord(const SyncRecord& record, const std::string& device, const std::string& what) {
        const auto key = itemKey(record);
        if (auto parent = parentKey(record)) parents_[key] = *parent;
        if (round_ > 0) moving_.insert(key);
        note(key, device + " " + what + " " + (record.deleted ? "deletion" : "copy") + " of " + when(record.revisedAt),
             record.deleted ? std::string() : fields(record));
    }

    // --- Devices ------------------------------------------------------------------------------------

    void addDevice() {
        const std::size_t index = devices_.size();
        std::string name(1, static_cast<char>('A' + index));
        auto transport = [this, index](const HTTPRequest& request, std::stop_token) { return exchange(index, request.body); };
        devices_.push_back(std::make_unique<Device>(name, queue_, transport));
        devices_.back()->store.clock = [this] { return now(); };
    }

    Library library(Device& device) {
        auto context = device.container.newContext();
        Library out;
        for (auto record : SyncEngine::outgoing(*context, std::nullopt).records) {
            if (record.deleted) continue;
            const auto key = itemKey(record);
            if (auto parent = parentKey(record)) parents_[key] = *parent;
            const Date revisedAt = record.revisedAt;
            std::string value = fields(record);
            if (!settings_.ignoring.empty()) {
                auto json = nlohmann::ordered_json::parse(value);
                for (const auto& name : settings_.ignoring) json.erase(name);
                value = json.dump();
            }
            out[key].push_back({std::move(value), revisedAt});
        }
        for (auto& [key, copies] : out) std::sort(copies.begin(), copies.end());
        return out;
    }

    // Items whose parent is gone, which the library's records cannot show.
    std::vector<std::string> orphans(Device& device) {
        auto context = device.container.newContext();
        std::vector<std::string> out;
        for (auto* sense : context->fetch(FetchDescriptor<Sense>{})) {
            if (!sense->wordID()) out.push_back("a sense without a word: " + sense->definition());
        }
        for (auto* card : context->fetch(FetchDescriptor<Card>{})) {
            if (!card->senseID()) out.push_back("a card without a sense, made " + when(card->createdAt()));
        }
        for (auto* reading : context->fetch(FetchDescriptor<ReadingContext>{})) {
            if (!reading->wordID()) out.push_back("a reading without a word: " + reading->sentence());
        }
        return out;
    }

    // --- User actions -------------------------------------------------------------------------------

    DictionaryEntry entry(const std::string& headword, int senses, const std::string& edition) {
        DictionaryEntry e;
        e.headword = headword;
        static const char* parts[] = {"noun", "verb", "adjective"};
        for (int i = 0; i < senses; ++i) {
            e.senses.push_back({"", parts[i % 3], headword + " meaning " + std::to_string(i) + " (" + edition + ")",
                                std::nullopt, {}, {}, std::nullopt});
        }
        return e;
    }

    template <class T> static std::vector<T*> all(ModelContext& context) { return context.fetch(FetchDescriptor<T>{}); }
    std::vector<Word*> wordsOf(Device& device) {
        auto words = all<Word>(device.container.mainContext());
        std::sort(words.begin(), words.end(), [](Word* a, Word* b) { return a->normalized() < b->normalized(); });
        return words;
    }
    std::vector<Sense*> sensesOf(Device& device) {
        std::vector<Sense*> out;
        for (auto* word : wordsOf(device)) {
            for (auto* sense : word->orderedSenses()) out.push_back(sense);
        }
        return out;
    }
    std::vector<Card*> cardsOf(Device& device) {
        std::vector<Card*> out;
        for (auto* sense : sensesOf(device)) {
            auto cards = sense->cards();
            std::sort(cards.begin(), cards.end(), [](Card* a, Card* b) { return a->typeRaw() < b->typeRaw(); });
            out.insert(out.end(), cards.begin(), cards.end());
        }
        return out;
    }
    std::vector<Book*> booksOf(Device& device) {
        auto books = all<Book>(device.container.mainContext());
        std::sort(books.begin(), books.end(), [](Book* a, Book* b) { return a->title() < b->title(); });
        return books;
    }
    static std::string senseName(Sense* sense) {
        return (sense->word() ? sense->word()->normalized() : std::string("?")) + "#" + std::to_string(sense->order());
    }

    // A text in another letter case or spacing now and then, as two devices may write one sentence or title.
    std::string variant(std::string text, bool spacing = true) {
        if (chance(0.5)) return text;
        const int how = static_cast<int>(pick(3));
        for (auto& c : text) {
            const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
            if ((how == 0 && lower) || (how == 2 && lower && chance(0.3))) c = static_cast<char>(c - 32);
            if ((how == 1 && upper) || (how == 2 && upper && chance(0.3))) c = static_cast<char>(c + 32);
        }
        if (auto space = text.find(' ', pick(text.size())); spacing && space != std::string::npos && chance(0.5)) {
            text.insert(space, " ");
        }
        return text;
    }
    std::string title() {
        static const char* titles[] = {"Walden", "Moby Dick", "Emma"};
        return variant(titles[pick(3)], false);
    }
    // A sentence of a word, often one that other devices may read too.
    std::string sentence(const std::string& headword) {
        static const char* adjectives[] = {"bright", "old", "quiet", "lost"};
        const std::size_t pages = chance(0.5) ? 2 : 300;
        return variant("The " + headword + " was " + adjectives[pick(4)] + " on page " + std::to_string(1 + pick(pages)) + ".");
    }

    // One random action of the user on the device's main context; returns what it did.
    std::string perform(Device& device, Date now) {
        auto& store = device.store;
        const std::string edition = "edition " + std::to_string(pick(4));
        switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: { // a looked-up word, maybe from a book's sentence
            const auto& headword = words_[pick(words_.size())];
            const int senses = 1 + static_cast<int>(pick(3));
            std::optional<int> studied;
            if (chance(0.5)) studied = static_cast<int>(pick(static_cast<std::size_t>(senses)));
            std::unique_ptr<ReadingContext> reading;
            std::string sentence;
            if (chance(0.4)) {
                sentence = this->sentence(headword);
                reading = std::make_unique<ReadingContext>(sentence, title(), std::nullopt, now);
            }
            store.save(entry(headword, senses, edition), studied, std::move(reading), LearningLanguage::english, now, now);
            return "save " + headword + " with " + std::to_string(senses) + " senses, " + edition +
                   (studied ? ", studying " + std::to_string(*studied) : "") + (sentence.empty() ? "" : ", read in \"" + sentence + "\"");
        }
        case 5: {
            const auto& headword = words_[pick(words_.size())];
            DictionaryEntry e;
            e.headword = headword;
            e.senses.push_back({"", "noun", headword + " by hand (" + edition + ")", std::nullopt, {}, {}, std::nullopt});
            store.saveHandwritten(e, LearningLanguage::english, now);
            return "save " + headword + " with a hand-written sense, " + edition;
        }
        case 6: case 7: {
            auto senses = sensesOf(device);
            if (senses.empty()) return "refine: no sense";
            auto* sense = senses[pick(senses.size())];
            const auto name = senseName(sense);
            auto with = entry(sense->word()->headword(), 1, "refined " + edition);
            store.refine(*sense, with);
            return "refine " + name + ", " + edition;
        }
        case 8: case 9: {
            auto senses = sensesOf(device);
            if (senses.empty()) return "write by hand: no sense";
            auto* sense = senses[pick(senses.size())];
            const auto name = senseName(sense);
            std::optional<std::string> example;
            if (chance(0.5)) example = "An example of " + name + ", " + edition;
            store.writeByHand(*sense, name + " in my words, " + edition, example, std::nullopt);
            return "write " + name + " by hand, " + edition;
        }
        case 10: case 11: case 12: {
            auto cards = cardsOf(device);
            if (cards.empty()) return "grade: no card";
            auto* card = cards[pick(cards.size())];
            const auto name = senseName(card->sense()) + " card " + std::to_string(card->typeRaw());
            const bool correct = chance(0.7);
            store.grade(*card, correct, 1.0 + static_cast<double>(pick(90)) / 10, now);
            return "grade " + name + (correct ? " right" : " wrong");
        }
        case 13: { // a reading, now and then one that differs from another only in letter case
            auto words = wordsOf(device);
            if (words.empty()) return "add a reading: no word";
            auto* word = words[pick(words.size())];
            std::string sentence = this->sentence(word->headword());
            auto readings = word->orderedContexts();
            if (!readings.empty() && chance(0.15)) {
                sentence = readings[pick(readings.size())]->sentence();
                for (auto& c : sentence) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
            }
            Book* book = chance(0.3) ? store.book(title(), std::nullopt, now) : nullptr;
            const auto name = word->normalized();
            store.addReadingContext(sentence, std::nullopt, std::nullopt, book, *word, now);
            return "add to " + name + " the reading \"" + sentence + "\"" + (book ? std::string(" from ") + book->title() : "");
        }
        case 14: case 15: {
            auto words = wordsOf(device);
            if (words.empty()) return "file: no word";
            std::vector<Word*> chosen;
            std::string names;
            for (std::size_t n = 1 + pick(3); n > 0; --n) {
                auto* word = words[pick(words.size())];
                if (std::find(chosen.begin(), chosen.end(), word) != chosen.end()) continue;
                chosen.push_back(word);
                names += " " + word->normalized();
            }
            if (chance(0.15)) {
                store.assign(chosen, nullptr, now);
                return "unfile" + names;
            }
            Book* book = store.book(title(), std::nullopt, now);
            store.assign(chosen, book, now);
            return "file" + names + " under " + book->title();
        }
        case 16: {
            auto words = wordsOf(device);
            if (words.empty()) return "delete a word: no word";
            auto* word = words[pick(words.size())];
            const auto name = word->normalized();
            store.delete_(*word);
            return "delete the word " + name;
        }
        case 17: {
            auto books = booksOf(device);
            if (books.empty()) return "delete a book: no book";
            auto* book = books[pick(books.size())];
            const auto title = book->title();
            unfilesBooks_ = true;
            store.delete_(*book);
            return "delete the book " + title;
        }
        default: {
            auto senses = sensesOf(device);
            if (senses.empty()) return "study: no sense";
            auto* sense = senses[pick(senses.size())];
            const auto name = senseName(sense);
            const bool studied = !sense->isStudied();
            store.setStudied(studied, *sense, now);
            return (studied ? "study " : "stop studying ") + name;
        }
        }
    }

    // A word deleted on one device, and soon after, on another that has not heard of it, the book the word is
    // filed under there.
    void deleteAcross(std::size_t index) {
        Device& device = *devices_[index];
        std::vector<std::pair<std::string, std::string>> filed; // word key, book title
        for (auto* word : wordsOf(device)) {
            if (word->book()) filed.emplace_back(word->normalized(), word->book()->title());
        }
        if (filed.empty()) return act(index);
        const auto [key, title] = filed[pick(filed.size())];
        act(index, [key = key](Device& on, Date) {
            Word* word = on.store.savedWord(key);
            if (!word) return std::string("delete the word: gone");
            on.store.delete_(*word);
            return "delete the word " + key;
        });
        std::vector<std::size_t> others;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (i == index) continue;
            Word* word = devices_[i]->store.savedWord(key);
            if (word && word->book()) others.push_back(i);
        }
        if (others.empty()) return;
        act(others[pick(others.size())], [this, key = key](Device& on, Date) {
            Word* word = on.store.savedWord(key);
            if (!word || !word->book()) return std::string("delete a word's book: none");
            const std::string title = word->book()->title();
            unfilesBooks_ = true;
            on.store.delete_(*word->book());
            return "delete the book " + title + ", not knowing " + key + " is gone";
        });
    }

    // An action on the main thread, with its effect on each item noted: the given one, else a random one.
    void act(std::size_t index, const std::function<std::string(Device&, Date)>& action = {}) {
        Device& device = *devices_[index];
        const Date now = tick();
        // Between this device's passes its library changes only by its own actions.
        const Library before = device.library && !device.passing ? *device.library : library(device);
        std::string what;
        unfilesBooks_ = false;
        try {
            what = action ? action(device, now) : perform(device, now);
        } catch (const std::exception& error) {
            what = std::string("refused: ") + error.what();
        }
        const Library after = library(device);
        if (!device.passing) device.library = after;
        log(device.name + (device.passing ? " (during its pass) " : " ") + what);
        std::set<std::string> keys;
        for (const auto& [key, copies] : before) keys.insert(key);
        for (const auto& [key, copies] : after) keys.insert(key);
        auto held = std::make_shared<std::set<std::string>>();
        for (const auto& [key, copies] : after) held->insert(key);
        static const std::vector<Held> none;
        for (const auto& key : keys) {
            auto was = before.find(key), is = after.find(key);
            const auto& old = was == before.end() ? none : was->second;
            const auto& now_ = is == after.end() ? none : is->second;
            const bool stamped = std::any_of(now_.begin(), now_.end(), [&](const Held& h) { return h.revisedAt == now; });
            const bool changed = valuesOf(old) != valuesOf(now_);
            if (!changed && !stamped) continue;
            Change change{now, std::nullopt, !changed, step_, device.name, false, held};
            if (!now_.empty()) change.value = valuesOf(now_);
            if (unfilesBooks_ && unfiledOnly(old, now_)) {
                change.sideEffect = true;
                change.at = old.front().revisedAt + 0.001;
            }
            changes_[key].push_back(change);
            note(key, device.name + " " + when(now) + " " + what + ": " +
                          (changed ? (now_.empty() ? "removed" : "changed") : "stamped, fields unchanged"),
                 changed && !now_.empty() ? valuesOf(now_) : std::string());
        }
    }

    // A word's one copy, only unfiled.
    static bool unfiledOnly(const std::vector<Held>& before, const std::vector<Held>& after) {
        if (before.size() != 1 || after.size() != 1) return false;
        auto was = nlohmann::json::parse(before.front().value, nullptr, false);
        if (!was.is_object() || !was.contains("book") || was.contains("sense") || was.contains("word")) return false;
        was.erase("book");
        return was == nlohmann::json::parse(after.front().value, nullptr, false);
    }

    // --- Passes and exchanges -----------------------------------------------------------------------

    std::optional<SyncEngine::Summary> pass(std::size_t index) {
        Device& device = *devices_[index];
        // Time moves on between two passes, as after every reading of the wall clock.
        const Date now = dateOf(++clock_);
        const int number = ++device.passes;
        const std::string name = device.name + " pass " + std::to_string(number);
        log(name + (depth_ > 0 ? " (inside another pass)" : ""));
        device.passing = true;
        device.injected = false;
        device.library.reset();
        ++depth_;
        std::optional<SyncEngine::Summary> summary;
        try {
            auto run = [&] { return SyncWorker::run(device.container, device.client, syncpass::session, device.state, now); };
            auto outcome = depth_ == 1 ? queue_.offMain(run) : run();
            device.state = outcome.state;
            summary = outcome.summary;
            log(name + " ends: pushed " + std::to_string(summary->pushed) + ", received " +
                std::to_string(summary->received) + ", deferred " + std::to_string(summary->deferred));
        } catch (const std::exception& error) {
            log(name + " fails: " + error.what());
            if (!device.injected) unexpected_.push_back("a pass failed: " + name + ": " + error.what());
        }
        --depth_;
        device.passing = false;
        return summary;
    }

    // Everything that may happen while a pass waits for the server: another device's pass, an edit here.
    void meanwhile(std::size_t index) {
        if (!injecting_) return;
        if (depth_ == 1 && chance(0.2)) {
            std::vector<std::size_t> idle;
            for (std::size_t i = 0; i < devices_.size(); ++i) {
                if (!devices_[i]->passing) idle.push_back(i);
            }
            if (!idle.empty()) pass(idle[pick(idle.size())]);
        }
        if (chance(0.15)) devices_[index]->container.runOnMain([&] { act(index); });
    }

    HTTPResponse exchange(std::size_t index, const std::string& body) {
        Device& device = *devices_[index];
        const bool first = chance(0.5);
        if (first) meanwhile(index);
        int failure = 0; // 1: refused before the server takes the changes; 2: the reply is lost after
        if (injecting_ && settings_.failing > 0 && chance(settings_.failing)) failure = chance(0.5) ? 1 : 2;
        std::vector<SyncRecord> sent;
        if (auto request = nlohmann::json::parse(body, nullptr, false); !request.is_discarded() && request.contains("changes")) {
            for (const auto& change : request["changes"]) sent.push_back(SyncRecord::decode(change.dump()));
        }
        const std::string what = failure == 1 ? "sent, refused," : failure == 2 ? "sent, reply lost," : "sent";
        for (const auto& record : sent) noteRecord(record, device.name, what);
        HTTPResponse response{500, R"({"error":"The server is down."})"};
        if (failure != 1) {
            response = feed_->answer(body);
            if (response.status == 200) {
                auto reply = nlohmann::json::parse(response.body, nullptr, false);
                if (!reply.is_discarded() && reply.contains("records")) {
                    for (const auto& record : reply["records"]) {
                        noteRecord(SyncRecord::decode(record.dump()), device.name, failure == 2 ? "lost a received" : "received");
                    }
                }
            }
        }
        if (!first) meanwhile(index);
        if (failure == 2) {
            response = chance(0.5) ? HTTPResponse{500, R"({"error":"The server is down."})"} : HTTPResponse{std::nullopt, ""};
        }
        if (failure) {
            device.injected = true;
            log(device.name + (failure == 1 ? " exchange refused" : " exchange's reply lost"));
        }
        return response;
    }

    // Passes in turn until a round in which no pass moves a record.
    bool settle(Outcome& outcome) {
        for (int round = 1; round <= 12; ++round) {
            ++round_;
            moving_.clear();
            std::string moved;
            for (std::size_t i = 0; i < devices_.size(); ++i) {
                auto summary = pass(i);
                if (!summary || summary->pushed != 0 || summary->received != 0) {
                    moved += " " + devices_[i]->name +
                             (summary ? " pushed " + std::to_string(summary->pushed) + " received " + std::to_string(summary->received)
                                      : " failed");
                }
            }
            if (moved.empty()) return true;
            if (round == 12) {
                std::string keys;
                for (const auto& key : moving_) keys += (keys.empty() ? "" : ", ") + key;
                outcome.faults.push_back("never quiet: " + (moving_.empty() ? std::string() : *moving_.begin()) +
                                         " — after 12 rounds of " + std::to_string(devices_.size()) + " devices," + moved +
                                         "; still moving: " + keys);
            }
        }
        return false;
    }

    // --- The final comparison and the model ---------------------------------------------------------

    void check(Outcome& outcome) {
        std::vector<std::string> itemsToShow;
        std::set<std::string> duplicates, apart;
        auto fault = [&](const std::string& kind, const std::string& key, const std::string& detail) {
            outcome.faults.push_back(kind + ": " + key + (detail.empty() ? "" : " — " + detail));
            if (!key.empty() && std::find(itemsToShow.begin(), itemsToShow.end(), key) == itemsToShow.end()) itemsToShow.push_back(key);
        };
        for (const auto& failure : unexpected_) fault("a pass failed", "", failure);
        if (!outcome.faults.empty() && !moving_.empty()) itemsToShow.push_back(*moving_.begin()); // never quiet

        std::vector<Library> libraries;
        for (auto& device : devices_) libraries.push_back(library(*device));
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            for (const auto& orphan : orphans(*devices_[i])) fault("orphan", "", devices_[i]->name + " holds " + orphan);
            for (const auto& [key, copies] : libraries[i]) {
                if (copies.size() > 1) duplicates.insert(key);
                if (copies.size() > 1) fault("duplicate", key, devices_[i]->name + " holds " + std::to_string(copies.size()) + " copies");
            }
        }
        std::set<std::string> keys;
        for (const auto& library : libraries) {
            for (const auto& [key, copies] : library) keys.insert(key);
        }
        static const std::vector<Held> none;
        auto copiesOf = [&](std::size_t i, const std::string& key) -> const std::vector<Held>& {
            auto found = libraries[i].find(key);
            return found == libraries[i].end() ? none : found->second;
        };
        for (const auto& key : keys) {
            bool differ = false;
            for (std::size_t i = 1; i < libraries.size(); ++i) differ = differ || valuesOf(copiesOf(i, key)) != valuesOf(copiesOf(0, key));
            if (!differ) continue;
            std::string detail;
            for (std::size_t i = 0; i < libraries.size(); ++i) {
                detail += "\n    " + devices_[i]->name + ": " + valuesOf(copiesOf(i, key));
            }
            apart.insert(key);
            fault("devices differ " + howApart(libraries, key), key, detail);
        }

        // Each item holds its latest-dated change, unless a later deletion (of it or what it needs) removed it.
        // Items the devices disagree on, or hold twice, are faults already.
        if (settings_.failing == 0 && quiet_) {
            // The latest removal after a date of the item or of what it needs, with the key of what was removed:
            // the word or sense itself when its members went with it.
            struct Removal {
                Date at;
                std::string key;
            };
            auto removalAfter = [&](std::string key, Date after) -> std::optional<Removal> {
                std::optional<Removal> latest;
                for (int depth = 0; depth < 3; ++depth) {
                    for (const auto& change : changes_[key]) {
                        if (!change.value && change.at > after && (!latest || change.at >= latest->at)) latest = Removal{change.at, key};
                    }
                    auto parent = parents_.find(key);
                    if (parent == parents_.end()) break;
                    key = parent->second;
                }
                return latest;
            };
            auto removedAfter = [&](const std::string& key, Date after) -> std::optional<Date> {
                auto removal = removalAfter(key, after);
                return removal ? std::optional<Date>(removal->at) : std::nullopt;
            };
            // Whether an item is the root or belongs to it: a word's senses, cards and readings, a sense's cards.
            auto within = [&](std::string key, const std::string& root) {
                for (int depth = 0; depth < 3; ++depth) {
                    if (key == root) return true;
                    auto parent = parents_.find(key);
                    if (parent == parents_.end()) return false;
                    key = parent->second;
                }
                return false;
            };
            // The changes after a date of an item or of anything that belongs to it, which keep it (and what
            // belongs to it) against a deletion of that date; a book's deletion unfiling a word is none.
            auto keepingChanges = [&](const std::string& root, Date after) {
                std::vector<const Change*> out;
                for (const auto& [key, list] : changes_) {
                    if (!within(key, root)) continue;
                    for (const auto& change : list) {
                        if (change.value && !change.sideEffect && change.at > after) out.push_back(&change);
                    }
                }
                return out;
            };
            std::set<std::string> changed;
            for (const auto& [key, list] : changes_) changed.insert(key);
            for (const auto& key : keys) changed.insert(key);
            for (const auto& key : changed) {
                if (apart.count(key) || duplicates.count(key)) continue;
                const Change* lastValue = nullptr; // the latest change of fields
                const Change* lastTouch = nullptr; // the latest stamp, with or without one
                for (const auto& change : changes_[key]) {
                    if (!change.value) continue;
                    if (!change.touched && (!lastValue || change.at > lastValue->at)) lastValue = &change;
                    if (!lastTouch || change.at > lastTouch->at) lastTouch = &change;
                }
                const auto& held = copiesOf(0, key);
                if (!held.empty()) {
                    if (!lastValue) {
                        fault("an item no action made", key, "all hold " + valuesOf(held));
                        continue;
                    }
                    // Back after a deletion: only a later change within what the deletion took keeps it.
                    if (auto removal = removalAfter(key, lastTouch->at); removal && keepingChanges(removal->key, removal->at).empty()) {
                        fault("back after a deletion that nothing outlived", key,
                              "all hold " + valuesOf(held) + "\n    " + removal->key + " was deleted at " + when(removal->at) +
                                  ", after every change");
                        continue;
                    }
                    const auto value = valuesOf(held);
                    // A word filed under a book that was deleted later ends unfiled: the deletion is the later change.
                    // So does one whose latest stamp came with a stale filing under a book deleted already.
                    auto unfiledLater = [&] {
                        auto unfiled = [&](const Change& change, Date after) {
                            auto latest = nlohmann::json::parse(*change.value, nullptr, false);
                            if (!latest.is_object() || !latest.contains("book")) return false;
                            const std::string book = "book " + latest["book"].get<std::string>();
                            latest.erase("book");
                            return nlohmann::json::parse(value, nullptr, false) == latest &&
                                   removedAfter(book, after).has_value();
                        };
                        return unfiled(*lastValue, lastValue->at) || unfiled(*lastTouch, startOfRun);
                    };
                    // What a later deletion took and a later change of its card or reading brought back comes back as
                    // the device that kept it last held it: an earlier value of the item.
                    auto keptForAChild = [&] {
                        if (!removedAfter(key, lastValue->at)) return false;
                        return std::any_of(changes_[key].begin(), changes_[key].end(),
                                           [&](const Change& change) { return change.value == value; });
                    };
                    if (value != *lastValue->value && value != *lastTouch->value && unfiledLater()) {
                        outcome.notes.push_back(key + " is unfiled by its book's later deletion");
                    } else if (value != *lastValue->value && value != *lastTouch->value && keptForAChild()) {
                        outcome.notes.push_back(key + " is back for a later change of what it holds, as one device "
                                                      "last held it");
                    } else if (value != *lastValue->value && value != *lastTouch->value) {
                        fault("a later change was lost", key,
                              "all hold " + value + "\n    latest change (" + lastValue->device + " step " +
                                  std::to_string(lastValue->step) + " " + when(lastValue->at) + "): " + *lastValue->value);
                    } else if (auto removal = removedAfter(key, lastTouch->at)) {
                        outcome.notes.push_back(key + " is back after its deletion at " + when(*removal) +
                                                ": what it needs survived");
                    }
                } else if (lastTouch && !removedAfter(key, lastTouch->at)) {
                    fault("a later change was lost", key,
                          "no device holds it; its latest change (" + lastTouch->device + " step " +
                              std::to_string(lastTouch->step) + " " + when(lastTouch->at) + ") is after every deletion");
                } else if (auto removal = lastTouch ? removalAfter(key, lastTouch->at) : std::nullopt;
                           removal && removal->key != key && !copiesOf(0, removal->key).empty()) {
                    // A word or sense kept against the deletion that took it keeps what belongs to it, as a device
                    // that kept it held it; what was deleted on its own since is gone.
                    bool ownRemoval = false;
                    for (std::string at = key; at != removal->key && !ownRemoval;) {
                        for (const auto& change : changes_[at]) ownRemoval = ownRemoval || (!change.value && change.at > lastTouch->at);
                        auto parent = parents_.find(at);
                        if (parent == parents_.end()) break;
                        at = parent->second;
                    }
                    const Change* keeper = nullptr;
                    for (const auto* change : keepingChanges(removal->key, removal->at)) {
                        if (change->held && change->held->count(key)) keeper = change;
                    }
                    if (!ownRemoval && keeper) {
                        fault("a member of what outlived its deletion is gone", key,
                              removal->key + " outlived its deletion at " + when(removal->at) + "; " + keeper->device +
                                  " held this when it changed it at step " + std::to_string(keeper->step) + " " +
                                  when(keeper->at));
                    }
                }
            }
        }

        std::ostringstream report;
        report << "seed " << seed_ << " (" << (settings_.answersFirst ? "answer first" : "append first") << ", "
               << settings_.failing * 100 << " % failing, " << settings_.steps << " steps, " << settings_.words << " words)\n";
        // The first faults in full, the next ones by their first line.
        for (std::size_t i = 0; i < outcome.faults.size(); ++i) {
            const auto& line = outcome.faults[i];
            if (i == 30) {
                report << "  … " << outcome.faults.size() - 30 << " more faults\n";
                break;
            }
            report << "  " << (i < 4 ? line : line.substr(0, line.find('\n'))) << "\n";
        }
        // Items that part devices or lose changes first; a duplicate alone is the store's own doing.
        std::stable_partition(itemsToShow.begin(), itemsToShow.end(), [&](const std::string& key) { return !duplicates.count(key); });
        for (std::size_t i = 0; i < itemsToShow.size() && i < 2; ++i) history(report, itemsToShow[i]);
        for (const auto& key : settings_.show) {
            report << "  " << key << " at the end:\n";
            for (std::size_t i = 0; i < libraries.size(); ++i) {
                report << "    " << devices_[i]->name << ": " << valuesOf(copiesOf(i, key)) << "\n";
            }
            history(report, key, false);
        }
        if (settings_.actions) {
            report << "  every action:\n";
            for (const auto& line : actions_) report << "    " << line << "\n";
        }
        outcome.report = report.str();
    }

    // How the devices' copies of an item differ: held by some only, or in which fields.
    static std::string howApart(const std::vector<Library>& libraries, const std::string& key) {
        std::vector<nlohmann::json> values;
        for (const auto& library : libraries) {
            auto found = library.find(key);
            if (found == library.end() || found->second.empty()) return "(held by some only)";
            if (found->second.size() > 1) return "(held twice)";
            values.push_back(nlohmann::json::parse(found->second.front().value, nullptr, false));
        }
        std::set<std::string> fields;
        for (const auto& value : values) {
            if (!value.is_object()) continue;
            for (const auto& other : values) {
                for (const auto& [name, field] : value.items()) {
                    if (!other.contains(name) || other[name] != field) fields.insert(name);
                }
            }
        }
        std::string out;
        for (const auto& name : fields) out += (out.empty() ? "" : ", ") + name;
        return "(in " + out + ")";
    }

    // An item's history, with that of what it needs, capped.
    void history(std::ostringstream& report, const std::string& key, bool capped = true) {
        std::vector<std::string> family{key};
        for (auto parent = parents_.find(key); parent != parents_.end() && family.size() < 3; parent = parents_.find(family.back())) {
            family.push_back(parent->second);
        }
        for (std::size_t f = 0; f < family.size(); ++f) {
            const auto& lines = history_[family[f]];
            const std::size_t cap = !capped ? lines.size() : f == 0 ? 60 : 16;
            report << "  history of " << family[f] << (f == 0 ? "" : " (what it needs)") << ", " << lines.size() << " events:\n";
            const std::size_t head = lines.size() > cap ? cap * 2 / 3 : lines.size();
            for (std::size_t i = 0; i < head; ++i) report << "    " << lines[i] << "\n";
            if (lines.size() > cap) {
                report << "    … " << lines.size() - cap << " events …\n";
                for (std::size_t i = lines.size() - (cap - head); i < lines.size(); ++i) report << "    " << lines[i] << "\n";
            }
        }
    }

    Settings settings_;
    std::mt19937_64 random_;
    std::uint64_t seed_;
    testsupport::MainQueue queue_; // outlives the devices' containers
    std::unique_ptr<syncpass::SyncFeed> feed_;
    std::vector<std::string> words_;
    std::vector<std::unique_ptr<Device>> devices_;
    Milliseconds clock_{startOfRunMilliseconds};
    int step_ = 0;
    int round_ = 0; // the settling round, once the random steps are over
    bool quiet_ = false;
    int depth_ = 0;
    bool injecting_ = false;
    bool unfilesBooks_ = false; // the current action deletes a book
    std::vector<std::string> actions_;
    std::map<std::string, std::vector<std::string>> history_;
    std::map<std::string, std::string> shownValue_;
    std::map<std::string, std::vector<Change>> changes_;
    std::map<std::string, std::string> parents_;
    std::vector<std::string> unexpected_;
    std::set<std::string> moving_; // the items sent or received in the current settling round

  public:
    const std::vector<std::string>& actions() const { return actions_; }
};

} // namespace detail

inline Outcome run(std::uint64_t seed, const Settings& settings) { return detail::Run(seed, settings).go(); }

} // namespace syncdevices

