/*
 * Searches an OPDS feed for books and fetches the text of a chosen one. A search passes the loaded
 * feed through FeedReader, which collects raw entries, and then through book, which drops the
 * unusable ones and gives the rest a numeric identifier. The text call takes such a book back,
 * checks its address and hands the decoded document to EPUBReader. Nothing is kept between calls
 * except the loader and the site address.
 */
#include "QuillmereCore/StandardEbooksCatalogue.hpp"

#include <algorithm>

#include "QuillmereCore/EPUBReader.hpp"
#include "QuillmereCore/Text.hpp"
#include "QuillmereCore/WebServiceAddress.hpp"
#include "QuillmereCore/XMLElements.hpp"

namespace quillmere {

namespace {

std::string trimmedWhitespace(std::string_view text) {
    return std::string(text::trimmedView(text, text::isWhitespaceOrNewline));
}

// The events of one feed.
class FeedReader final : public XMLElements::Events {
  public:
    void started(const std::string& name, const std::map<std::string, std::string>& attributes) override {
        path_.push_back(name);
        // Drops text seen before this tag, such as indentation, so that an element's text doesn't
        // start with its parent's.
        buffer_.clear();
        if (name == "entry") current_.emplace();
        if (current_ && name == "link") {
            auto type = attributes.find("type");
            auto href = attributes.find("href");
            // Links of other types are passed over; when several links qualify, the last one
            // stays.
            if (type != attributes.end() && type->second == "application/xhtml+xml" &&
                href != attributes.end() && isURL(href->second))
                current_->textURL = href->second;
        }
    }
    void characters(std::string_view text) override { buffer_.append(text); }
    void ended(const std::string& name) override {
        if (current_) {
            std::string text = trimmedWhitespace(buffer_);
            // The closing element is still on the path, so its parent is the one before it: for
            // feed, entry, author, name the parent is author. This keeps a title or id nested
            // deeper in the entry from replacing the entry's own.
            std::string_view parent = path_.size() >= 2 ? std::string_view(path_[path_.size() - 2]) : "";
            if (name == "title" && parent == "entry")
                current_->title = std::move(text);
            else if (name == "id" && parent == "entry")
                current_->id = std::move(text);
            else if (name == "name" && parent == "author")
                current_->author = std::move(text);
            else if (name == "entry") {
                // An entry is added only at its closing tag, so one cut off by the end of the feed
                // or a fault never reaches the list.
                entries.push_back(std::move(*current_));
                current_.reset();
            }
            buffer_.clear();
        }
        if (!path_.empty()) path_.pop_back();
    }

    std::vector<StandardEbooksCatalogue::Entry> entries;

  private:
    // What a URL parser accepts as written: no character a URL cannot hold, and not empty.
    static bool isURL(std::string_view href) {
        // Checks characters only; scheme and host are judged later, in text, before anything is
        // fetched.
        if (href.empty()) return false;
        for (unsigned char c : href)
            if (!HTTP::isURLCharacter(c)) return false;
        return true;
    }

    std::optional<StandardEbooksCatalogue::Entry> current_;
    std::vector<std::string> path_;
    std::string buffer_;
};

} // namespace

std::string StandardEbooksCatalogue::configuredSite(const UserDefaults& defaults) {
    return WebServiceAddress::setting(siteKey, publicSite, defaults);
}

StandardEbooksCatalogue::StandardEbooksCatalogue(Load load, std::string site)
    : load(std::move(load))
    , site(std::move(site)) {}

std::vector<CatalogueBook> StandardEbooksCatalogue::search(std::string_view query, int limit,
                                                           std::stop_token stop) const {
    const std::string trimmed = trimmedWhitespace(query);
    if (trimmed.empty()) return {};
    auto url = CatalogueRequest::url(site + "/feeds/opds/all", {{"query", trimmed}});
    if (!url) return {};
    auto books = booksInFeed(CatalogueRequest::body(load, *url, std::move(stop)));
    // A negative limit counts as 0 and empties the list. The size test must come first, as an
    // iterator moved past the end would be invalid. Unusable entries are already gone, so they
    // don't use up the limit.
    if (books.size() > std::size_t(std::max(limit, 0)))
        books.erase(books.begin() + std::max(limit, 0), books.end());
    return books;
}

std::string StandardEbooksCatalogue::text(const CatalogueBook& of, std::stop_token stop) const {
    // A book from another library or without a text address is reported as not found before any
    // request is made.
    if (of.library() != CatalogueBook::Library::standardEbooks || !of.textURL())
        throw DictionaryError::notFound(of.title());
    // The address came from the feed: never an arbitrary scheme or a local address.
    if (!CatalogueRequest::isFetchable(*of.textURL(), site)) throw DictionaryError::notFound(of.title());
    const std::string document =
        CatalogueRequest::decodedText(CatalogueRequest::body(load, *of.textURL(), std::move(stop)));
    return EPUBReader::text(document);
}

std::vector<StandardEbooksCatalogue::Entry> StandardEbooksCatalogue::entriesInFeed(std::string_view data) {
    FeedReader reader;
    XMLElements::walk(data, reader);
    return std::move(reader.entries);
}

std::vector<CatalogueBook> StandardEbooksCatalogue::booksInFeed(std::string_view data) {
    std::vector<CatalogueBook> books;
    for (const Entry& entry : entriesInFeed(data))
        if (auto found = book(entry)) books.push_back(std::move(*found));
    return books;
}

std::optional<CatalogueBook> StandardEbooksCatalogue::book(const Entry& from) {
    std::string title = trimmedWhitespace(from.title);
    // Without a title there is nothing to show, and without an address text could not fetch the
    // book.
    if (title.empty() || !from.textURL) return std::nullopt;
    // The feed's id is preferred, with the text address standing in when it is empty. The
    // identifier rests on this key, so a changed key gives the book a new number.
    const std::string& key = from.id.empty() ? *from.textURL : from.id;
    std::optional<std::string> author;
    if (from.author) author = trimmedWhitespace(*from.author);
    return CatalogueBook(identifier(key), std::move(title), std::move(author), std::nullopt, from.textURL, 0,
                         CatalogueBook::Library::standardEbooks);
}

std::int64_t StandardEbooksCatalogue::identifier(std::string_view forText) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Bytes are read as unsigned, so those above 127 aren't sign-extended into the high bits of
    // the hash; the multiplication wraps at 64 bits.
    for (unsigned char byte : forText) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    // Keeps results between 1,000,000,000 and 1,999,999,999: a hash ending in 123456789 gives
    // 1,123,456,789. Different keys can share a number.
    return std::int64_t(hash % 1'000'000'000ULL) + 1'000'000'000;
}

} // namespace quillmere
