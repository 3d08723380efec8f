/*
 * Pins down the stateless helpers that turn a typed server address into request URLs, read JSON
 * replies and assemble requests. Most tests are tables of input and expected result, where
 * std::nullopt stands for input that is turned down. The last two tests cover the assembled
 * request and the address stored in the user defaults.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/ServerRequest.hpp"
#include "QuillmereCore/UserDefaults.hpp"

using quillmere::ServerRequest;

namespace {

struct EndpointCase {
    // Printed when a case fails, so the row can be found without a number.
    const char* typed;
    std::optional<std::string> endpoint;
};

} // namespace

TEST(ServerRequest, EndpointIsTheNormalisedAddressWithThePathWord) {
    const EndpointCase cases[] = {
        {"  example.com  ", "https://example.com/sync"},
        {"example.com:8443/api", "https://example.com:8443/api/sync"},
        {"https://example.com/api", "https://example.com/api/sync"},
        {"https://example.com/api/", "https://example.com/api/sync"},
        {"https://example.com", "https://example.com/sync"},
        {"https://example.com/", "https://example.com/sync"},
        {"HTTPS://Example.com/Api", "HTTPS://Example.com/Api/sync"},
        {"https://example.com/api?region=eu", "https://example.com/api/sync?region=eu"},
        {"http://localhost:8080", "http://localhost:8080/sync"},
        {"http://LOCALHOST:8080/api", "http://LOCALHOST:8080/api/sync"},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x/sync"},
        {"http://[::1]:9", "http://[::1]:9/sync"},
        {"http://example.com", std::nullopt},
        {"http://localhost.example.com", std::nullopt},
        {"http://127.0.0.2", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https:///api", std::nullopt},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerRequest::endpoint(c.typed, "sync"), c.endpoint) << c.typed;
}

TEST(ServerRequest, AccessCodeIsTrimmedAndNeverEmpty) {
    // Only the ends are trimmed, so "a b" keeps its inner space. A code that is blank after
    // trimming counts as absent.
    EXPECT_EQ(ServerRequest::accessCode(std::string("  s3cret \n")), "s3cret");
    EXPECT_EQ(ServerRequest::accessCode(std::string("a b")), "a b");
    EXPECT_EQ(ServerRequest::accessCode(std::string("   ")), std::nullopt);
    EXPECT_EQ(ServerRequest::accessCode(std::string("")), std::nullopt);
    EXPECT_EQ(ServerRequest::accessCode(std::nullopt), std::nullopt);
}

TEST(ServerRequest, PathsAndQueriesAreAddedBeforeAnyQueryTheAddressHas) {
    EXPECT_EQ(ServerRequest::appendingPath("https://h/api/family", "/invite"), "https://h/api/family/invite");
    // The query has to stay last, so the new path is inserted ahead of "?r=eu" rather than put at
    // the end of the string.
    EXPECT_EQ(ServerRequest::appendingPath("https://h/family?r=eu", "/invite"),
              "https://h/family/invite?r=eu");
    EXPECT_EQ(ServerRequest::appendingQuery("https://h/family/x", "connection=1"),
              "https://h/family/x?connection=1");
    // A second query part joins with "&", because the address already has its "?".
    EXPECT_EQ(ServerRequest::appendingQuery("https://h/family/x?r=eu", "connection=1"),
              "https://h/family/x?r=eu&connection=1");
    // Swapping the last segment leads from the session address to its sibling, and keeps both the
    // leading path and the query.
    EXPECT_EQ(ServerRequest::replacingLastPathSegment("https://h/api/session", "account"),
              "https://h/api/account");
    EXPECT_EQ(ServerRequest::replacingLastPathSegment("https://h/session?r=eu", "account"),
              "https://h/account?r=eu");
}

TEST(ServerRequest, EscapedSegmentKeepsOnlyASCIILettersAndDigits) {
    // Dots and slashes are escaped too, so an identifier such as "../../account" stays one segment
    // and cannot change the path. Escaping works byte by byte: the two UTF-8 bytes C3 A9 become
    // "%C3%A9".
    EXPECT_EQ(ServerRequest::escapedSegment("k3j9.back"), "k3j9%2Eback");
    EXPECT_EQ(ServerRequest::escapedSegment("../../account"), "%2E%2E%2F%2E%2E%2Faccount");
    EXPECT_EQ(ServerRequest::escapedSegment("a b?#%~-_"), "a%20b%3F%23%25%7E%2D%5F");
    EXPECT_EQ(ServerRequest::escapedSegment("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(ServerRequest::escapedSegment(""), "");
}

TEST(ServerRequest, RefusalTextIsAStringErrorOrNothing) {
    // An empty "error" string is still a text and comes back as "", while a missing or non-string
    // one gives std::nullopt. Callers depend on the difference to decide whether to use their own
    // wording.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"error":"Try later"})", "Try later"},  {R"({"error":""})", ""},
        {R"({"error":"x","code":7})", "x"},         {R"({"error":null})", std::nullopt},
        {R"({"error":42})", std::nullopt},          {R"({"error":["x"]})", std::nullopt},
        {R"({"message":"x"})", std::nullopt},       {R"(["error","x"])", std::nullopt},
        {"<html>Bad gateway</html>", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [body, text] : cases)
        EXPECT_EQ(ServerRequest::refusalText(body), text) << body;
}

TEST(ServerRequest, IntegersAreReadExactlyOrNotAtAll) {
    // Wraps the number text in an object, so "-1" is parsed from {"n":-1}. Only Unreadable is
    // turned into std::nullopt; another exception type would still fail the test.
    auto read = [](const std::string& number) -> std::optional<std::int64_t> {
        try {
            return ServerRequest::integer(ServerRequest::object(R"({"n":)" + number + "}"), "n");
        } catch (const ServerRequest::Unreadable&) {
            return std::nullopt;
        }
    };
    // This is 2^53 + 1, which a double cannot hold, so a reader that went through double would
    // return a neighbouring value.
    EXPECT_EQ(read("9007199254740993"), 9007199254740993);
    EXPECT_EQ(read("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(read("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(read("-1"), -1);
    // Fraction and exponent forms are accepted when the value is whole: -2.5e1 is -25.
    EXPECT_EQ(read("1.0"), 1);
    EXPECT_EQ(read("-2.5e1"), -25);
    EXPECT_EQ(read("3e2"), 300);
    // The first value is one past INT64_MAX and the second is 2^64. 9007199254740993.0 is refused
    // although the same number without ".0" is read, since the fraction form cannot be relied on
    // to be exact at that size.
    for (const char* bad : {"9223372036854775808", "18446744073709551616", "9007199254740993.0", "1e19",
                            "1.5", "-0.25", "\"5\"", "true", "null"})
        EXPECT_EQ(read(bad), std::nullopt) << bad;
}

TEST(ServerRequest, HeadersGoInTheirFixedOrder) {
    auto request = ServerRequest::build({"https://h/x", "POST", 20, true, std::string_view("tok"), "{}"},
                                        std::string("code"));
    // Compared as a vector, so a changed order, a repeated header or an extra one fails.
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                                {"X-Quillmere-Session", "tok"},
                                                                {"Authorization", "Bearer code"}}));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 20);
    EXPECT_EQ(request.body, "{}");
    EXPECT_FALSE(request.followsRedirects);
    // 32 << 20 is 33,554,432 bytes, or 32 MiB.
    EXPECT_EQ(request.maximumBodySize, 32u << 20);
}

TEST(ServerRequest, TheServerAddressIsAUserSettingWithNoDefault) {
    auto folder = quillmere::filesystem::createPrivateDirectory();
    // Declared before defaults and therefore destroyed after it, so the folder outlasts the object
    // that uses a file inside it.
    quillmere::filesystem::RemoveOnExit cleanup{folder};
    quillmere::UserDefaults defaults(folder / "defaults.json");
    EXPECT_EQ(ServerRequest::address(defaults), std::nullopt);
    defaults.set("https://words.example.org/api", ServerRequest::addressKey);
    EXPECT_EQ(ServerRequest::address(defaults), "https://words.example.org/api");
}
