/*
 * Asks a book search service for a title and turns the docs of its reply into cover image
 * addresses. candidates builds the query, loads it through the injected function, decodes the docs
 * and keeps those with a cover number, each with an author picked by billing and chosenAuthor;
 * cover takes the first match. A failed load, a bad status and an undecodable reply all give an
 * empty list, which callers cannot tell from a search without hits.
 */
#include "QuillmereCore/BookCoverFinder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/UserDefaults.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/detail/StrictJSON.hpp"

namespace quillmere {

namespace {

constexpr int coverLimit = 8;

bool isWebURL(std::string_view text) {
    auto parts = HTTP::parseURL(text);
    return parts && (parts->scheme == "https" || parts->scheme == "http") && !parts->host.empty();
}

// The term is placed between quotes in the query, where a bare quote mark would end the phrase
// early; Say "Hi" is therefore sent as Say \"Hi\".
std::string escapedTerm(std::string_view term) {
    std::string out;
    for (char c : term) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

namespace json = detail::StrictJSON;

// Absent for null; a whole number that fits 64 bits, or the reply is unreadable.
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = json::member(object, key);
    if (!value) return std::nullopt;
    // The parser keeps non-negative whole numbers as unsigned, so one above INT64_MAX would turn
    // negative in the conversion below. A number written as 3.0 is a float and is refused too.
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
        throw json::Unreadable(json::describe(key) + " is not a whole number.");
    return value->get<std::int64_t>();
}

// The reply's docs, read with the web services' strict limits; nothing when the reply, or any doc in it,
// does not decode.
std::optional<std::vector<BookCoverFinder::Doc>> decodedDocs(std::string_view body) {
    try {
        const nlohmann::json reply = json::parse(body);
        json::object(reply, "The reply");
        const nlohmann::json* docs = json::member(reply, "docs");
        if (!docs) return std::nullopt;
        json::array(*docs, "\"docs\"");
        std::vector<BookCoverFinder::Doc> out;
        out.reserve(docs->size());
        for (const auto& item : *docs) {
            json::object(item, "A doc");
            BookCoverFinder::Doc doc;
            doc.title = json::requiredString(item, "title");
            doc.author_name = json::optionalStrings(item, "author_name");
            doc.cover_i = optionalInteger(item, "cover_i");
            doc.edition_count = optionalInteger(item, "edition_count");
            out.push_back(std::move(doc));
        }
        return out;
    } catch (const json::Unreadable&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Picks the doc's author with the highest count in billing. Names are looked up in NFC, as billing
// stores them, but returned as the reply spells them; a name missing from the map counts as 0.
std::optional<std::string> chosenAuthor(const BookCoverFinder::Doc& doc, const std::map<std::string, int>& billing) {
    if (!doc.author_name || doc.author_name->empty()) return std::nullopt;
    const auto& names = *doc.author_name;
    auto count = [&](const std::string& name) {
        auto found = billing.find(text::nfc(name));
        return found == billing.end() ? 0 : found->second;
    };
    std::size_t best = 0;
    int bestCount = count(names[0]);
    for (std::size_t i = 1; i < names.size(); ++i) {
        // Only a higher count replaces the choice, so ties go to the name listed first: counts of
        // 1, 3 and 3 pick the second name, and all zeros the first.
        if (int c = count(names[i]); c > bestCount) {
            best = i;
            bestCount = c;
        }
    }
    return names[best];
}

} // namespace

BookCoverFinder::Services BookCoverFinder::Services::from(const UserDefaults& defaults) {
    Services services;
    services.search = WebServiceAddress::setting(searchKey, publicSearch, defaults);
    services.covers = WebServiceAddress::setting(coverKey, publicCovers, defaults);
    return services;
}

BookCoverFinder::Load BookCoverFinder::standardLoad() {
    return [](const std::string& url, std::stop_token stop) {
        HTTPRequest request;
        request.url = url;
        WebServiceAddress::allowRedirects(request);
        return HTTP::send(request, std::move(stop));
    };
}

BookCoverFinder::BookCoverFinder(Load load)
    : BookCoverFinder(std::move(load), Services::from(UserDefaults::standard())) {}

BookCoverFinder::BookCoverFinder(Load load, Services services)
    : load(std::move(load)),
      services(std::move(services)) {}

std::optional<BookCoverFinder::Match> BookCoverFinder::cover(std::string_view title,
                                                             const std::optional<std::string>& author,
                                                             std::stop_token stop) const {
    // Only the first match is used, but asking for 8 makes the query fetch up to 24 docs, which
    // gives billing more to count.
    auto matches = candidates(title, author, coverLimit, std::move(stop));
    if (matches.empty()) return std::nullopt;
    return std::move(matches.front());
}

std::vector<BookCoverFinder::Match> BookCoverFinder::candidates(std::string_view title,
                                                                const std::optional<std::string>& author, int limit,
                                                                std::stop_token stop) const {
    auto trimmedTitle = text::trimmingWhitespaceAndNewlines(title);
    if (trimmedTitle.empty() || limit < 0 || !load) return {};
    std::string query = "title:\"" + escapedTerm(trimmedTitle) + "\"";
    if (author) {
        auto trimmedAuthor = text::trimmingWhitespaceAndNewlines(*author);
        if (!trimmedAuthor.empty()) query += " author:\"" + escapedTerm(trimmedAuthor) + "\"";
    }
    // Three times the limit is requested because docs without a cover number are skipped below.
    // The widening to 64 bits happens before the multiplication, so a large limit cannot overflow
    // an int.
    auto url = HTTP::withQuery(services.search + "/search.json",
                               {{"q", query},
                                {"limit", std::to_string(3 * std::int64_t(std::max(limit, 1)))},
                                {"fields", "title,author_name,cover_i,edition_count"}});
    if (!url) return {};

    HTTPResponse response;
    // Cancellation and network errors alike end here, so nothing that load throws reaches the
    // caller.
    try {
        response = load(*url, std::move(stop));
    } catch (...) {
        return {};
    }
    if (response.status && (*response.status < 200 || *response.status > 299)) return {};
    auto docs = decodedDocs(response.body);
    if (!docs) return {};

    // Authors are counted over all docs before any is chosen, so docs without a cover still weigh
    // in.
    auto authors = billing(*docs, comparable(trimmedTitle));
    std::vector<Match> matches;
    for (const auto& doc : *docs) {
        if (std::ssize(matches) >= limit) break;
        if (!doc.cover_i) continue;
        auto coverURL = services.covers + "/b/id/" + std::to_string(*doc.cover_i) + "-L.jpg";
        // The base address comes from a setting, so the finished address is checked before it is
        // handed out.
        if (!isWebURL(coverURL)) continue;
        matches.push_back({doc.title, chosenAuthor(doc, authors), std::move(coverURL)});
    }
    return matches;
}

// Reduces a title to lower-case words with single spaces and no leading article: "The Hobbit: Part
// 2" becomes "hobbit part 2". Punctuation is removed, not replaced by a space, so "Moby-Dick"
// becomes "mobydick".
std::string BookCoverFinder::comparable(std::string_view title) {
    std::string kept;
    text::forEachScalar(text::lowercased(title), [&](char32_t c, std::size_t) {
        if (c == U' ' || text::isLetterOrMark(c) || text::isNumeric(c)) kept += text::utf8(c);
    });
    std::vector<std::string_view> words;
    std::string_view rest = kept;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        auto word = rest.substr(0, space);
        if (!word.empty()) words.push_back(word);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    // Only the first word is tested, so an article further inside the title stays.
    std::size_t first = !words.empty() && (words[0] == "the" || words[0] == "a" || words[0] == "an") ? 1 : 0;
    std::string out;
    for (auto i = first; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

std::map<std::string, int> BookCoverFinder::billing(const std::vector<Doc>& across, std::string_view matching) {
    std::map<std::string, int> counts;
    auto key = text::nfc(matching);
    for (const auto& doc : across) {
        // A prefix is enough, so "hobbit" also counts a doc titled "The Hobbit, Illustrated". Both
        // sides are in NFC, or the same accented title could fail to match.
        if (!doc.author_name || !text::hasCharacterPrefix(text::nfc(comparable(doc.title)), key)) continue;
        // Each matching doc adds one for every name it lists, so an author named in three docs
        // outranks a contributor named in one.
        for (const auto& name : *doc.author_name) ++counts[text::nfc(name)];
    }
    return counts;
}

} // namespace quillmere
