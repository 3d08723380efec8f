#include "QuillmereCore/WordNetClient.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "QuillmereCore/CoreResources.hpp"
#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/detail/Undoubling.hpp"

namespace quillmere {

namespace {

constexpr char lineFeed = '\n';
constexpr char tab = '\t';
constexpr char recordSeparator = '\x1E';
constexpr char unitSeparator = '\x1F';

struct SuffixRule {
    std::string_view suffix;
    std::array<std::string_view, 2> replacements;
    std::size_t count;
    bool undoubles;
    // Replacements "" and "e", taken the other way round after a stem that wants its "e" back.
    bool restoresE;
};

constexpr std::array<SuffixRule, 15> suffixRules{{
    {"ies", {"y", ""}, 1, false, false},
    {"ves", {"f", "fe"}, 2, false, false},
    {"ses", {"s", ""}, 1, false, false},
    {"xes", {"x", ""}, 1, false, false},
    {"zes", {"z", ""}, 1, false, false},
    {"ches", {"ch", ""}, 1, false, false},
    {"shes", {"sh", ""}, 1, false, false},
    {"es", {"", "e"}, 2, false, true},
    {"s", {"", ""}, 1, false, false},
    {"ied", {"y", ""}, 1, false, false},
    {"ing", {"", "e"}, 2, true, true},
    {"ed", {"", "e"}, 2, true, true},
    {"er", {"", "e"}, 2, true, true},
    {"est", {"", "e"}, 2, true, true},
    {"ly", {"", ""}, 1, false, false},
}};

bool isVowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// A stem of one syllable ending in a single vowel and a consonant ("hop", "car", "din"): English doubles that
// consonant before "ed", "ing", "er" and "est" ("hopped", "hopping") and never adds "es" to it, so "hoped",
// "hoping" and "hopes" come from "hope". "w", "x" and "y" are never doubled. Longer stems double only when
// their last syllable is stressed ("admitted", but "visited", "tampered"), which spelling does not show, so
// they keep the plain order.
bool wantsFinalE(std::string_view stem) {
    const std::size_t n = stem.size();
    if (n < 2 || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    const char last = stem[n - 1];
    if (isVowel(last) || last == 'w' || last == 'x' || last == 'y') return false;
    // "y" after a consonant is a vowel ("typ", "styl"); "u" after "q" is not ("quot").
    auto vowelAt = [&](std::size_t i) {
        if (stem[i] == 'y') return i > 0 && !isVowel(stem[i - 1]) && stem[i - 1] != 'y';
        if (stem[i] == 'u') return i == 0 || stem[i - 1] != 'q';
        return isVowel(stem[i]);
    };
    std::size_t runs = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (vowelAt(i) && (i == 0 || !vowelAt(i - 1))) ++runs;
    return runs == 1 && vowelAt(n - 2) && (n == 2 || !vowelAt(n - 3));
}

// Byte order, a key that is a prefix of another first.
int compare(std::string_view lineKey, std::string_view key) {
    int order = std::memcmp(lineKey.data(), key.data(), std::min(lineKey.size(), key.size()));
    if (order != 0) return order;
    if (lineKey.size() == key.size()) return 0;
    return lineKey.size() < key.size() ? -1 : 1;
}

// The line whose key is key, without its line feed: a binary search over the lines of sorted data, each
// probe reading only the line around the middle.
std::optional<std::string_view> line(std::string_view key, std::string_view data) {
    if (data.empty()) return std::nullopt;
    const char* base = data.data();
    std::size_t low = 0, high = data.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        std::size_t start = low;
        if (mid > low) {
            if (auto* feed = static_cast<const char*>(memrchr(base + low, lineFeed, mid - low)))
                start = static_cast<std::size_t>(feed - base) + 1;
        }
        std::size_t end = data.size();
        if (auto* feed = static_cast<const char*>(std::memchr(base + start, lineFeed, data.size() - start)))
            end = static_cast<std::size_t>(feed - base);
        std::size_t keyEnd = end;
        if (auto* found = static_cast<const char*>(std::memchr(base + start, tab, end - start)))
            keyEnd = static_cast<std::size_t>(found - base);
        const int order = compare(data.substr(start, keyEnd - start), key);
        if (order < 0)
            low = std::min(high, end + 1);
        else if (order > 0)
            high = start;
        else
            return data.substr(start, end - start);
    }
    return std::nullopt;
}

std::string decoded(std::string_view bytes) {
    return text::sanitizedUTF8(bytes);
}

// The first four fields of a record (the rest are not read) and how many fields it has, empty ones kept.
struct Fields {
    std::array<std::string_view, 4> field;
    std::size_t count = 0;
};

Fields fields(std::string_view record) {
    Fields out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = record.find(unitSeparator, start);
        const std::string_view piece = record.substr(start, at == std::string_view::npos ? at : at - start);
        if (out.count < out.field.size()) out.field[out.count] = piece;
        ++out.count;
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::optional<DictionarySense> sense(std::string_view record, std::size_t number, std::string_view headword) {
    const Fields f = fields(record);
    if (f.count < 2 || f.field[1].empty()) return std::nullopt;
    DictionarySense out;
    const std::string suffix = std::to_string(number);
    out.id.reserve(headword.size() + 1 + suffix.size());
    out.id.append(headword).append("-").append(suffix);
    out.partOfSpeech = decoded(f.field[0]);
    out.definition = decoded(f.field[1]);
    if (f.count > 2 && !f.field[2].empty()) out.example = decoded(f.field[2]);
    if (f.count > 3 && !f.field[3].empty()) {
        const std::string synonyms = decoded(f.field[3]);
        std::size_t start = 0;
        while (start <= synonyms.size()) {
            std::size_t comma = synonyms.find(',', start);
            if (comma == std::string::npos) comma = synonyms.size();
            if (comma > start) out.synonyms.emplace_back(synonyms, start, comma - start);
            start = comma + 1;
        }
    }
    return out;
}

std::vector<DictionarySense> parse(std::string_view found, std::string_view headword) {
    std::vector<DictionarySense> senses;
    const std::size_t tabAt = found.find(tab);
    if (tabAt == std::string_view::npos) return senses;
    const std::string_view records = found.substr(tabAt + 1);
    senses.reserve(static_cast<std::size_t>(std::count(records.begin(), records.end(), recordSeparator)) + 1);
    std::size_t number = 0, start = 0;
    while (start <= records.size()) {
        std::size_t end = records.find(recordSeparator, start);
        if (end == std::string_view::npos) end = records.size();
        const std::string_view record = records.substr(start, end - start);
        start = end + 1;
        if (record.empty()) continue;
        if (auto parsed = sense(record, number, headword)) senses.push_back(std::move(*parsed));
        ++number;
    }
    return senses;
}

std::optional<std::string> sourceURL(std::string_view lemma) {
    char* escaped = curl_easy_escape(nullptr, lemma.data(), static_cast<int>(lemma.size()));
    if (!escaped) return std::nullopt;
    std::string url = std::string(WordNetClient::serviceAddress) + "/lemma/" + escaped;
    curl_free(escaped);
    return url;
}

} // namespace

// --- The extract ---------------------------------------------------------------------------------

std::shared_ptr<const WordNetClient::File> WordNetClient::File::load(const std::filesystem::path& path,
                                                                     bool mapping) {
    try {
        auto descriptor = filesystem::openRegularFile(path);
        const std::uint64_t size = filesystem::fileSize(descriptor.get());
        std::shared_ptr<File> file(new File());
        if (size == 0) return file;
        if (mapping) {
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor.get(), 0);
            if (mapped != MAP_FAILED) {
                file->mapped_ = mapped;
                file->mappedSize_ = size;
                file->bytes_ = std::string_view(static_cast<const char*>(mapped), size);
                return file;
            }
        }
        file->read_.resize(size);
        std::size_t done = 0;
        while (done < size) {
            ssize_t got =
                pread(descriptor.get(), file->read_.data() + done, size - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            // A read error leaves no extract, not a silently shortened one.
            if (got < 0) return nullptr;
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        // A file that shrank while read keeps what was there.
        file->read_.resize(done);
        file->bytes_ = file->read_;
        return file;
    } catch (const std::exception&) {
        return nullptr;
    }
}

WordNetClient::File::~File() {
    if (mapped_) munmap(mapped_, mappedSize_);
}

std::shared_ptr<const WordNetClient::File>
WordNetClient::load(const std::optional<std::filesystem::path>& bundle) {
    auto path = CoreResources::path("wordnet", "txt", bundle);
    if (!path) return nullptr;
    return File::load(*path);
}

const std::shared_ptr<const WordNetClient::File>& WordNetClient::file() {
    static const std::shared_ptr<const File> loaded = load(CoreResources::bundle());
    return loaded;
}

// --- Look-ups ------------------------------------------------------------------------------------

WordNetClient::WordNetClient(std::shared_ptr<const File> file)
    : file_(std::move(file)) {}

const WordNetClient::File* WordNetClient::extract() const {
    return file_ ? file_->get() : file().get();
}

DictionaryEntry WordNetClient::lookup(std::string_view word) const {
    const std::string lowered =
        text::nfc(text::lowercased(text::trimmedView(word, text::isWhitespaceOrNewline)));
    if (lowered.empty()) throw DictionaryError::emptyQuery();
    const File* data = extract();
    for (const auto& candidate : candidates(lowered)) {
        if (!data) continue;
        auto found = line(candidate, data->bytes());
        if (!found) continue;
        auto senses = parse(*found, candidate);
        if (senses.empty()) continue;
        return DictionaryEntry{candidate,         std::nullopt,         std::nullopt,
                               std::move(senses), sourceURL(candidate), true};
    }
    throw DictionaryError::notFound(std::string(word));
}

std::vector<std::string> WordNetClient::candidates(std::string_view for_) {
    std::vector<std::string> forms{std::string(for_)};
    auto add = [&](std::string form) {
        if (text::characterCount(form) < 3) return;
        if (std::find(forms.begin(), forms.end(), form) != forms.end()) return;
        forms.push_back(std::move(form));
    };
    for (const auto& rule : suffixRules) {
        if (!text::hasCharacterSuffix(for_, rule.suffix)) continue;
        const std::string_view stem = for_.substr(0, for_.size() - rule.suffix.size());
        const bool reversed = rule.restoresE && wantsFinalE(stem);
        for (std::size_t i = 0; i < rule.count; ++i)
            add(std::string(stem) + std::string(rule.replacements[reversed ? rule.count - 1 - i : i]));
        // A stem too short to undouble stays as it is, and is already in the list.
        if (rule.undoubles) add(std::string(detail::undoubled(stem)));
    }
    return forms;
}

} // namespace quillmere
