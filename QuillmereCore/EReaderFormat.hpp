#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quillmere {

class SQLiteReader;

// The family of e-reader a database comes from. Used like an enumeration: EReaderFormat::kindle.
class EReaderFormat {
  public:
    enum Value : std::uint8_t { kindle, kobo, pocketbook };

    constexpr EReaderFormat(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 3> allCases{kindle, kobo, pocketbook};

    // "kindle", "kobo" or "pocketbook".
    std::string_view rawValue() const;
    // Exact and case-sensitive.
    static std::optional<EReaderFormat> fromRawValue(std::string_view raw);

    // Tells the kind of reader database from its table names; never fails.
    static std::optional<EReaderFormat> detect(const SQLiteReader& reader);

  private:
    Value value_;
};

} // namespace quillmere

template <> struct std::hash<quillmere::EReaderFormat> {
    std::size_t operator()(quillmere::EReaderFormat format) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<quillmere::EReaderFormat::Value>(format)));
    }
};
