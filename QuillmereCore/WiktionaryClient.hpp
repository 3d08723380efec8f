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

// Wiktionary's definition service: the definitions of a word in every language, as HTML, at
// address + "/api/rest_v1/page/definition/<word>". Keeps the block of its study language.
class WiktionaryClient final : public DictionaryClient {
  public:
    using Load = std::function<HTTPResponse(const std::string& url, std::stop_token)>;

    static constexpr const char* publicAddress = "https://en.wiktionary.org";
    static constexpr const char* addressKey = "dictionary.wiktionary.address";
    static constexpr const char* userAgent = "Quillmere/0.1 (vocabulary app)";
    // The address in the standard defaults, else the public one.
    static std::string configuredAddress();

    // address: "scheme://host[:port]", no path; page links are address + "/wiki/<headword>".
    explicit WiktionaryClient(LearningLanguage language, Load load = standardLoad,
                              std::string address = configuredAddress());
    static HTTPRequest request(const std::string& url); // GET, timeout 15, follows redirects, User-Agent
    static HTTPResponse standardLoad(const std::string& url, std::stop_token stop = {});

    LearningLanguage language;
    DictionaryEntry lookup(std::string_view word) const override;
    using DictionaryClient::lookup;

    // The entry folded from the answer's block for language, with headword and its page link at address;
    // none when no usable definition is left. Throws DictionaryError::decoding for an unreadable answer.
    static std::optional<DictionaryEntry> entry(std::string_view answer, LearningLanguage language,
                                                const std::string& headword, const std::string& address);

  private:
    Load load_;
    std::string address_;
};

} // namespace quillmere
