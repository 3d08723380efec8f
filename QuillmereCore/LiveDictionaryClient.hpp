#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/LearningLanguage.hpp"

namespace quillmere {

// The free dictionary service: a JSON list of entries per word and language, at
// address + "/api/v2/entries/<code>/<word>". Tries the word, then its base forms.
class LiveDictionaryClient final : public DictionaryClient {
  public:
    using Load = std::function<HTTPResponse(const std::string& url, std::stop_token)>;

    static constexpr const char* publicAddress = "https://api.dictionaryapi.dev";
    // The defaults key of the service's address ("scheme://host[:port]").
    static constexpr const char* addressKey = "dictionary.freeDictionary.address";
    // The address in the standard defaults, else the public one.
    static std::string configuredAddress();

    // address: "scheme://host[:port]", no path; the client appends the path.
    explicit LiveDictionaryClient(LearningLanguage language, Load load = standardLoad,
                                  std::string address = configuredAddress());
    static HTTPRequest request(const std::string& url); // GET, timeout 15, follows redirects
    static HTTPResponse standardLoad(const std::string& url, std::stop_token stop = {});

    LearningLanguage language;
    DictionaryEntry lookup(std::string_view word) const override;
    using DictionaryClient::lookup;

    // The entry folded from the service's answer; none when it holds no usable sense. Throws
    // DictionaryError::decoding when the answer is not a list of entries.
    static std::optional<DictionaryEntry> entry(std::string_view answer);
    // A pronunciation address as the service writes it: trimmed of spaces and tabs, "https:" in front of
    // "//", characters a URL cannot hold percent-encoded; none when no absolute URL results.
    static std::optional<std::string> normalizedURL(std::string_view text);

  private:
    Load load_;
    std::string address_;
};

// Seconds every request of the web dictionaries may stay without progress.
inline constexpr double dictionaryLookupTimeout = 15;

} // namespace quillmere
