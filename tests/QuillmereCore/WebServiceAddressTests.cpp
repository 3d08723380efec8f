/*
 * Runs each pair of first address and redirect target through the redirect rule twice: directly,
 * and through the callback that allowRedirects installs on a request, so the two cannot drift
 * apart.
 */
#include "QuillmereCore/WebServiceAddress.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace quillmere {
namespace {

TEST(WebServiceAddressRedirectTests, ARedirectLeadsToHTTPSOrStaysOnTheFirstAddress) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"https://se.test/feeds", "https://mirror.test/x", true},
        {"https://se.test/feeds", "https://127.0.0.1:8443/x", true},
        {"http://127.0.0.1:8123/ebooks/a", "http://127.0.0.1:8123/ebooks/b", true},
        {"http://127.0.0.1:8123/ebooks/a", "https://se.test/x", true},
        {"http://127.0.0.1:8123/ebooks/a", "http://127.0.0.1:9/x", false},
        {"http://127.0.0.1:8123/ebooks/a", "http://localhost:8123/x", false},
        {"http://127.0.0.1:8123/ebooks/a", "http://example.org:8123/x", false},
        {"https://se.test/feeds", "http://se.test/feeds", false},
        {"https://se.test/feeds", "ftp://se.test/x", false},
        {"https://se.test/feeds", "https:///x", false},
        {"https://se.test/feeds", "/relative", false},
    };
    for (const auto& [first, target, accepted] : cases) {
        EXPECT_EQ(WebServiceAddress::acceptsRedirect(first, target), accepted) << first << " -> " << target;
        HTTPRequest request;
        request.url = first;
        WebServiceAddress::allowRedirects(request);
        EXPECT_TRUE(request.followsRedirects);
        // The next line calls the callback, so an unset one must end the test here.
        ASSERT_TRUE(request.acceptsRedirect);
        EXPECT_EQ(request.acceptsRedirect(target), accepted) << first << " -> " << target;
    }
}

} // namespace
} // namespace quillmere
