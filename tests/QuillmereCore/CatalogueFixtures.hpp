/*
 * Stands in for the network in catalogue tests: a load function that answers by URL prefix, and
 * canned JSON, feed and plain-text bodies for it to return. A test registers routes on a
 * RoutedLoad, passes on the function from load(), then asks the same object which URLs were
 * requested and whether every call has ended. Routes have to be in place before the first request,
 * because they are read without a lock; the URL log and the count share a mutex, so requests may
 * come from several threads. The blocking and sleeping helpers let a handler hold a request open
 * or delay its answer.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "QuillmereCore/GutenbergCatalogue.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "WebDictionaryFixtures.hpp"

namespace quillmere::testing {

// Each host has an address of its own, and none is the start of another, so a route or a check on
// one prefix can't match a neighbour. The .test domain is reserved, so a request that slipped past
// the fake would find no public site.
inline GutenbergCatalogue::Hosts testHosts() {
    GutenbergCatalogue::Hosts hosts;
    hosts.site = "https://site.test";
    hosts.service = "https://service.test";
    hosts.mirror1 = "https://mirror1.test";
    hosts.mirror2 = "https://mirror2.test";
    return hosts;
}
// Shares its first letters with the service host, so a route needs the prefix at least as far as
// the dot to tell them apart.
inline constexpr const char* standardEbooksSite = "https://se.test";

// Blocks until stop is requested (at most five seconds), then fails as the transport does when cancelled.
inline HTTPResponse untilStopped(std::stop_token stop) {
    std::mutex mutex;
    // The _any variant is required: std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nobody notifies, and the predicate stays false, so a spurious wake-up goes back to waiting.
    // A stop request ends the wait, at once if it was made before the call. The result is ignored,
    // so running out of time throws the same cancelled failure.
    never.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
    throw HTTP::Failure(HTTP::Failure::Kind::cancelled, "The request was cancelled.");
}

// Takes no stop token: a handler that calls this sleeps its full time even after its request is
// cancelled.
inline void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A load that answers by the URL's start, through a handler per route (404 for anything else), records
// every URL asked for and counts the calls that have ended.
class RoutedLoad {
  public:
    using Handler = std::function<HTTPResponse(std::stop_token)>;

    void route(std::string prefix, Handler handler) {
        routes_.emplace_back(std::move(prefix), std::move(handler));
    }
    void route(std::string prefix, int status, std::string body) {
        // The lambda is not mutable, so its body stays intact and the route gives the same answer
        // however often it is asked.
        route(std::move(prefix), [status, body = std::move(body)](std::stop_token) {
            return HTTPResponse{status, body};
        });
    }

    std::function<HTTPResponse(const std::string&, std::stop_token)> load() {
        // Captures this, so the RoutedLoad must outlive every copy of the function and every call
        // still running.
        return [this](const std::string& url, std::stop_token stop) {
            {
                // The lock ends with this block. Held any longer, it would make requests wait for
                // one another's handlers, and Ended's destructor would deadlock on the same mutex.
                std::lock_guard lock(mutex_);
                urls_.push_back(url);
            }
            // Counting in a destructor covers every way out: a handler's answer, the 404, and an
            // exception such as the one untilStopped throws.
            struct Ended {
                RoutedLoad& load;
                ~Ended() {
                    std::lock_guard lock(load.mutex_);
                    ++load.ended_;
                }
            } ended{*this};
            for (const auto& [prefix, handler] : routes_)
                if (url.starts_with(prefix)) return handler(stop);
            // An unmatched URL is still recorded and counted as ended.
            return HTTPResponse{404, ""};
        };
    }
    std::vector<std::string> urls() const {
        // Returns a copy made under the lock, so the caller can walk it while other threads add to
        // the log. Concurrent requests appear in the order they took the lock, which can vary
        // between runs.
        std::lock_guard lock(mutex_);
        return urls_;
    }
    // Calls made and calls ended are equal once no request outlives its operation.
    bool allEnded() const {
        // One lock covers both numbers. With three calls made and one still blocked, it compares 2
        // with 3 and gives false; before any call it compares 0 with 0 and gives true.
        std::lock_guard lock(mutex_);
        return ended_ == urls_.size();
    }
    bool asked(std::string_view prefix) const {
        // Works on the copy from urls() and must not take the lock itself, since the mutex is not
        // recursive.
        for (const auto& url : urls())
            if (url.starts_with(prefix)) return true;
        return false;
    }

  private:
    std::vector<std::pair<std::string, Handler>> routes_;
    // Guards urls_ and ended_, not routes_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    // Never exceeds urls_.size(), because a URL is logged before its Ended exists.
    std::size_t ended_ = 0;
};

// A page of the JSON catalogue service, as it answers a search.
inline const char* gutendexPage = R"json({"count":4,"next":null,"previous":null,"results":[
 {"id":158,"title":"Emma","authors":[{"name":"Austen, Jane","birth_year":1775,"death_year":1817}],
  "summaries":["A novel."],"translators":[],"subjects":["England -- Fiction"],"bookshelves":[],
  "languages":["en"],"copyright":false,"media_type":"Text",
  "formats":{"text/html":"https://www.gutenberg.org/ebooks/158.html.images",
             "application/epub+zip":"https://www.gutenberg.org/ebooks/158.epub3.images",
             "text/plain; charset=us-ascii":"https://www.gutenberg.org/ebooks/158.txt.utf-8",
             "image/jpeg":"https://www.gutenberg.org/cache/epub/158/pg158.cover.medium.jpg"},
  "download_count":21450},
 {"id":2600,"title":"War and Peace\nBook One","authors":[{"name":"Tolstoy, Leo, graf"}],
  "translators":[{"name":"Maude, Louise (Translator)"},{"name":"(editor)"},{"name":"Maude, Aylmer"}],
  "formats":{"text/plain":"https://www.gutenberg.org/files/2600/2600-0.zip"},"download_count":null},
 {"id":19,"title":"\nThe Song of Hiawatha","authors":[],"formats":{},"copyright":null},
 {"id":1342,"title":"Emma","authors":[{"name":"Jane Austen"}],"translators":null,
  "formats":{"text/plain; charset=utf-8":"https://www.gutenberg.org/ebooks/1342.txt.utf-8"},"download_count":7}
]})json";

// Project Gutenberg's OPDS search feed: navigation entries, book entries with an author or a download
// count as content, and an entry without a usable id.
inline const char* opdsFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:dcterms="http://purl.org/dc/terms/"
      xmlns:opds="http://opds-spec.org/" xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">
<id>https://www.gutenberg.org/ebooks/search.opds/?query=emma</id>
<updated>2026-12-17T09:00:00Z</updated>
<title>Books: emma (sorted by popularity)</title>
<author><name>Project Gutenberg</name><uri>https://www.gutenberg.org</uri></author>
<opensearch:itemsPerPage>25</opensearch:itemsPerPage>
<entry>
<updated>2026-12-17T09:00:00Z</updated>
<id>https://www.gutenberg.org/ebooks/search.opds/?sort_order=title&amp;query=emma</id>
<title>Sort Alphabetically by Title</title>
<content type="text"></content>
</entry>
<entry>
<updated>2026-12-17T09:00:00Z</updated>
<title>Emma</title>
<content type="text">Jane Austen</content>
<id>https://www.gutenberg.org/ebooks/158.opds</id>
<link type="application/atom+xml;profile=opds-catalog" rel="subsection" href="/ebooks/158.opds"/>
<link type="image/png" rel="http://opds-spec.org/image/thumbnail" href="/cache/epub/158/pg158.cover.small.jpg"/>
</entry>
<entry>
<updated>2026-12-17T09:00:00Z</updated>
<title>
  Emma: A Play
</title>
<content type="text">  1234 downloads </content>
<id>https://www.gutenberg.org/ebooks/54321.opds</id>
</entry>
<entry>
<title>Persuasion</title><content type="text">Jane Austen</content>
<id>https://www.gutenberg.org/ebooks/105</id>
</entry>
<entry>
<title>   </title><content type="text">Nobody</content>
<id>https://www.gutenberg.org/ebooks/7.opds</id>
</entry>
</feed>
)";

// An OPDS feed with no book entries.
inline const char* emptyOpdsFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><id>https://www.gutenberg.org/ebooks/search.opds/?query=x</id>
<title>No books found</title></feed>)";

// The Standard Ebooks catalogue feed: several authors, several links, an id inside a source element.
inline const char* standardEbooksFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:dc="http://purl.org/dc/terms/" xmlns:schema="http://schema.org/">
<id>https://standardebooks.org/feeds/opds/all</id>
<title>All Standard Ebooks</title>
<author><name>Standard Ebooks</name><uri>https://standardebooks.org</uri></author>
<entry>
<id>https://standardebooks.org/ebooks/jane-austen/emma</id>
<dc:identifier>url:https://standardebooks.org/ebooks/jane-austen/emma</dc:identifier>
<title>Emma</title>
<author><name>Jane Austen</name><uri>https://standardebooks.org/ebooks/jane-austen</uri></author>
<source><id>https://www.gutenberg.org/ebooks/158</id><title>Emma (source)</title></source>
<link href="https://standardebooks.org/ebooks/jane-austen/emma/downloads/jane-austen_emma.epub"
      rel="http://opds-spec.org/acquisition/open-access" type="application/epub+zip"/>
<link href="https://standardebooks.org/ebooks/jane-austen/emma/text/single-page"
      rel="http://opds-spec.org/acquisition/open-access" type="application/xhtml+xml"/>
</entry>
<entry>
<id>https://standardebooks.org/ebooks/william-shakespeare_john-fletcher/the-two-noble-kinsmen</id>
<title>
  The Two Noble Kinsmen
</title>
<author><name>William Shakespeare</name></author>
<author><name> John Fletcher </name></author>
<link href="https://standardebooks.org/ebooks/kinsmen/text/old" type="application/xhtml+xml"/>
<link href="https://standardebooks.org/ebooks/kinsmen/text/single-page" type="application/xhtml+xml"/>
</entry>
<entry>
<id></id>
<title>Untitled Ids One</title>
<link href="https://standardebooks.org/ebooks/same/text/single-page" type="application/xhtml+xml"/>
</entry>
<entry>
<id>  </id>
<title>Untitled Ids Two</title>
<author><name>   </name></author>
<link href="https://standardebooks.org/ebooks/same/text/single-page" type="application/xhtml+xml"/>
</entry>
<entry>
<id>https://standardebooks.org/ebooks/no-text</id>
<title>Only an EPUB</title>
<link href="https://standardebooks.org/ebooks/no-text/x.epub" type="application/epub+zip"/>
</entry>
<entry>
<id>https://standardebooks.org/ebooks/no-title</id>
<title> </title>
<link href="https://standardebooks.org/ebooks/no-title/text/single-page" type="application/xhtml+xml"/>
</entry>
</feed>
)";

// A Project Gutenberg plain text with its licence header and footer, CR LF line ends as the site serves.
inline std::string gutenbergText(std::string_view body) {
    // Starts with the UTF-8 byte order mark. A hex escape takes in every hex digit that follows,
    // so the text after it must not begin with a digit or a letter from A to F.
    std::string text = "\xEF\xBB\xBFThe Project Gutenberg eBook of Emma\r\n\r\n"
                       "This ebook is for the use of anyone anywhere in the United States.\r\n\r\n"
                       "Title: Emma\r\n\r\nAuthor: Jane Austen\r\n\r\n"
                       "*** START OF THE PROJECT GUTENBERG EBOOK EMMA ***\r\n\r\n\r\n";
    // Inserted unchanged: a body of several lines must bring its own CR LF.
    text += body;
    // The leading line ends put the END marker on its own line even when the body has no final
    // newline. The licence text after it contains START again, this time without asterisks.
    text += "\r\n\r\n*** END OF THE PROJECT GUTENBERG EBOOK EMMA ***\r\n\r\n"
            "Updated editions will replace the previous one.\r\n"
            "START: FULL LICENSE\r\nTHE FULL PROJECT GUTENBERG LICENSE\r\n";
    return text;
}

} // namespace quillmere::testing
