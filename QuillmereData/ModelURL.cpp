/*
 * Has libcurl check that a stored address parses, then returns the caller's text exactly as it
 * came, not in libcurl's normalised form.
 */
#include "QuillmereData/ModelURL.hpp"

#include <curl/curl.h>

namespace quillmere {

std::optional<std::string> ModelURL::parse(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    bool parsed = curl_url_set(url, CURLUPART_URL, text->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(url);
    if (!parsed) return std::nullopt;
    return text;
}

} // namespace quillmere
