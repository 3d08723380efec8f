/*
 * Checks the strict conversion of text to numbers, where the whole text has to be a number or the
 * result is empty. Decimals are read under a locale with a comma separator if one is installed,
 * and integers are tried at the edges of their type.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>

#include "QuillmereCore/Numbers.hpp"

namespace numbers = quillmere::numbers;

TEST(Numbers, DecimalReadsTheWholeTextWhateverTheLocale) {
    // A locale whose decimal separator is a comma must not change what is read.
    bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1700000000123", 1700000000123.0},
        {"1.5", 1.5},
        {"-2.25", -2.25},
        {"1e3", 1000.0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"\t1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers::decimal(c.text), c.value) << '"' << c.text << '"';
    // The length is given so that the NUL counts as text, and the literal is split so that the 3
    // does not join the octal escape.
    EXPECT_EQ(numbers::decimal(std::string_view("12\0"
                                                "3",
                                                4)),
              std::nullopt);
    // The locale belongs to the whole process, so it is put back before the skip below leaves the
    // test.
    std::setlocale(LC_ALL, "C");
    if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked in the C locale only";
}

TEST(Numbers, IntegerTakesASignAndDigitsOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-0", 0},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // Arabic-Indic digit three
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers::integer<std::int64_t>(c.text), c.value) << c.text;
    // One more than the largest 32-bit value: the range follows the requested type.
    EXPECT_EQ(numbers::integer<std::int32_t>("2147483648"), std::nullopt);
}
