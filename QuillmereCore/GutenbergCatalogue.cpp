/*
 * Searches Project Gutenberg for books and fetches their plain text, racing several servers so
 * that a slow or failing one does not hold up the answer. A search asks the site's OPDS feed and
 * the JSON service together, turns either answer into CatalogueBook values and keeps one of each
 * edition. A text is requested from the main site and, after growing delays, from two mirrors. The
 * rest are helpers that turn feed and JSON fields into book numbers, readable names and download
 * counts. Malformed JSON raises a decoding error, while an unreadable feed counts as no results.
 */
#include "QuillmereCore/GutenbergCatalogue.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "QuillmereCore/GutenbergText.hpp"
#include "QuillmereCore/Numbers.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/XMLElements.hpp"
#include "QuillmereCore/detail/Race.hpp"
#include "QuillmereCore/detail/StrictJSON.hpp"

namespace quillmere {

namespace {

namespace json = detail::StrictJSON;

// The result is a view into the argument, so the argument must outlive it.
std::string_view trimmedWhitespace(std::string_view text) {
    return text::trimmedView(text, text::isWhitespaceOrNewline);
}

std::string_view trimmedSpaces(std::string_view text) {
    return text::trimmedView(text, text::isSpaceOrTab);
}

// The unsigned check catches numbers above the largest int64, which would otherwise wrap to a
// negative value in the conversion. A number written as 3.0 is stored as floating point and is
// refused too.
std::int64_t requiredInteger(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = json::member(object, key);
    if (!value) throw json::Unreadable(json::describe(key) + " is missing.");
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() &&
         value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
        throw json::Unreadable(json::describe(key) + " is not a whole number.");
    return value->get<std::int64_t>();
}

// Only absence gives nullopt; a member that is present but not a whole number still throws.
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key) {
    if (!json::member(object, key)) return std::nullopt;
    return requiredInteger(object, key);
}

// key serves only to name the list in an error message.
std::vector<GutenbergCatalogue::Entry::Author> authors(const nlohmann::json& list, std::string_view key) {
    json::array(list, json::describe(key));
    std::vector<GutenbergCatalogue::Entry::Author> result;
    for (const auto& item : list)
        result.push_back({json::requiredString(json::object(item, "An author"), "name")});
    return result;
}

// Translators and download count may be missing, but authors and formats may not. An exception
// here leaves the loop in decodedResponse, so one bad entry fails the whole answer.
GutenbergCatalogue::Entry entry(const nlohmann::json& item) {
    json::object(item, "A result");
    GutenbergCatalogue::Entry entry;
    entry.id = requiredInteger(item, "id");
    entry.title = json::requiredString(item, "title");
    const nlohmann::json* authorList = json::member(item, "authors");
    if (!authorList) throw json::Unreadable("\"authors\" is missing.");
    entry.authors = authors(*authorList, "authors");
    if (const nlohmann::json* translators = json::member(item, "translators"))
        entry.translators = authors(*translators, "translators");
    const nlohmann::json* formats = json::member(item, "formats");
    if (!formats) throw json::Unreadable("\"formats\" is missing.");
    json::object(*formats, "\"formats\"");
    for (const auto& [type, address] : formats->items()) {
        if (!address.is_string()) throw json::Unreadable("A format's address is not a text.");
        entry.formats.emplace(type, address.get<std::string>());
    }
    entry.downloadCount = optionalInteger(item, "download_count");
    return entry;
}

// The title up to its first line feed (one not part of a CR LF pair), empty pieces skipped.
std::string firstLine(const std::string& title) {
    std::size_t pieceStart = 0;
    // i runs one past the last character, so that the end of the title closes the final piece.
    for (std::size_t i = 0; i <= title.size(); ++i) {
        // A CR LF pair does not split, so "A\r\nB" comes back whole. In "\nWalden\nor Life" the
        // split at 0 gives an empty piece and moves the start to 1, and the split at 7 returns
        // "Walden".
        bool splits = i == title.size() || (title[i] == '\n' && (i == 0 || title[i - 1] != '\r'));
        if (!splits) continue;
        if (i > pieceStart) return title.substr(pieceStart, i - pieceStart);
        pieceStart = i + 1;
    }
    // Reached only for a title that is empty or all line feeds, which is returned unchanged.
    return title;
}

// The events of one OPDS search feed.
class OPDSReader final : public XMLElements::Events {
  public:
    // Keeps a reference, so the hosts must outlive the reader.
    explicit OPDSReader(const GutenbergCatalogue::Hosts& hosts)
        : hosts_(hosts) {}

    void started(const std::string& name, const std::map<std::string, std::string>&) override {
        if (name == "entry") {
            inEntry_ = true;
            id_.clear();
            title_.clear();
            content_.clear();
        }
        // Every start tag drops the current field and only these three names set one again. Text
        // inside a child element, or after it closes, is therefore not collected.
        field_ = nullptr;
        if (name == "id")
            field_ = &id_;
        else if (name == "title")
            field_ = &title_;
        else if (name == "content")
            field_ = &content_;
    }
    void characters(std::string_view text) override {
        // Appending joins text that arrives in several pieces. The feed's own id and title lie
        // outside an entry, so inEntry_ keeps them out.
        if (inEntry_ && field_) field_->append(text);
    }
    void ended(const std::string& name) override {
        field_ = nullptr;
        if (name != "entry") return;
        inEntry_ = false;
        auto number = GutenbergCatalogue::bookNumber(id_);
        // An entry whose id holds no book number is not a book and is dropped, as is one with a
        // blank title.
        if (!number) return;
        std::string title(trimmedWhitespace(title_));
        if (title.empty()) return;
        auto [author, downloads] = GutenbergCatalogue::readContent(content_);
        // The feed supplies no translator, hence the nullopt. The text address is worked out from
        // the number, not read from the feed.
        books.emplace_back(*number, std::move(title), std::move(author), std::nullopt,
                           GutenbergCatalogue::textURL(*number, hosts_), downloads,
                           CatalogueBook::Library::gutenberg);
    }

    std::vector<CatalogueBook> books;

  private:
    const GutenbergCatalogue::Hosts& hosts_;
    bool inEntry_ = false;
    std::string* field_ = nullptr; // the element being read, when it is one of the three
    std::string id_, title_, content_;
};

// A negative limit means none; converted directly, it would become a huge unsigned number.
std::size_t clampedLimit(int limit) {
    return limit < 0 ? 0 : std::size_t(limit);
}

// Asks for three times the limit, because search drops repeated editions before it cuts the list:
// a limit of 20 fetches up to 60. Where the product would overflow, the largest int is used.
int fetchCount(int limit) {
    if (limit <= 0) return 0;
    return limit > std::numeric_limits<int>::max() / 3 ? std::numeric_limits<int>::max() : limit * 3;
}

} // namespace

// Each address has its own key and its own public default, so one can be changed without the
// others.
GutenbergCatalogue::Hosts GutenbergCatalogue::Hosts::configured(const UserDefaults& defaults) {
    Hosts hosts;
    hosts.site = WebServiceAddress::setting(siteKey, publicSite, defaults);
    hosts.service = WebServiceAddress::setting(serviceKey, publicService, defaults);
    hosts.mirror1 = WebServiceAddress::setting(mirror1Key, publicMirror1, defaults);
    hosts.mirror2 = WebServiceAddress::setting(mirror2Key, publicMirror2, defaults);
    return hosts;
}

GutenbergCatalogue::GutenbergCatalogue(double mirrorHeadStart, Load load, Hosts hosts)
    : mirrorHeadStart(mirrorHeadStart)
    , load(std::move(load))
    , hosts(std::move(hosts)) {}

bool GutenbergCatalogue::Entry::hasPlainText() const {
    return std::any_of(formats.begin(), formats.end(), [](const auto& format) {
        // The prefix test accepts types with a parameter, such as "text/plain; charset=utf-8". A
        // zipped text does not count.
        return format.first.starts_with("text/plain") && !format.second.ends_with(".zip");
    });
}

// Only the first author is shown, but all translators are joined. formats merely decides whether
// there is a text address; the address itself is built from the id.
CatalogueBook GutenbergCatalogue::Entry::book(const Hosts& hosts) const {
    std::optional<std::string> author;
    if (!authors.empty()) author = readableAuthor(authors.front().name);
    std::vector<std::string> translatorNames;
    if (translators)
        for (const Author& translator : *translators)
            translatorNames.push_back(translator.name);
    return CatalogueBook(id, firstLine(title), std::move(author), readableTranslator(translatorNames),
                         hasPlainText() ? textURL(id, hosts) : std::nullopt, downloadCount.value_or(0),
                         CatalogueBook::Library::gutenberg);
}

// The first non-empty answer wins. Failing that, an empty answer from either service outranks an
// error from the other, and an error is thrown only when neither service answered.
std::vector<CatalogueBook> GutenbergCatalogue::search(std::string_view query, int limit,
                                                      std::stop_token stop) const {
    const std::string trimmed(trimmedWhitespace(query));
    if (trimmed.empty()) return {};
    const int fetch = fetchCount(limit);
    // The lambdas refer to locals of this call, so they must not outlast it.
    const std::vector<std::function<std::vector<CatalogueBook>(std::stop_token)>> children{
        [&](std::stop_token childStop) { return searchGutenberg(trimmed, fetch, std::move(childStop)); },
        [&](std::stop_token childStop) { return searchGutendex(trimmed, fetch, std::move(childStop)); },
    };
    std::optional<std::vector<CatalogueBook>> won;
    std::exception_ptr firstError;
    bool sawEmpty = false;
    // Returning true settles the race; false leaves it open for the other service. An empty list
    // does not settle it, as the other catalogue may still know the book.
    detail::race<std::vector<CatalogueBook>>(children, std::move(stop), [&](auto&& outcome) {
        if (outcome.error) {
            if (!firstError) firstError = outcome.error;
            return false;
        }
        if (outcome.value->empty()) {
            sawEmpty = true;
            return false;
        }
        won = std::move(outcome.value);
        return true;
    });
    if (won) {
        // Repeats go before the cut; the other way round, a page of 20 could shrink to a few
        // books.
        auto books = oneEditionEach(*won);
        if (books.size() > clampedLimit(limit))
            books.erase(books.begin() + std::ptrdiff_t(clampedLimit(limit)), books.end());
        return books;
    }
    if (sawEmpty) return {};
    if (firstError) std::rethrow_exception(firstError);
    // Left for a race that ended with no outcome recorded.
    throw DictionaryError::notFound(trimmed);
}

std::vector<CatalogueBook> GutenbergCatalogue::searchGutendex(std::string_view query, int limit,
                                                              std::stop_token stop) const {
    auto url =
        CatalogueRequest::url(hosts.service + "/books/",
                              {{"search", std::string(query)}, {"languages", "en"}, {"sort", "popular"}});
    if (!url) return {};
    const Response response = decodedResponse(CatalogueRequest::body(load, *url, std::move(stop)));
    std::vector<CatalogueBook> books;
    for (const Entry& entry : response.results) {
        // Tested before adding, so a limit of 0 gives an empty list.
        if (books.size() >= clampedLimit(limit)) break;
        books.push_back(entry.book(hosts));
    }
    return books;
}

std::vector<CatalogueBook> GutenbergCatalogue::searchGutenberg(std::string_view query, int limit,
                                                               std::stop_token stop) const {
    auto url = CatalogueRequest::url(hosts.site + "/ebooks/search.opds/", {{"query", std::string(query)}});
    if (!url) return {};
    auto books = booksInFeed(CatalogueRequest::body(load, *url, std::move(stop)), hosts);
    // Unlike malformed JSON, an unreadable feed becomes an empty list, which search treats as an
    // answer and not as an error.
    if (!books) return {};
    if (books->size() > clampedLimit(limit))
        books->erase(books->begin() + std::ptrdiff_t(clampedLimit(limit)), books->end());
    return std::move(*books);
}

// Both the strict reader's own exception and the JSON library's are turned into one decoding
// error, so callers need not know about either.
GutenbergCatalogue::Response GutenbergCatalogue::decodedResponse(std::string_view body) {
    try {
        const nlohmann::json answer = json::parse(body);
        json::object(answer, "The answer");
        const nlohmann::json* results = json::member(answer, "results");
        if (!results) throw json::Unreadable("\"results\" is missing.");
        json::array(*results, "\"results\"");
        Response response;
        response.results.reserve(results->size());
        for (const auto& item : *results)
            response.results.push_back(entry(item));
        return response;
    } catch (const json::Unreadable& error) {
        throw DictionaryError::decoding(error.what());
    } catch (const nlohmann::json::exception& error) {
        throw DictionaryError::decoding(error.what());
    }
}

// Gives nullopt when the feed cannot be walked, but an empty list when it can and holds no books.
std::optional<std::vector<CatalogueBook>> GutenbergCatalogue::booksInFeed(std::string_view feed,
                                                                          const Hosts& hosts) {
    OPDSReader reader(hosts);
    if (!XMLElements::walk(feed, reader)) return std::nullopt;
    return std::move(reader.books);
}

// Book 1342 gives /cache/epub/1342/pg1342.txt under the site address.
std::optional<std::string> GutenbergCatalogue::textURL(std::int64_t forBook, const Hosts& hosts) {
    const std::string n = std::to_string(forBook);
    return HTTP::encodedURL(hosts.site + "/cache/epub/" + n + "/pg" + n + ".txt");
}

// The order sets the priority, since text delays each source by its position. An address that
// cannot be encoded is left out, and the later ones move up. Numbers below 1 have no sources.
std::vector<std::string> GutenbergCatalogue::textSources(std::int64_t forBook) const {
    if (forBook < 1) return {};
    const std::string n = std::to_string(forBook);
    std::vector<std::string> sources;
    for (auto address : {hosts.site + "/cache/epub/" + n + "/pg" + n + ".txt",
                         hosts.mirror1 + "/gutenberg/" + shelfPath(forBook) + "/" + n + "-0.txt",
                         hosts.mirror2 + "/cache/epub/" + n + "/pg" + n + ".txt"})
        if (auto url = HTTP::encodedURL(address)) sources.push_back(std::move(*url));
    return sources;
}

// Each digit but the last becomes a folder, followed by the whole number: 1342 gives "1/3/4/1342"
// and 10 gives "1/10". A single digit goes under 0, so 7 gives "0/7".
std::string GutenbergCatalogue::shelfPath(std::int64_t forBook) {
    const std::string n = std::to_string(forBook);
    if (n.size() < 2) return "0/" + n;
    std::string path;
    for (std::size_t i = 0; i + 1 < n.size(); ++i) {
        path += n[i];
        path += '/';
    }
    return path + n;
}

std::string GutenbergCatalogue::text(const CatalogueBook& of, std::stop_token stop) const {
    // For a Gutenberg book this address only shows that a text exists; the addresses fetched are
    // rebuilt from the id.
    if (!of.textURL()) throw DictionaryError::notFound(of.title());
    if (of.library() != CatalogueBook::Library::gutenberg) {
        // An address from another catalogue's answer: never an arbitrary scheme or a local address.
        if (!CatalogueRequest::isFetchable(*of.textURL(), hosts.site))
            throw DictionaryError::notFound(of.title());
        // Another library's book has just this one address, so there is no race.
        return text(*of.textURL(), std::move(stop));
    }
    const std::vector<std::string> sources = textSources(of.id());
    if (sources.empty()) throw DictionaryError::notFound(of.title());

    std::vector<std::function<std::string(std::stop_token)>> children;
    for (std::size_t position = 0; position < sources.size(); ++position) {
        // position is captured by value because the loop changes it; sources is captured by
        // reference and must not change or go away while the children run.
        children.emplace_back([this, &sources, position](std::stop_token childStop) {
            if (position > 0) {
                // Waits 0, 1 and 2 head starts in turn, so the mirrors are left alone when the
                // main site answers quickly. The stop check afterwards keeps a cancelled child
                // from sending its request.
                detail::sleepFor(mirrorHeadStart * double(position), childStop);
                if (childStop.stop_requested()) throw detail::cancelled();
            }
            return text(sources[position], childStop);
        });
    }
    std::optional<std::string> won;
    std::exception_ptr firstError;
    detail::race<std::string>(children, std::move(stop), [&](auto&& outcome) {
        if (outcome.value) {
            won = std::move(outcome.value);
            return true;
        }
        // A cancellation says nothing about the book, so it is not kept as the error to report.
        if (!outcome.isCancellation() && !firstError) firstError = outcome.error;
        return false;
    });
    if (won) return std::move(*won);
    if (firstError) std::rethrow_exception(firstError);
    throw DictionaryError::notFound(of.title());
}

// The order is fixed: fetch the bytes, decode them to text, then let GutenbergText pick out the
// body.
std::string GutenbergCatalogue::text(const std::string& at, std::stop_token stop) const {
    return GutenbergText::body(
        CatalogueRequest::decodedText(CatalogueRequest::body(load, at, std::move(stop))));
}

// Two books are the same edition when title, author and translator agree after lower-casing,
// trimming and Unicode normalisation. The first is kept, so the ranking of the answer survives,
// and another translation stays a separate book.
std::vector<CatalogueBook> GutenbergCatalogue::oneEditionEach(const std::vector<CatalogueBook>& books) {
    std::set<std::string> seen;
    std::vector<CatalogueBook> kept;
    auto part = [](std::string_view value) { return text::nfc(trimmedWhitespace(text::lowercased(value))); };
    for (const CatalogueBook& book : books) {
        // The separator keeps the parts apart: without it, "ab" with "c" and "a" with "bc" would
        // make the same key. A missing author counts as an empty one.
        std::string key = part(book.title()) + '\x1F' + part(book.author().value_or("")) + '\x1F' +
                          part(book.translator().value_or(""));
        if (seen.insert(std::move(key)).second) kept.push_back(book);
    }
    return kept;
}

// Turns "Doe, Jane" into "Jane Doe". Only the first comma after some text splits, so "Doe, Jane,
// Jr." becomes "Jane, Jr. Doe". A name that does not give two non-blank parts is returned as it
// came.
std::string GutenbergCatalogue::readableAuthor(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != ',') continue;
        if (i > pieceStart) {
            pieces.push_back(name.substr(pieceStart, i - pieceStart));
            // A comma at the very end adds no second piece, so "Homer," stays unchanged.
            if (i + 1 < name.size()) pieces.push_back(name.substr(i + 1));
            // Past the end on purpose, so that the check after the loop does not add the rest a
            // second time.
            pieceStart = name.size() + 1;
            break;
        }
        pieceStart = i + 1;
    }
    if (pieceStart < name.size()) pieces.push_back(name.substr(pieceStart));
    if (pieces.size() == 2) {
        std::string_view surname = trimmedSpaces(pieces[0]), given = trimmedSpaces(pieces[1]);
        if (!surname.empty() && !given.empty()) return std::string(given) + " " + std::string(surname);
    }
    return std::string(name);
}

// Drops a final bracketed role, so "Doe, Jane (Translator)" becomes "Doe, Jane". The role is
// compared in lower case and without outer spaces; brackets with other words stay, as in "Doe, J.
// (Jane)".
std::string GutenbergCatalogue::withoutRole(std::string_view name) {
    static const std::set<std::string, std::less<>> roles{"translator", "trans.", "trans",
                                                          "editor",     "ed.",    "author"};
    std::string_view trimmed = trimmedWhitespace(name);
    if (trimmed.ends_with(')')) {
        std::size_t open = trimmed.rfind('(');
        if (open != std::string_view::npos) {
            // The length leaves out both brackets: the text runs from just after the opening one
            // to just before the last character.
            std::string role = text::lowercased(trimmed.substr(open + 1, trimmed.size() - 1 - open - 1));
            if (roles.contains(trimmedSpaces(role)))
                return std::string(trimmedSpaces(trimmed.substr(0, open)));
        }
    }
    return std::string(trimmed);
}

std::optional<std::string> GutenbergCatalogue::readableTranslator(const std::vector<std::string>& names) {
    std::vector<std::string> readable;
    for (const std::string& name : names) {
        // The role must go first: swapped with it in place, "Doe, Jane (Translator)" would read
        // "Jane (Translator) Doe".
        std::string one = readableAuthor(withoutRole(name));
        if (!one.empty()) readable.push_back(std::move(one));
    }
    if (readable.empty()) return std::nullopt;
    std::string joined = readable.front();
    // Only the last name is joined with "and": three names give "A, B and C", two give "A and B".
    for (std::size_t i = 1; i < readable.size(); ++i)
        joined += (i + 1 == readable.size() ? " and " : ", ") + readable[i];
    return joined;
}

// An id that contains "/ebooks/1342.opds" gives 1342. Without digits right after the marker, as in
// "/ebooks/search.opds", there is no number.
std::optional<std::int64_t> GutenbergCatalogue::bookNumber(std::string_view inFeedID) {
    constexpr std::string_view ebooks = "/ebooks/";
    std::size_t found = inFeedID.find(ebooks);
    if (found == std::string_view::npos) return std::nullopt;
    std::string_view rest = inFeedID.substr(found + ebooks.size());
    std::size_t runEnd = 0;
    text::CharacterWalker walker(rest);
    // Walks whole characters, since a number character may take several bytes; the run is then
    // refused below unless it is all ASCII digits.
    while (runEnd < rest.size()) {
        std::size_t next = walker.next(runEnd);
        if (!text::isNumberCharacter(rest.substr(runEnd, next - runEnd))) break;
        runEnd = next;
    }
    if (runEnd == 0 || !rest.substr(runEnd).starts_with(".opds")) return std::nullopt;
    std::string_view run = rest.substr(0, runEnd);
    if (!std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return numbers::integer<std::int64_t>(run);
}

// The field holds either an author or a download count. "1234 downloads" gives no author and 1234;
// "Jane Doe" gives that name and 0.
std::pair<std::optional<std::string>, std::int64_t>
GutenbergCatalogue::readContent(std::string_view content) {
    std::string_view trimmed = trimmedWhitespace(content);
    if (trimmed.empty()) return {std::nullopt, 0};
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs of spaces give no empty pieces. At the end, space is set to the size and start to one
    // more, which stops the loop.
    while (start <= trimmed.size()) {
        std::size_t space = trimmed.find(' ', start);
        if (space == std::string_view::npos) space = trimmed.size();
        if (space > start) pieces.push_back(trimmed.substr(start, space - start));
        start = space + 1;
    }
    // Exactly two words are required, so an author line that merely contains "downloads" is still
    // taken as an author.
    if (pieces.size() == 2 && (pieces[1] == "downloads" || pieces[1] == "download")) {
        bool numeric = true;
        text::forEachCharacter(pieces[0], [&](std::size_t from, std::size_t to) {
            numeric = numeric && text::isNumberCharacter(pieces[0].substr(from, to - from));
        });
        if (numeric)
            if (auto count = numbers::integer<std::int64_t>(pieces[0]);
                count && pieces[0].front() != '+' && pieces[0].front() != '-')
                return {std::nullopt, *count};
    }
    // Also reached when the first word looks numeric but does not convert; the whole text then
    // stands as the author.
    return {std::string(trimmed), 0};
}

} // namespace quillmere
