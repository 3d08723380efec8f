#pragma once

// Strict reading of JSON answers from web services, shared by the network clients. Internal.
// Null and a missing key both mean absent, unknown keys are ignored, and a value of the wrong type
// makes the whole answer unreadable: every such fault is thrown as StrictJSON::Unreadable. Texts enter
// the system here, so each is cut at its first NUL ("\u0000" in the answer).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereCore/Text.hpp"

namespace quillmere::detail::StrictJSON {

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Deeper answers are refused before parsing; no answer of the services nests this far.
inline constexpr std::size_t maximumDepth = 64;

// The whole text as one JSON value: invalid UTF-8, trailing text, NaN and over-deep nesting are unreadable.
// One leading byte-order mark is skipped (the parser does so itself).
inline nlohmann::json parse(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumDepth) throw Unreadable("The answer is nested too deeply.");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw Unreadable(std::string("The answer is not valid JSON: ") + error.what());
    }
}

inline std::string describe(std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append(1, '"').append(key).append(1, '"');
    return quoted;
}

inline const nlohmann::json& object(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) throw Unreadable(std::string(what) + " is not an object.");
    return value;
}

inline const nlohmann::json& array(const nlohmann::json& value, std::string_view what) {
    if (!value.is_array()) throw Unreadable(std::string(what) + " is not a list.");
    return value;
}

// The member under key; none when missing or null.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// A parsed text as it enters the system: valid UTF-8 already, cut at its first NUL.
inline std::string textOf(const nlohmann::json& value) {
    const auto& parsed = value.get_ref<const std::string&>();
    if (parsed.find('\0') == std::string::npos) return parsed;
    return quillmere::text::sanitizedUTF8(parsed);
}

inline std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw Unreadable(describe(key) + " is not a text.");
    return textOf(*value);
}

inline std::string requiredString(const nlohmann::json& object, std::string_view key) {
    auto value = optionalString(object, key);
    if (!value) throw Unreadable(describe(key) + " is missing.");
    return *value;
}

// A list of texts; a null or any other value inside it makes the answer unreadable.
inline std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json& object,
                                                               std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value) return std::nullopt;
    array(*value, describe(key));
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const auto& item : *value) {
        if (!item.is_string()) throw Unreadable(describe(key) + " holds a value that is not a text.");
        texts.push_back(textOf(item));
    }
    return texts;
}

// A list of objects; none when missing or null.
inline const nlohmann::json* optionalObjects(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value) return nullptr;
    array(*value, describe(key));
    for (const auto& item : *value)
        StrictJSON::object(item, "An item of " + describe(key));
    return value;
}

} // namespace quillmere::detail::StrictJSON
