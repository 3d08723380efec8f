#include "QuillmereCore/DistractorPicker.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "QuillmereCore/SplitMix64.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/Tokenizer.hpp"
#include "QuillmereCore/detail/DictionaryText.hpp"

namespace quillmere {

namespace {

constexpr double samePartOfSpeechBonus = 3.0;
constexpr double lengthWeight = 2.0;
constexpr double sharedWordWeight = 0.8;
constexpr std::size_t sharedWordsCounted = 3;

using detail::lowerASCII;
using detail::lowerNFC;
using text::isASCII;

// Canonical equality without normalising the common all-ASCII case.
bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return text::canonicallyEqual(a, b);
}

// Two definitions say the same thing when their shared content words, over the smaller count, exceed the cut.
bool overlaps(std::size_t shared, std::size_t countA, std::size_t countB) {
    return static_cast<double>(shared) / static_cast<double>(std::min(countA, countB)) >
           DistractorPicker::overlapCut;
}

std::size_t sharedCount(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t shared = 0;
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    for (const auto& word : small)
        shared += large.count(word);
    return shared;
}

// A hash under which a word and its ASCII lower-case form agree: every byte is taken with bit 0x20 set, which
// lower-cases A-Z and leaves a-z, the apostrophe and the hyphen alone. Eight bytes a step.
std::uint64_t loweredHash(std::string_view word) {
    constexpr std::uint64_t lowerBits = 0x2020202020202020ULL;
    std::uint64_t hash = (word.size() + 1) * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= word.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, word.data() + i, 8);
        hash = (hash ^ (chunk | lowerBits)) * 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 29;
    }
    if (const std::size_t rest = word.size() - i; rest > 0) {
        // Byte by byte: a memcpy of a variable length is a library call.
        std::uint64_t chunk = 0;
        for (std::size_t j = 0; j < rest; ++j)
            chunk |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i + j])) << (8 * j);
        chunk |= lowerBits >> (8 * (8 - rest));
        hash = (hash ^ chunk) * 0x94D049BB133111EBULL;
        hash ^= hash >> 31;
    }
    return hash;
}

bool equalLowered(std::string_view lowered, std::string_view word) {
    if (lowered.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowered[i] != lowerASCII(word[i])) return false;
    return true;
}

// Lower-cased words by hash, for the hot loop of pick: one probe per word, nothing allocated.
class WordTable {
  public:
    explicit WordTable(const std::set<std::string>& words) {
        std::size_t capacity = 16;
        while (capacity < words.size() * 2)
            capacity *= 2;
        slots_.resize(capacity);
        mask_ = capacity - 1;
        int index = 0;
        for (const auto& word : words) {
            const auto hash = loweredHash(word);
            std::size_t at = hash & mask_;
            while (slots_[at].used)
                at = (at + 1) & mask_;
            slots_[at] = {hash, word, index++, true};
            if (!word.empty()) {
                firsts_[shapeLength(word)] |= shapeBit(word.front());
                lasts_[shapeLength(word)] |= shapeBit(word.back());
            }
        }
    }

    // The position (in the set's order) of the ASCII word, lower-cased, or -1. Most words are turned away by
    // their length and first and last letters alone, before any hashing.
    int find(std::string_view word) const {
        if (word.empty() || !(firsts_[shapeLength(word)] & shapeBit(word.front())) ||
            !(lasts_[shapeLength(word)] & shapeBit(word.back())))
            return -1;
        return find(word, loweredHash(word));
    }

    int find(std::string_view word, std::uint64_t hash) const {
        for (std::size_t at = hash & mask_; slots_[at].used; at = (at + 1) & mask_)
            if (slots_[at].hash == hash && equalLowered(slots_[at].word, word)) return slots_[at].index;
        return -1;
    }

    bool contains(std::string_view word) const { return find(word) >= 0; }
    bool contains(std::string_view word, std::uint64_t hash) const { return find(word, hash) >= 0; }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view word;
        int index = 0;
        bool used = false;
    };
    static std::size_t shapeLength(std::string_view word) { return std::min<std::size_t>(word.size(), 31); }
    // A letter and its capital share the bit.
    static std::uint64_t shapeBit(char c) {
        return std::uint64_t{1} << ((static_cast<unsigned char>(c) | 0x20) & 63);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::array<std::uint64_t, 32> firsts_{}, lasts_{};
};

const WordTable& stopwordTable() {
    static const WordTable table(DistractorPicker::stopwords());
    return table;
}

struct Likeness {
    std::size_t contentWords; // distinct content words of the candidate, or as many as settle the overlap
    std::size_t shared;       // of those, how many the right answer's definition has
};

// Past this many distinct words the quadratic de-duplication below costs more than building a set.
constexpr std::size_t distinctWordsInPlace = 48;

// Counts the distinct content words of one definition and how many of them the right answer has, from its
// words in order. Gives up (full) past a bound, where the quadratic de-duplication would cost more than a
// set.
class DistinctWords {
  public:
    // Stops counting at `enough` words, when the caller only needs to know that there are that many.
    DistinctWords(const WordTable& correctWords,
                  std::vector<std::pair<std::uint64_t, std::string_view>>& seen,
                  std::size_t enough = SIZE_MAX)
        : correctWords_(correctWords)
        , stops_(stopwordTable())
        , seen_(seen)
        , enough_(enough) {
        seen_.clear();
    }

    // An ASCII word.
    void add(std::string_view word) {
        if (full_ || seen_.size() >= enough_ ||
            word.size() < static_cast<std::size_t>(DistractorPicker::minimumContentWordLength))
            return;
        const auto hash = loweredHash(word);
        if (stops_.contains(word, hash)) return;
        for (const auto& [seenHash, seenWord] : seen_)
            if (seenHash == hash && seenWord.size() == word.size() &&
                std::equal(seenWord.begin(), seenWord.end(), word.begin(),
                           [](char a, char b) { return lowerASCII(a) == lowerASCII(b); }))
                return;
        if (seen_.size() >= distinctWordsInPlace) {
            full_ = true;
            return;
        }
        seen_.emplace_back(hash, word);
        if (correctWords_.contains(word, hash)) ++shared_;
    }

    std::optional<Likeness> likeness() const {
        if (full_) return std::nullopt;
        return Likeness{seen_.size(), shared_};
    }

  private:
    const WordTable& correctWords_;
    const WordTable& stops_;
    std::vector<std::pair<std::uint64_t, std::string_view>>& seen_;
    std::size_t enough_;
    std::size_t shared_ = 0;
    bool full_ = false;
};

// The content words of an ASCII definition against the right answer's, without building a set. Most
// candidates share no word with the right answer; for them one cheap probe a word settles it, and their own
// count of words is never needed.
std::optional<Likeness> likenessOfASCII(std::string_view definition, const WordTable& correctWords,
                                        std::vector<std::pair<std::uint64_t, std::string_view>>& seen) {
    constexpr auto shortest = static_cast<std::size_t>(DistractorPicker::minimumContentWordLength);
    bool sharesAny = false;
    Tokenizer::forEachWord(definition, [&](std::string_view word) {
        if (!sharesAny && word.size() >= shortest) sharesAny = correctWords.contains(word);
    });
    if (!sharesAny) return Likeness{0, 0};
    DistinctWords distinct(correctWords, seen);
    Tokenizer::forEachWord(definition, [&](std::string_view word) { distinct.add(word); });
    return distinct.likeness();
}

// Calls body with each run of letters of a plain definition: ASCII without CR, apostrophe or hyphen. There
// every byte is a character, only A-Z and a-z are letters and nothing joins two runs, so each run is exactly
// one word of the tokenizer. Gives false for any other text, possibly after some calls of body. Sixteen bytes
// a step where the processor allows.
template <typename Body> bool forEachPlainRun(std::string_view text, Body&& body) {
    const std::size_t n = text.size();
    std::size_t start = 0;
    std::uint32_t previous = 0; // whether the byte before the current block is a letter
    // Bit i of letters says whether byte base + i is a letter; a run starts or ends wherever that changes.
    auto visit = [&](std::uint32_t letters, std::size_t base, unsigned width) {
        std::uint32_t changes = (letters ^ ((letters << 1) | previous)) & ((1u << width) - 1);
        while (changes) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(changes));
            changes &= changes - 1;
            if ((letters >> bit) & 1u)
                start = base + bit;
            else
                body(std::string_view(text.data() + start, base + bit - start));
        }
        previous = (letters >> (width - 1)) & 1u;
    };
    for (std::size_t base = 0; base < n; base += 16) {
        const unsigned width = n - base >= 16 ? 16u : static_cast<unsigned>(n - base);
#if defined(__SSE2__)
        alignas(16) unsigned char tail[16] = {};
        const char* block = text.data() + base;
        if (width < 16) {
            std::memcpy(tail, block, width);
            block = reinterpret_cast<const char*>(tail);
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i specials = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                           _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\''))),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
        if (_mm_movemask_epi8(bytes) | _mm_movemask_epi8(specials)) return false;
        // Setting bit 0x20 lower-cases A-Z; a-z then maps onto the 26 lowest signed bytes. The zero padding
        // of the last block is no letter, so a run reaching the end closes there.
        const __m128i shifted = _mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)),
                                             _mm_set1_epi8(static_cast<char>(128 - 'a')));
        const __m128i letters = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
        visit(static_cast<std::uint32_t>(_mm_movemask_epi8(letters)), base, 16);
#else
        std::uint32_t letters = 0;
        for (unsigned i = 0; i < width; ++i) {
            const auto c = static_cast<unsigned char>(text[base + i]);
            if (c >= 0x80 || c == '\r' || c == '\'' || c == '-') return false;
            const auto lower = static_cast<unsigned char>(c | 0x20);
            if (lower >= 'a' && lower <= 'z') letters |= 1u << i;
        }
        visit(letters, base, width);
#endif
    }
    if (previous) body(text.substr(start));
    return true;
}

} // namespace

bool DistractorCandidate::operator==(const DistractorCandidate& other) const {
    return sameText(id, other.id) && sameText(wordID, other.wordID) && sameText(word, other.word) &&
           sameText(partOfSpeech, other.partOfSpeech) && sameText(definition, other.definition);
}

const std::set<std::string>& DistractorPicker::stopwords() {
    static const std::set<std::string> words{
        "the",    "and",  "for",        "with",    "that",  "this", "from",    "are",       "was",    "were",
        "having", "have", "has",        "not",     "any",   "all",  "one",     "who",       "whom",   "which",
        "used",   "esp",  "especially", "etc",     "such",  "into", "onto",    "his",       "her",    "its",
        "their",  "she",  "him",        "them",    "you",   "your", "someone", "something", "person", "being",
        "make",   "made", "makes",      "usually", "often", "may",  "can"};
    return words;
}

std::set<std::string> DistractorPicker::contentWords(std::string_view text) {
    const auto& stops = stopwords();
    std::set<std::string> found;
    Tokenizer::forEachWord(text, [&](std::string_view word) {
        if (text::characterCount(word) < static_cast<std::size_t>(minimumContentWordLength)) return;
        std::string lower = lowerNFC(word);
        if (stops.count(lower)) return;
        found.insert(std::move(lower));
    });
    return found;
}

bool DistractorPicker::sameMeaning(const std::set<std::string>& a, const std::set<std::string>& b) {
    if (a.empty() || b.empty()) return false;
    return overlaps(sharedCount(a, b), a.size(), b.size());
}

std::vector<DistractorCandidate> DistractorPicker::pick(int count, const DistractorCandidate& correct,
                                                        const std::vector<DistractorCandidate>& pool,
                                                        std::uint64_t seed) {
    if (count <= 0) return {};
    const auto correctWords = contentWords(correct.definition);
    const WordTable correctTable(correctWords);
    const auto correctLength = static_cast<double>(text::characterCount(correct.definition));
    const double lengthDivisor = correctLength < 2 ? 1.0 : correctLength;
    const std::string correctWordID = text::nfc(correct.wordID);
    const std::string correctID = text::nfc(correct.id);
    const std::string correctPart = lowerNFC(correct.partOfSpeech);
    // Canonical equality against a text already in NFC: an ASCII text is its own NFC form.
    auto sameAsCorrect = [](const std::string& text, const std::string& normalised) {
        return text == normalised || (!isASCII(text) && text::nfc(text) == normalised);
    };

    struct Scored {
        std::size_t index;
        double score;
    };
    std::vector<Scored> scored;
    scored.reserve(pool.size());
    std::vector<std::pair<std::uint64_t, std::string_view>> seen;
    constexpr auto shortest = static_cast<std::size_t>(minimumContentWordLength);
    SplitMix64 jitter(seed);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const auto& candidate = pool[i];
        if (sameAsCorrect(candidate.wordID, correctWordID) || sameAsCorrect(candidate.id, correctID))
            continue;
        const std::string& definition = candidate.definition;
        std::optional<Likeness> likeness;
        // Shared words by their position among the right answer's words; with more than 64 of those the bits
        // only say whether any is shared.
        std::uint64_t sharedBits = 0;
        const bool plain = forEachPlainRun(definition, [&](std::string_view word) {
            if (word.size() < shortest) return;
            if (const int at = correctTable.find(word); at >= 0) sharedBits |= std::uint64_t{1} << (at & 63);
        });
        const auto shared = static_cast<std::size_t>(__builtin_popcountll(sharedBits));
        if (plain && shared == 0) {
            // Most candidates: no shared word, so no overlap, and their own word count is never needed.
            likeness = Likeness{0, 0};
        } else if (plain && correctWords.size() <= 64 && 5 * shared > 4 * correctWords.size()) {
            // More than 0.8 of the right answer's words: the same meaning, whatever the candidate's own
            // count.
            likeness = Likeness{shared, shared};
        } else if (plain && correctWords.size() <= 64) {
            // The same meaning only when the candidate has fewer than 1.25 words per shared one: count its
            // words just that far.
            DistinctWords distinct(correctTable, seen, (5 * shared + 3) / 4);
            forEachPlainRun(definition, [&](std::string_view word) { distinct.add(word); });
            if (const auto counted = distinct.likeness()) likeness = Likeness{counted->contentWords, shared};
        } else if (plain) {
            DistinctWords distinct(correctTable, seen);
            forEachPlainRun(definition, [&](std::string_view word) { distinct.add(word); });
            likeness = distinct.likeness();
        } else if (isASCII(definition)) {
            likeness = likenessOfASCII(definition, correctTable, seen);
        }
        if (!likeness) {
            const auto words = contentWords(definition);
            likeness = Likeness{words.size(), sharedCount(words, correctWords)};
        }
        // Sharing a word implies both definitions have content words.
        if (likeness->shared > 0 && overlaps(likeness->shared, likeness->contentWords, correctWords.size()))
            continue;
        const bool samePart = isASCII(candidate.partOfSpeech)
                                  ? equalLowered(correctPart, candidate.partOfSpeech)
                                  : lowerNFC(candidate.partOfSpeech) == correctPart;
        double score = samePart ? samePartOfSpeechBonus : 0;
        const double d =
            std::abs(static_cast<double>(plain ? definition.size() : text::characterCount(definition)) -
                     correctLength) /
            lengthDivisor;
        score += lengthWeight * (1 - std::min(1.0, d));
        score += sharedWordWeight * static_cast<double>(std::min(sharedWordsCounted, likeness->shared));
        score += static_cast<double>(jitter.next() % 1000) / 1000.0;
        scored.push_back({i, score});
    }
    // The best count of them, highest score first and equal scores in pool order, as a stable sort would
    // give.
    const auto wanted = std::min(scored.size(), static_cast<std::size_t>(count));
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(wanted), scored.end(),
                      [](const Scored& a, const Scored& b) {
                          return a.score > b.score || (a.score == b.score && a.index < b.index);
                      });
    std::vector<DistractorCandidate> picked;
    picked.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i)
        picked.push_back(pool[scored[i].index]);
    return picked;
}

} // namespace quillmere
