#include "QuillmereCore/Tokenizer.hpp"

#include <algorithm>

#include "QuillmereCore/Text.hpp"

#include <unicode/uchar.h>

namespace quillmere {

namespace {

// ASCII without CR: every byte is one character.
bool isSimple(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') return false;
    return true;
}

// Inside a word: apostrophe, right single quotation mark, hyphen-minus, hyphen.
bool isInnerJoiner(std::string_view character) {
    return character == "'" || character == "\xE2\x80\x99" || character == "-" || character == "\xE2\x80\x90";
}

// Trimmed from both ends of a word: . , ; : ! ? " ' ( ) [ ] { } and the curly quotes.
bool isNormalisationPunctuation(char32_t c) {
    switch (c) {
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case 0x201C:
    case 0x201D:
    case 0x2018:
    case 0x2019:
        return true;
    default:
        return false;
    }
}

bool isASCIIWhitespaceOrNewline(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isASCIIPunctuation(char c) {
    return isNormalisationPunctuation(static_cast<unsigned char>(c));
}

// ASCII words without CR have one character per byte: the common case, done without ICU.
std::string normalizeASCII(std::string_view word) {
    std::size_t start = 0, end = word.size();
    while (start < end && isASCIIWhitespaceOrNewline(word[start]))
        ++start;
    while (end > start && isASCIIWhitespaceOrNewline(word[end - 1]))
        --end;
    while (start < end && isASCIIPunctuation(word[start]))
        ++start;
    while (end > start && isASCIIPunctuation(word[end - 1]))
        --end;
    std::string out(word.substr(start, end - start));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A CR before "'s" cannot merge with it, and "'" always starts a character here.
    if (out.size() >= 2 && out[out.size() - 2] == '\'' && out.back() == 's') out.resize(out.size() - 2);
    return out;
}

std::string normalizeGeneral(std::string_view word) {
    std::string lowered = text::lowercased(text::nfc(word));
    std::string_view trimmed = text::trimmedView(lowered, text::isWhitespaceOrNewline);
    trimmed = text::trimmedView(trimmed, isNormalisationPunctuation);
    if (text::hasCharacterSuffix(trimmed, "'s")) trimmed = text::droppingLastCharacters(trimmed, 2);
    if (text::hasCharacterSuffix(trimmed, "\xE2\x80\x99s"))
        trimmed = text::droppingLastCharacters(trimmed, 2);
    return text::nfc(trimmed);
}

// Character-wise view of a normalised word, with byte arithmetic when every byte is one character.
struct Word {
    explicit Word(std::string_view text)
        : text(text)
        , simple(isSimple(text)) {}

    std::size_t count() const { return simple ? text.size() : text::characterCount(text); }
    bool endsWith(std::string_view suffix) const {
        if (simple) return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
        return text::hasCharacterSuffix(text, suffix);
    }
    std::string_view less(std::size_t n) const {
        if (simple) return text.substr(0, text.size() >= n ? text.size() - n : 0);
        return text::droppingLastCharacters(text, n);
    }

    std::string_view text;
    bool simple;
};

bool isVowel(std::string_view character) {
    return character == "a" || character == "e" || character == "i" || character == "o" || character == "u";
}

// "stopp" -> "stop": a doubled final consonant loses one letter.
std::string_view undoubleFinal(std::string_view s) {
    Word word(s);
    if (word.count() < 3) return s;
    std::string_view withoutLast = word.less(1);
    std::string_view last = s.substr(withoutLast.size());
    std::string_view beforeLast = withoutLast.substr(Word(withoutLast).less(1).size());
    if (last != beforeLast || !text::isLetterCharacter(last) || isVowel(last)) return s;
    return withoutLast;
}

} // namespace

std::vector<WordToken> Tokenizer::tokenize(std::string_view text) {
    std::vector<WordToken> tokens;
    if (text.empty()) return tokens;
    // Prose averages over three bytes a token; growing a large vector step by step costs more than the
    // occasional trim below.
    tokens.reserve(text.size() / 3 + 1);
    text::CharacterWalker walker(text);
    const std::size_t n = text.size();
    // One-character look-ahead so that every boundary is computed once.
    std::size_t p = 0;
    std::size_t pEnd = walker.next(0);
    auto isLetterAt = [&](std::size_t start, std::size_t end) {
        return text::isLetterCharacter(text.substr(start, end - start));
    };
    std::int64_t counter = 0;
    while (p < n) {
        bool word = isLetterAt(p, pEnd);
        std::size_t q = p, qEnd = pEnd;
        if (!word) {
            while (q < n && !isLetterAt(q, qEnd)) {
                q = qEnd;
                if (q < n) qEnd = walker.next(q);
            }
        } else {
            while (q < n) {
                if (isLetterAt(q, qEnd)) {
                    q = qEnd;
                    if (q < n) qEnd = walker.next(q);
                    continue;
                }
                if (isInnerJoiner(text.substr(q, qEnd - q)) && qEnd < n) {
                    std::size_t afterEnd = walker.next(qEnd);
                    if (isLetterAt(qEnd, afterEnd)) {
                        q = qEnd;
                        qEnd = afterEnd;
                        continue;
                    }
                }
                break;
            }
        }
        tokens.push_back(WordToken{counter++, std::string(text.substr(p, q - p)), TextRange{p, q}, word});
        p = q;
        pEnd = qEnd;
    }
    if (tokens.size() < tokens.capacity() / 2) tokens.shrink_to_fit();
    return tokens;
}

std::vector<std::string> Tokenizer::words(std::string_view in) {
    std::vector<std::string> out;
    for (auto& token : tokenize(in))
        if (token.isWord) out.push_back(std::move(token.text));
    return out;
}

std::string Tokenizer::normalize(std::string_view word) {
    if (isSimple(word)) return normalizeASCII(word);
    return normalizeGeneral(word);
}

std::vector<std::string> Tokenizer::lemmaCandidates(std::string_view word) {
    std::vector<std::string> result;
    result.reserve(6);
    result.push_back(normalize(word));
    const Word w(result.front());
    const std::size_t count = w.count();
    if (count < 4) return result;

    // Candidates are views into result.front(); keep it from moving.
    const std::string base = result.front();
    const Word b(base);
    auto add = [&](std::string_view candidate) {
        std::size_t length = b.simple ? candidate.size() : text::characterCount(candidate);
        if (length < 2) return;
        if (std::find(result.begin(), result.end(), candidate) != result.end()) return;
        result.emplace_back(candidate);
    };
    if (count >= 5 && b.endsWith("ies")) add(std::string(b.less(3)) + "y");
    if (b.endsWith("es")) {
        add(b.less(2));
        add(b.less(1));
    }
    if (b.endsWith("s") && !b.endsWith("ss")) add(b.less(1));
    if (b.endsWith("ed")) {
        add(b.less(2));
        add(b.less(1));
        add(undoubleFinal(b.less(2)));
    }
    if (b.endsWith("ing")) {
        std::string_view stem = b.less(3);
        add(stem);
        add(std::string(stem) + "e");
        add(undoubleFinal(stem));
    }
    if (b.endsWith("ly")) add(b.less(2));
    if (b.endsWith("est"))
        add(b.less(3));
    else if (b.endsWith("er"))
        add(b.less(2));
    return result;
}

std::vector<std::string> Tokenizer::lemmaCandidates(std::string_view word, LearningLanguage language) {
    if (language.usesEnglishLemmaRules()) return lemmaCandidates(word);
    std::string normalized = normalize(word);
    if (normalized.empty()) return {};
    return {std::move(normalized)};
}

namespace {
bool isLineEnd(std::string_view character) {
    // CR LF is one character; a Windows line end ends a line as LF does.
    return character == "\n" || character == "\r\n";
}

bool isSentenceTerminator(std::string_view character) {
    return character == "." || character == "!" || character == "?" || isLineEnd(character) ||
           character == "\xE2\x80\xA6";
}

// A closing quote or bracket may stand between a terminator and the space after it: He said "Stop." Then.
bool isCloser(std::string_view character) {
    if (character == "\"" || character == "'") return true;
    auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(text::firstScalar(character))));
    return type == U_END_PUNCTUATION || type == U_FINAL_PUNCTUATION;
}
} // namespace

std::string Tokenizer::sentence(TextRange containing, std::string_view in) {
    const TextRange range = sentenceRange(containing, in);
    return text::trimmingWhitespaceAndNewlines(
        in.substr(range.lowerBound, range.upperBound - range.lowerBound));
}

TextRange Tokenizer::sentenceRange(TextRange containing, std::string_view in) {
    const std::string_view text = in;
    const std::size_t n = text.size();
    text::CharacterWalker walker(text);
    // A range from elsewhere is clamped into the text and widened to character boundaries.
    std::size_t hi = std::min(containing.upperBound, n);
    std::size_t lo = std::min(containing.lowerBound, hi);
    while (lo > 0 && !walker.isBoundary(lo))
        --lo;
    while (hi < n && !walker.isBoundary(hi))
        ++hi;

    auto isWhitespaceAt = [&](std::size_t at) {
        return at < n && text::isWhitespaceCharacter(walker.characterAt(at));
    };
    // Past the closing quotes and brackets that start at `at`.
    auto pastClosers = [&](std::size_t at) {
        while (at < n && isCloser(walker.characterAt(at)))
            at = walker.next(at);
        return at;
    };

    std::size_t s = lo;
    while (s > 0) {
        std::size_t before = walker.previous(s);
        auto c = text.substr(before, s - before);
        if (!isSentenceTerminator(c)) {
            s = before;
            continue;
        }
        if (isLineEnd(c)) break;
        if (s == n || isWhitespaceAt(s)) break;
        // The closers after the terminator end the sentence before this one (unless the range is among them).
        if (std::size_t after = pastClosers(s);
            after > s && after <= lo && (after == n || isWhitespaceAt(after))) {
            s = after;
            break;
        }
        s = before;
    }

    std::size_t e = hi;
    while (e < n) {
        std::size_t after = walker.next(e);
        auto c = text.substr(e, after - e);
        if (!isSentenceTerminator(c)) {
            e = after;
            continue;
        }
        if (isLineEnd(c)) break;
        e = pastClosers(after);
        if (e == n || isWhitespaceAt(e)) break;
    }
    return TextRange{s, e};
}

} // namespace quillmere
