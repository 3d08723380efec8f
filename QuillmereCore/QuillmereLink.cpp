/*
 * Writes and reads the app's own links. word percent-encodes a word into a link, and destination
 * takes a link apart by hand in URL order: scheme, query and fragment, authority, host, path. A
 * foreign or malformed scheme gives nothing, while a link of the right scheme that names no word
 * leads home. Both directions must agree on the escaped characters, or a word would not survive
 * the round trip.
 */
#include "QuillmereCore/QuillmereLink.hpp"

#include "QuillmereCore/Text.hpp"

namespace quillmere {

namespace {

// Plain ranges, because isalpha depends on the process locale and is undefined for negative char
// values.
bool isASCIIAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// The characters a URL path may hold literally, as the platform's URL components leave them: RFC 3986
// pchar without ";" (old path parameters), plus "/".
bool isPathAllowed(char c) {
    if (isASCIIAlpha(c) || isASCIIDigit(c)) return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

bool QuillmereLink::Destination::operator==(const Destination& other) const {
    return kind == other.kind && text::canonicallyEqual(text, other.text);
}

std::string QuillmereLink::home() {
    return std::string(scheme) + "://home";
}

std::string QuillmereLink::percentEncodedPath(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isPathAllowed(c)) {
            out.push_back(c);
            continue;
        }
        // Going through unsigned char keeps the shift and the table index in 0 to 15 where char is
        // signed. "é" is the bytes C3 A9 and becomes "%C3%A9".
        auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> QuillmereLink::percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow the percent sign: "%4" at the end fails, "%41" passes and gives
        // "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the whole result, since one character may be spread over several escapes.
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string QuillmereLink::word(std::string_view text) {
    // Invalid UTF-8 cannot survive a round trip; it is replaced like anywhere else. A NUL is kept here and
    // ends the word when the link is read back.
    std::string valid;
    if (text::isValidUTF8(text)) {
        valid.assign(text);
    } else {
        text::forEachScalar(text, [&](char32_t c, std::size_t) { valid += text::utf8(c); });
    }
    return std::string(scheme) + "://word/" + percentEncodedPath(valid);
}

std::optional<QuillmereLink::Destination> QuillmereLink::destination(std::string_view url) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    std::size_t colon = url.find(':');
    // A scheme must start with a letter, and the check for colon == 0 also ensures that url[0]
    // belongs to the scheme.
    if (colon == std::string_view::npos || colon == 0 || !isASCIIAlpha(url[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!isASCIIAlpha(c) && !isASCIIDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (asciiLowercased(url.substr(0, colon)) != scheme) return std::nullopt;

    std::string_view rest = url.substr(colon + 1);
    // A literal "?" or "#" ends the path here. In a word they arrive as %3F and %23, because
    // isPathAllowed refuses them.
    if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.substr(0, 2) != "//") return Destination::home();
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    std::string_view host = authority;
    // User info ends at the last "@", so "me@word" has the host "word".
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // A bracketed IPv6 address contains colons itself, so its port must not be looked for with
    // rfind.
    if (!host.empty() && host.front() == '[') {
        if (auto close = host.find(']'); close != std::string_view::npos) host = host.substr(0, close + 1);
    } else if (auto port = host.rfind(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    // Hosts ignore case, so "WORD" is accepted.
    if (host.empty() || asciiLowercased(host) != "word") return Destination::home();

    // Only slashes at the ends are dropped; inner ones belong to the word. "/and/or/" gives
    // "and/or", which matches percentEncodedPath leaving "/" unescaped.
    std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return Destination::home();
    std::size_t last = path.find_last_not_of('/');
    std::string_view encoded = path.substr(first, last - first + 1);
    // When decoding fails, the encoded text itself is taken as the word: "100%" has a broken
    // escape and stays "100%".
    auto decoded = percentDecoded(encoded);
    // Outside input: cut at a NUL and mend invalid UTF-8, whether decoded or kept encoded.
    std::string word = text::sanitizedUTF8(decoded ? std::string_view(*decoded) : encoded);
    if (word.empty()) return Destination::home();
    return Destination::word(std::move(word));
}

} // namespace quillmere
