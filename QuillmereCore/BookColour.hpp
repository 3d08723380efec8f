#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere {

// The six shelf colours of books. The declaration order is allCases' order and breaks ties in next().
class BookColour {
  public:
    enum Value : std::uint8_t { clay, moss, indigo, plum, amber, slate };

    constexpr BookColour(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 6> allCases{clay, moss, indigo, plum, amber, slate};

    // "clay", "moss", "indigo", "plum", "amber" or "slate": what a book stores.
    std::string_view rawValue() const;
    // Exact and case-sensitive; nothing for any other text.
    static std::optional<BookColour> fromRawValue(std::string_view raw);
    // The raw value.
    std::string_view id() const;
    // The raw value too, lower case as it is.
    std::string_view label() const;

    struct Components {
        double red;
        double green;
        double blue;
        bool operator==(const Components&) const = default;
    };
    Components components() const;

    // The least-used colour among after (one element a book), the earliest in allCases on a tie.
    static BookColour next(const std::vector<BookColour>& after);

  private:
    Value value_;
};

} // namespace quillmere
