#include "QuillmereCore/Text.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace quillmere::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Break iterators are costly to build: one prototype per process, one clone per thread.
std::unique_ptr<icu::BreakIterator> makeCharacterPrototype() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
    return it;
}

icu::BreakIterator& characterIterator() {
    static const std::unique_ptr<icu::BreakIterator> prototype = makeCharacterPrototype();
    thread_local std::unique_ptr<icu::BreakIterator> local(prototype->clone());
    return *local;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Calls body with each character's [start, end) byte range.
template <typename Body> void forEachCharacter(std::string_view text, Body&& body) {
    if (text.empty()) return;
    if (isASCII(text)) {
        // ASCII breaks between every byte except inside "\r\n".
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
            body(i, end);
            i = end;
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        body(0, text.size());
        return;
    }
    auto& it = characterIterator();
    it.setText(ut, status);
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
        body(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    // Leave the iterator pointing at nothing we are about to free.
    it.setText(icu::UnicodeString());
    utext_close(ut);
}

template <typename Map> std::string mapEachScalar(std::string_view text, Map&& map) {
    std::string out;
    out.reserve(text.size());
    forEachScalar(text, [&](char32_t c, std::size_t) {
        UChar source[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
        UChar mapped[32];
        UErrorCode status = U_ZERO_ERROR;
        int32_t mappedLength = map(mapped, 32, source, length, &status);
        if (U_FAILURE(status) || mappedLength > 32) {
            out += utf8(c);
            return;
        }
        std::string piece;
        icu::UnicodeString(false, mapped, mappedLength).toUTF8String(piece);
        out += piece;
    });
    return out;
}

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
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !t) throw std::runtime_error("ICU diacritic folding unavailable");
    return t;
}

} // namespace

bool isValidUTF8(std::string_view text) {
    auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizedUTF8(std::string_view bytes) {
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    forEachScalar(bytes, [&](char32_t c, std::size_t) { out += utf8(c); });
    return out;
}

void forEachScalar(std::string_view text, const std::function<void(char32_t, std::size_t)>& body) {
    auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        body(c < 0 ? replacementCharacter : static_cast<char32_t>(c), static_cast<std::size_t>(start));
    }
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    forEachScalar(text, [&](char32_t c, std::size_t) { out.push_back(c); });
    return out;
}

std::string utf8(char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = replacementCharacter;
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(scalar));
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        out += utf8(c);
    return out;
}

bool isAlphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool isNumeric(char32_t c) {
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
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

bool isSpaceOrTab(char32_t c) {
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLetterOrMark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    forEachCharacter(
        text, [&](std::size_t start, std::size_t end) { out.push_back(text.substr(start, end - start)); });
    return out;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> out{0};
    forEachCharacter(text, [&](std::size_t, std::size_t end) { out.push_back(end); });
    return out;
}

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    auto* s = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(character.size()), c);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

bool isLetterCharacter(std::string_view character) {
    return !character.empty() && isAlphabetic(firstScalar(character));
}

bool isWhitespaceCharacter(std::string_view character) {
    return !character.empty() && isWhitespace(firstScalar(character));
}

std::string_view trimmedView(std::string_view text, bool (*keepOut)(char32_t)) {
    std::size_t start = text.size();
    std::size_t end = 0;
    bool found = false;
    forEachScalar(text, [&](char32_t c, std::size_t offset) {
        if (keepOut(c)) return;
        if (!found) start = offset;
        found = true;
        std::size_t next = offset + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        end = next;
    });
    if (!found) return text.substr(0, 0);
    return text.substr(start, end - start);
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

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    bool inPiece = false;
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        bool space = isWhitespaceCharacter(text.substr(start, end - start));
        if (space && inPiece) {
            pieces.push_back(text.substr(pieceStart, start - pieceStart));
            inPiece = false;
        } else if (!space && !inPiece) {
            pieceStart = start;
            inPiece = true;
        }
    });
    if (inPiece) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return mapEachScalar(
        text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
            return u_strToLower(dest, capacity, src, length, "", status);
        });
}

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return mapEachScalar(
        text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
            return u_strToUpper(dest, capacity, src, length, "", status);
        });
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    const auto& n = nfcNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = toUnicode(text);
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return toUTF8(u);
    status = U_ZERO_ERROR;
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
    return a == b || nfc(a) == nfc(b);
}

std::string foldingDiacritics(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    static const std::unique_ptr<icu::Transliterator> prototype = makeFoldingPrototype();
    thread_local std::unique_ptr<icu::Transliterator> local(prototype->clone());
    icu::UnicodeString u = toUnicode(text);
    local->transliterate(u);
    return toUTF8(u);
}

} // namespace quillmere::text
