/*
 * Splits UTF-8 text into user-perceived characters, scalars and sentences, and searches, trims,
 * case-maps and normalises it, with ICU supplying the Unicode rules. Positions are byte offsets,
 * and the string views handed back are slices of the caller's text, which must outlive them.
 * Character walks go through CharacterWalker, which settles plain ASCII neighbours itself and
 * borrows an ICU break iterator from a per-thread pool once it meets something harder. Searches
 * compare bytes first and then ask the walker whether both ends of the hit fall between
 * characters.
 */
#include "QuillmereCore/Text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace quillmere::text {

namespace {

// Stands in for an ill-formed sequence wherever scalars are decoded for a caller.
constexpr char32_t replacementCharacter = 0xFFFD;

// The values index the two-element arrays in prototype() and idleIterators(), so they must stay 0
// and 1, and a new kind needs both arrays enlarged.
enum BreakKind { characterBreaks = 0, sentenceBreaksKind = 1 };

// Break iterators are costly to build: one prototype per kind and process; threads take clones from a
// small per-thread pool and give them back, so nested walks never share one.
icu::BreakIterator& prototype(BreakKind kind) {
    static const auto make = [](BreakKind k) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            k == characterBreaks
                ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                : icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::runtime_error("ICU break iterator unavailable");
        return it;
    };
    // Both kinds are built on the first call for either one. If make throws, the static stays
    // uninitialised and the next call tries again.
    static const std::unique_ptr<icu::BreakIterator> prototypes[2] = {make(characterBreaks),
                                                                      make(sentenceBreaksKind)};
    return *prototypes[kind];
}

// The pool is thread-local, so taking and returning need no lock. It grows to the largest number
// of iterators the thread has held at once.
std::vector<std::unique_ptr<icu::BreakIterator>>& idleIterators(BreakKind kind) {
    thread_local std::vector<std::unique_ptr<icu::BreakIterator>> idle[2];
    return idle[kind];
}

std::unique_ptr<icu::BreakIterator> borrowIterator(BreakKind kind) {
    auto& idle = idleIterators(kind);
    if (!idle.empty()) {
        auto it = std::move(idle.back());
        idle.pop_back();
        return it;
    }
    // The prototypes are shared by all threads, so cloning is serialised. This path is taken just
    // when the thread's pool is empty.
    static std::mutex cloning;
    std::lock_guard<std::mutex> lock(cloning);
    return std::unique_ptr<icu::BreakIterator>(prototype(kind).clone());
}

void returnIterator(BreakKind kind, std::unique_ptr<icu::BreakIterator> it) {
    // Point it at a static empty text so it never refers to freed memory while idle.
    static UText empty = [] {
        UText ut = UTEXT_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&ut, "", 0, &status);
        return ut;
    }();
    UErrorCode status = U_ZERO_ERROR;
    it->setText(&empty, status);
    idleIterators(kind).push_back(std::move(it));
}

// A borrowed iterator set on one UTF-8 text.
struct BorrowedIterator {
    // The text is not copied, so it must stay alive and unchanged as long as this object. If ICU
    // cannot open or set it, ok stays false and the callers fall back to coarser boundaries
    // instead of using the iterator.
    BorrowedIterator(BreakKind kind, std::string_view text)
        : kind(kind)
        , iterator(borrowIterator(kind)) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_SUCCESS(status)) iterator->setText(&ut, status);
        ok = U_SUCCESS(status);
    }
    ~BorrowedIterator() {
        // The iterator goes back first, which points it away from the text before ut is closed.
        returnIterator(kind, std::move(iterator));
        utext_close(&ut);
    }
    BreakKind kind;
    std::unique_ptr<icu::BreakIterator> iterator;
    // utext_openUTF8 needs an initialised UText. Member initialisers run before the constructor
    // body, so this is in place when the body opens it.
    UText ut = UTEXT_INITIALIZER;
    bool ok = false;
};

// Ill-formed sequences become U+FFFD during the conversion, so a round trip through toUTF8 yields
// valid UTF-8 but not necessarily the same bytes.
icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's break iterators and the UTF-8 macros used here index with int32_t. For longer texts
// CharacterWalker steps by scalar and sentenceBreaks returns the text as one piece.
constexpr std::size_t icuLimit = static_cast<std::size_t>(INT32_MAX);

// Passes body the half-open byte range of each character. For "e" followed by U+0301 and "x" that
// is (0, 3) and then (3, 4). One walker serves the whole loop, so at most one iterator is borrowed
// per walk.
template <typename Body> void eachCharacter(std::string_view text, Body&& body) {
    if (text.empty()) return;
    CharacterWalker walker(text);
    for (std::size_t i = 0, n = text.size(); i < n;) {
        std::size_t end = walker.next(i);
        body(i, end);
        i = end;
    }
}

template <typename Body> void eachScalar(std::string_view text, Body&& body) {
    auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(std::min(text.size(), icuLimit));
    for (int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the scalar, so the start is saved for body. "é!" with a precomposed
        // é gives U+00E9 at 0 and "!" at 2.
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        body(c < 0 ? replacementCharacter : static_cast<char32_t>(c), static_cast<std::size_t>(start));
    }
}

// The macro does no checking, so c must be a valid scalar. Callers replace negative values and
// surrogates beforehand. Four bytes hold the longest UTF-8 form.
void appendUTF8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

// Maps every scalar on its own with its full case mapping, root locale.
std::string mapScalars(std::string_view text, bool upper) {
    // Because scalars are mapped one by one, neighbours have no influence: "ΣΑΣ" lowercases to
    // "σασ" without a final sigma. The result can still grow, as "ß" uppercases to "SS".
    std::string out;
    out.reserve(text.size());
    auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(std::min(text.size(), icuLimit));
    for (int32_t i = 0; i < length;) {
        uint8_t b = s[i];
        // ASCII is mapped by hand, which spares an ICU call per letter and gives the same result
        // as the root locale.
        if (b < 0x80) {
            char c = static_cast<char>(b);
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(c);
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = replacementCharacter;
        // Two UTF-16 units are enough for any scalar, since those above U+FFFF take a surrogate
        // pair.
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, c);
        UChar mapped[32];
        UErrorCode status = U_ZERO_ERROR;
        int32_t mappedLength = upper ? u_strToUpper(mapped, 32, source, sourceLength, "", &status)
                                     : u_strToLower(mapped, 32, source, sourceLength, "", &status);
        // If the mapping fails or does not fit the buffer, the scalar is kept unchanged rather
        // than lost.
        if (U_FAILURE(status) || mappedLength > 32) {
            appendUTF8(out, c);
            continue;
        }
        for (int32_t j = 0; j < mappedLength;) {
            UChar32 m;
            U16_NEXT(mapped, j, mappedLength, m);
            appendUTF8(out, m);
        }
    }
    return out;
}

// ICU owns the returned singleton, so it is passed on by reference and must not be deleted. The
// same goes for the NFD one.
const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFC normaliser unavailable");
    return *n;
}

const icu::Normalizer2& nfdNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFD normaliser unavailable");
    return *n;
}

std::unique_ptr<icu::Transliterator> makeFoldingPrototype() {
    UErrorCode status = U_ZERO_ERROR;
    // NFD splits "é" into "e" and U+0301, the middle rule drops the mark, and NFC recomposes what
    // is left. Letters without a decomposition, such as "ø", pass through unchanged.
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !t) throw std::runtime_error("ICU diacritic folding unavailable");
    return t;
}

} // namespace

bool isValidUTF8(std::string_view text) {
    auto* s = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        // Skip ASCII a word at a time.
        while (i + 8 <= n) {
            // Copying into a word avoids an unaligned read. The mask tests the top bit of all
            // eight bytes at once; if one is set, the code below advances scalar by scalar until
            // the word loop can resume.
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        int32_t j = 0;
        // A scalar has at most four bytes, so a small window is enough and the int32_t index fits
        // whatever the text's length. A sequence cut off by the end of the text decodes as
        // negative and makes the text invalid.
        int32_t length = static_cast<int32_t>(std::min<std::size_t>(n - i, 4));
        UChar32 c;
        U8_NEXT(s + i, j, length, c);
        if (c < 0) return false;
        i += static_cast<std::size_t>(j);
    }
    return true;
}

std::string sanitizedUTF8(std::string_view bytes) {
    // Text ends at the first NUL, and the bytes after it are dropped before validity is checked,
    // so garbage behind a NUL does not matter.
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    // Each ill-formed sequence becomes the three bytes of U+FFFD: "a", 0xFF, "b" grows from three
    // bytes to five. The string can outgrow the reserve above, which is just a starting size.
    eachScalar(bytes, [&](char32_t c, std::size_t) { appendUTF8(out, static_cast<UChar32>(c)); });
    return out;
}

void forEachScalar(std::string_view text, const std::function<void(char32_t, std::size_t)>& body) {
    eachScalar(text, body);
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    eachScalar(text, [&](char32_t c, std::size_t) { out.push_back(c); });
    return out;
}

std::string utf8(char32_t scalar) {
    // Surrogates and values above U+10FFFF have no UTF-8 form, and appendUTF8 would write them
    // unchecked.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = replacementCharacter;
    std::string out;
    appendUTF8(out, static_cast<UChar32>(scalar));
    return out;
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        out += utf8(c);
    return out;
}

bool isAlphabetic(char32_t c) {
    // Setting bit 0x20 folds capitals onto small letters, so one range test covers both. The
    // neighbours stay out: "@" becomes 0x60, just below "a", and "[" becomes 0x7B, just above "z".
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool isNumeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Any numeric type counts, not just decimal digits, so "½" and "Ⅷ" are numeric too.
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool isUppercase(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool isLowercase(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
    if (c < 0x80) return false;
    // The Z categories cover space, line and paragraph separators, so U+00A0 and U+2028 count. The
    // zero-width space U+200B is a format character and does not.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

bool isSpaceOrTab(char32_t c) {
    if (c == 0x09 || c == 0x20) return true;
    if (c < 0x80) return false;
    // Unlike isWhitespaceOrNewline, this accepts space separators alone, so line breaks and U+2028
    // survive trimmingSpacesAndTabs.
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLetterOrMark(char32_t c) {
    // Marks are included so that trimmingNonLetters keeps the accent of a decomposed "é" at the
    // end of a word.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// --- Characters ---------------------------------------------------------------------------------

struct CharacterWalker::Lease {
    explicit Lease(std::string_view text)
        : borrowed(characterBreaks, text) {}
    BorrowedIterator borrowed;
};

CharacterWalker::CharacterWalker(std::string_view text)
    : text_(text) {}

CharacterWalker::~CharacterWalker() {
    // Destroying the lease returns its iterator to the pool of the current thread. If no lease was
    // made, the pointer is null and nothing happens.
    delete lease_;
}

CharacterWalker::Lease& CharacterWalker::lease() {
    // The iterator is borrowed at the first question that needs ICU and then kept for the walker's
    // lifetime, so a purely ASCII walk costs no pool access.
    if (!lease_) lease_ = new Lease(text_);
    return *lease_;
}

namespace {
bool isASCIIControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}
// Needs i below the text's size. It moves at least one byte and then over continuation bytes
// (10xxxxxx), so loops built on it make progress even on ill-formed text.
std::size_t nextScalarBoundary(std::string_view text, std::size_t i) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}
// Needs i above 0, since the first step back is unconditional.
std::size_t previousScalarBoundary(std::string_view text, std::size_t i) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        --i;
    return i;
}
} // namespace

std::size_t CharacterWalker::next(std::size_t i) {
    const std::size_t n = text_.size();
    if (i >= n) return n;
    auto c = static_cast<unsigned char>(text_[i]);
    if (c < 0x80) {
        // Between two ASCII scalars there is always a boundary, except inside CR LF; after a control too.
        if (c == '\r') return (i + 1 < n && text_[i + 1] == '\n') ? i + 2 : i + 1;
        // An ASCII character followed by a non-ASCII byte has to go to ICU, because a combining
        // mark may follow: "e" and U+0301 form one character of three bytes.
        if (isASCIIControl(c) || i + 1 >= n || static_cast<unsigned char>(text_[i + 1]) < 0x80) return i + 1;
    }
    if (n > icuLimit) return nextScalarBoundary(text_, i);
    auto& borrowed = lease().borrowed;
    if (!borrowed.ok) return nextScalarBoundary(text_, i);
    auto& it = *borrowed.iterator;
    int32_t position = static_cast<int32_t>(i);
    // In a forward walk the iterator already stands at i, so next() is enough. After a jump, or
    // after another method has moved it, following() repositions it first.
    int32_t result = it.current() == position ? it.next() : it.following(position);
    return result == icu::BreakIterator::DONE ? n : static_cast<std::size_t>(result);
}

std::size_t CharacterWalker::previous(std::size_t i) {
    if (i == 0) return 0;
    if (i > text_.size()) i = text_.size();
    auto c = static_cast<unsigned char>(text_[i - 1]);
    if (c < 0x80) {
        // CR LF is one character, so stepping back from its end skips both bytes. This comes
        // before the control test below, which would stop between them.
        if (c == '\n' && i >= 2 && text_[i - 2] == '\r') return i - 2;
        // With a non-ASCII byte before it, even an ASCII letter may belong to a longer character,
        // as prepended signs such as U+0600 join what follows. ICU decides that case.
        if (i == 1 || isASCIIControl(c) || static_cast<unsigned char>(text_[i - 2]) < 0x80) return i - 1;
    }
    if (text_.size() > icuLimit) return previousScalarBoundary(text_, i);
    auto& borrowed = lease().borrowed;
    if (!borrowed.ok) return previousScalarBoundary(text_, i);
    int32_t result = borrowed.iterator->preceding(static_cast<int32_t>(i));
    return result == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(result);
}

bool CharacterWalker::isBoundary(std::size_t i) {
    const std::size_t n = text_.size();
    // Both ends of the text are boundaries, including 0 in an empty text, while an offset beyond
    // the end is not.
    if (i == 0 || i >= n) return i == 0 || i == n;
    auto before = static_cast<unsigned char>(text_[i - 1]);
    auto after = static_cast<unsigned char>(text_[i]);
    // A continuation byte means i lies inside a scalar. Testing this first lets the fallbacks
    // below simply answer true, in line with the scalar steps of next() and previous().
    if ((after & 0xC0) == 0x80) return false;
    // This must precede the ASCII test, which would otherwise report a boundary inside CR LF.
    if (before == '\r') return after != '\n';
    if (before < 0x80 && after < 0x80) return true;
    if (isASCIIControl(before) || isASCIIControl(after)) return true;
    if (n > icuLimit) return true;
    auto& borrowed = lease().borrowed;
    if (!borrowed.ok) return true;
    return borrowed.iterator->isBoundary(static_cast<int32_t>(i));
}

void forEachCharacter(std::string_view text, const std::function<void(std::size_t, std::size_t)>& body) {
    eachCharacter(text, body);
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    eachCharacter(
        text, [&](std::size_t start, std::size_t end) { out.push_back(text.substr(start, end - start)); });
    return out;
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t count = text.size();
        // In ASCII text only CR LF joins two bytes, so the count is the size less the number of
        // such pairs: "a\r\nb" has four bytes and three characters.
        for (std::size_t i = text.find('\r'); i != std::string_view::npos && i + 1 < text.size();
             i = text.find('\r', i + 1))
            if (text[i + 1] == '\n') --count;
        return count;
    }
    std::size_t count = 0;
    eachCharacter(text, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    // The leading 0 gives one entry more than there are characters, so character k spans out[k] to
    // out[k + 1]. Empty text yields just {0}.
    std::vector<std::size_t> out{0};
    eachCharacter(text, [&](std::size_t, std::size_t end) { out.push_back(end); });
    return out;
}

std::string_view characterPrefix(std::string_view text, std::size_t count) {
    CharacterWalker walker(text);
    std::size_t end = 0;
    // Only the requested characters are walked, not the whole text. A count beyond the end returns
    // the full text.
    for (std::size_t k = 0; k < count && end < text.size(); ++k)
        end = walker.next(end);
    return text.substr(0, end);
}

std::string_view droppingLastCharacters(std::string_view text, std::size_t count) {
    CharacterWalker walker(text);
    std::size_t end = text.size();
    for (std::size_t k = 0; k < count && end > 0; ++k)
        end = walker.previous(end);
    return text.substr(0, end);
}

bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
    // The bytes match, but the prefix must also end between characters: "e" is no prefix of "e"
    // plus U+0301. An empty prefix passes, as offset 0 is a boundary.
    return CharacterWalker(text).isBoundary(prefix.size());
}

bool hasCharacterSuffix(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // The suffix must begin at a character, so "\n" is no suffix of "a\r\n".
    return CharacterWalker(text).isBoundary(text.size() - suffix.size());
}

namespace {
template <typename Match>
std::size_t findAligned(std::string_view text, std::string_view needle, std::size_t from, Match&& match) {
    // match(at) must return the first raw byte match at or after at, or npos. An empty needle is
    // never found, which also keeps replacingCharacters from looping forever.
    if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
    CharacterWalker walker(text);
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        at = match(at);
        if (at == std::string_view::npos) return at;
        // A raw hit counts only if both ends are boundaries. Looking for "e" in "e", U+0301,
        // space, "e" rejects the hit at 0, since offset 1 is inside a character, and returns 4.
        if (walker.isBoundary(at) && walker.isBoundary(at + needle.size())) return at;
    }
    return std::string_view::npos;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    // ASCII folding never changes a length, so different sizes cannot match. Other bytes must be
    // identical: "É" does not match "é".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}
} // namespace

std::size_t findCharacters(std::string_view text, std::string_view needle, std::size_t from) {
    return findAligned(text, needle, from, [&](std::size_t at) { return text.find(needle, at); });
}

std::size_t findLastCharacters(std::string_view text, std::string_view needle) {
    if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
    CharacterWalker walker(text);
    // The last offset at which the needle still fits. Each rejected hit moves the search one byte
    // to the left.
    std::size_t at = text.size() - needle.size();
    while (true) {
        at = text.rfind(needle, at);
        if (at == std::string_view::npos) return at;
        if (walker.isBoundary(at) && walker.isBoundary(at + needle.size())) return at;
        // Without this check the decrement would wrap the unsigned offset and restart the search
        // from the end.
        if (at == 0) return std::string_view::npos;
        --at;
    }
}

bool containsCharacters(std::string_view text, std::string_view needle) {
    return findCharacters(text, needle) != std::string_view::npos;
}

std::size_t findCharactersIgnoringASCIICase(std::string_view text, std::string_view needle) {
    // The lambda tries each offset in turn because find cannot ignore case. findAligned then
    // checks the boundaries and calls it again from the next byte after a rejected hit.
    return findAligned(text, needle, 0, [&](std::size_t at) {
        for (; at + needle.size() <= text.size(); ++at)
            if (equalIgnoringASCIICase(text.substr(at, needle.size()), needle)) return at;
        return std::string_view::npos;
    });
}

std::string replacingCharacters(std::string_view text, std::string_view target, std::string_view replacement,
                                bool ignoringASCIICase) {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        std::size_t at =
            ignoringASCIICase
                ? findAligned(text, target, from,
                              [&](std::size_t p) {
                                  for (; p + target.size() <= text.size(); ++p)
                                      if (equalIgnoringASCIICase(text.substr(p, target.size()), target))
                                          return p;
                                  return std::string_view::npos;
                              })
                : findCharacters(text, target, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(copied, at - copied));
        out.append(replacement);
        // Resuming after the match keeps matches from overlapping and leaves inserted text
        // unsearched: replacing "aa" by "b" in "aaa" gives "ba".
        copied = from = at + target.size();
    }
    // A match has at least one byte, so 0 here means that nothing was found, or that target was
    // empty, and the text is returned as it was.
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

char32_t firstScalar(std::string_view character) {
    // Empty input yields 0, the same value as a real NUL scalar, so the predicates below test for
    // emptiness themselves.
    if (character.empty()) return 0;
    auto* s = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(std::min<std::size_t>(character.size(), 4)), c);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

bool isLetterCharacter(std::string_view character) {
    // The first scalar alone decides, so a letter followed by combining marks is still a letter.
    return !character.empty() && isAlphabetic(firstScalar(character));
}

bool isWhitespaceCharacter(std::string_view character) {
    return !character.empty() && isWhitespace(firstScalar(character));
}

bool isNumberCharacter(std::string_view character) {
    return !character.empty() && isNumeric(firstScalar(character));
}

namespace {
// A character in the platform's sense of upper (lower) case.
bool hasCase(std::string_view character, bool upper) {
    if (character.empty()) return false;
    char32_t c = firstScalar(character);
    if (character.size() == 1 && c < 0x80) return upper ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
    // One scalar (in NFC) is judged by its property alone: "ĸ" or "ª", which no mapping changes, are no
    // capitals.
    std::string self = nfc(character);
    // If the first scalar re-encodes to the full length, the character is a single scalar. A
    // decomposed "é" gets here too, because NFC has already composed it.
    if (char32_t s = firstScalar(self); utf8(s).size() == self.size())
        return upper ? isUppercase(s) : isLowercase(s);
    bool isUppercased = nfc(uppercased(character)) == self;
    bool isLowercased = nfc(lowercased(character)) == self;
    // A character that neither mapping changes, such as an emoji with a skin tone, has no case.
    // "x" with U+0302 changes only when uppercased, so it is lower case.
    bool cased = !isUppercased || !isLowercased;
    return (upper ? isUppercased : isLowercased) && cased;
}
} // namespace

bool isUppercaseCharacter(std::string_view character) {
    return hasCase(character, true);
}

bool isLowercaseCharacter(std::string_view character) {
    return hasCase(character, false);
}

// --- Trimming -----------------------------------------------------------------------------------

namespace {

// Drops scalars from both ends while trimmed(raw scalar) holds; an invalid byte reads as a negative scalar.
// Only the ends are looked at, so long texts cost nothing.
template <typename Trimmed> std::string_view trimEnds(std::string_view text, Trimmed&& trimmed) {
    auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(std::min(text.size(), icuLimit));
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        // The scalar is read through a copy of the position, which is committed only if it is to
        // be dropped, so the first one kept stays whole.
        U8_NEXT(s, next, length, c);
        if (!trimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // Passing start as the limit keeps the backward read out of what the first loop removed.
        // If everything was trimmed, the loop does not run and the view is empty.
        U8_PREV(s, start, previous, c);
        if (!trimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace

// keepOut returns true for scalars to remove. Ill-formed bytes are shown to it as U+FFFD, so
// trimmingNonLetters strips them while the whitespace trimmers stop at them.
std::string_view trimmedView(std::string_view text, bool (*keepOut)(char32_t)) {
    return trimEnds(
        text, [&](UChar32 c) { return keepOut(c < 0 ? replacementCharacter : static_cast<char32_t>(c)); });
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return std::string(trimmedView(text, isWhitespaceOrNewline));
}

std::string trimmingSpacesAndTabs(std::string_view text) {
    return std::string(trimmedView(text, isSpaceOrTab));
}

std::string trimmingNonLetters(std::string_view text) {
    return std::string(trimmedView(text, [](char32_t c) { return !isLetterOrMark(c); }));
}

std::string_view trimmingScalars(std::string_view text, std::initializer_list<char32_t> set) {
    return trimEnds(text, [&](UChar32 c) {
        // An ill-formed byte ends the trimming, even if the set contains U+FFFD.
        if (c < 0) return false;
        for (char32_t m : set)
            if (m == static_cast<char32_t>(c)) return true;
        return false;
    });
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    bool inPiece = false;
    eachCharacter(text, [&](std::size_t start, std::size_t end) {
        // Splitting goes by whole characters, so a space carrying a combining mark is dropped
        // together with its mark.
        bool space = isWhitespaceCharacter(text.substr(start, end - start));
        // Pieces are cut only on a change between space and non-space, so runs and outer
        // whitespace give no empty pieces: " a  b" yields "a" and "b".
        if (space && inPiece) {
            pieces.push_back(text.substr(pieceStart, start - pieceStart));
            inPiece = false;
        } else if (!space && !inPiece) {
            pieceStart = start;
            inPiece = true;
        }
    });
    // Text that does not end in whitespace leaves its last piece open, so it is closed here.
    if (inPiece) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::string collapsingWhitespace(std::string_view text) {
    std::string out;
    for (auto piece : splitAtWhitespace(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

std::string replacingNonAlphanumericsWithSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    eachCharacter(text, [&](std::size_t start, std::size_t end) {
        auto character = text.substr(start, end - start);
        char32_t c = firstScalar(character);
        // Each rejected character becomes one space whatever its byte length, and runs are not
        // collapsed: "don't" becomes "don t".
        if (isAlphabetic(c) || isNumeric(c))
            out.append(character);
        else
            out.push_back(' ');
    });
    return out;
}

// --- Sentences ----------------------------------------------------------------------------------

std::vector<std::string_view> sentenceBreaks(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    if (text.size() > icuLimit) return {text};
    BorrowedIterator borrowed(sentenceBreaksKind, text);
    // Without a usable iterator the whole text counts as one sentence, so no text is lost.
    if (!borrowed.ok) return {text};
    auto& it = *borrowed.iterator;
    int32_t start = it.first();
    // Each piece runs from one break to the next and keeps its trailing spaces, so the pieces
    // joined together give the text again.
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    return out;
}

// --- Case, normalisation, folding ---------------------------------------------------------------

std::string lowercased(std::string_view text) {
    return mapScalars(text, false);
}

std::string uppercased(std::string_view text) {
    return mapScalars(text, true);
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    const auto& n = nfcNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    // Valid text is normalised directly in UTF-8, which avoids converting to UTF-16 and back, and
    // text already in NFC is returned as it is.
    if (text.size() <= icuLimit && isValidUTF8(text)) {
        icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
        if (n.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
        // ICU calls do nothing when handed a failed status, so it is cleared before each further
        // attempt.
        status = U_ZERO_ERROR;
        std::string out;
        out.reserve(text.size());
        icu::StringByteSink<std::string> sink(&out);
        n.normalizeUTF8(0, piece, sink, nullptr, status);
        if (U_SUCCESS(status)) return out;
        status = U_ZERO_ERROR;
    }
    // Ill-formed text ends up here, and its bad sequences become U+FFFD in the conversion, even if
    // the normalisation itself then fails.
    icu::UnicodeString u = toUnicode(text);
    icu::UnicodeString normalized = n.normalize(u, status);
    return U_FAILURE(status) ? toUTF8(u) : toUTF8(normalized);
}

std::string nfd(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfdNormalizer().normalize(toUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : toUTF8(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes need no normalising. Otherwise a precomposed "é" equals "e" with U+0301, as
    // both have the same NFC form.
    return a == b || nfc(a) == nfc(b);
}

std::string foldingDiacritics(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    static const std::unique_ptr<icu::Transliterator> prototype = makeFoldingPrototype();
    // Each thread transliterates with its own clone and so needs no lock. The mutex guards only
    // the cloning of the shared prototype, once per thread.
    thread_local std::unique_ptr<icu::Transliterator> local = [] {
        static std::mutex cloning;
        std::lock_guard<std::mutex> lock(cloning);
        return std::unique_ptr<icu::Transliterator>(prototype->clone());
    }();
    icu::UnicodeString u = toUnicode(text);
    local->transliterate(u);
    return toUTF8(u);
}

} // namespace quillmere::text
