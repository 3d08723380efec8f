#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "QuillmereCore/LearningLanguage.hpp"

namespace quillmere {

// The user's own definition server: every look-up is one JSON POST to the endpoint, answered with one entry.
class AIDictionaryClient final : public DictionaryClient {
  public:
    using Post = HTTPTransport;

    // Characters of the reading sentence sent with a request.
    static constexpr std::size_t sentenceLimit = 600;
    static constexpr double timeout = 30;

    // token: the access code, trimmed; none when nothing is left.
    AIDictionaryClient(std::string endpoint, std::optional<std::string> token, Post post);
    // None when normalizedEndpoint refuses the address.
    static std::optional<AIDictionaryClient> make(std::string_view endpoint, std::optional<std::string> token,
                                                  Post post);
    // A typed server address as a request URL: trimmed, "https://" in front when it holds no "://", and then
    // https, or http only to localhost, 127.0.0.1 or ::1. The accepted text is returned unchanged otherwise.
    static std::optional<std::string> normalizedEndpoint(std::string_view text);

    LearningLanguage language = LearningLanguage::en;
    std::function<std::optional<AccountSession::Token>()> session; // AccountSession::current() unless set
    std::function<std::string()> installIdentifier;                // InstallIdentifier::current() unless set

    DictionaryEntry lookup(std::string_view word) const override;
    DictionaryEntry lookup(std::string_view word, const std::optional<std::string>& context) const override;
    DictionaryEntry preview(std::string_view word, const std::optional<std::string>& context) const override;

    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& token() const { return token_; }

    // The request of one look-up, as it is posted (word already trimmed and not empty).
    HTTPRequest request(std::string_view word, const std::optional<std::string>& context, bool preview) const;
    // The entry of a 2xx answer; none when no sense has a definition. Throws DictionaryError::decoding.
    static std::optional<DictionaryEntry> entry(std::string_view answer, std::string_view fallbackHeadword);

  private:
    DictionaryEntry fetch(std::string_view word, const std::optional<std::string>& context,
                          bool preview) const;

    std::string endpoint_;
    std::optional<std::string> token_;
    Post post_;
};

} // namespace quillmere
