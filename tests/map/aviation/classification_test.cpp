/*
 * Checks which codes count as four-character codes and how an airport's kind, name and code decide
 * its display class. The two belong together: when neither kind nor name points to a special
 * class, the code alone separates airports from airfields.
 */
#include <gtest/gtest.h>

#include "map/aviation/aviation_database.h"

using namespace vistaro;

TEST(Classification, FourCharacterCodes) {
    // Blanks and separator characters around the code are stripped, including \x1f, \x1c and the
    // wide space U+2003. The dotless i (U+0131) passes because its upper case is a plain I. The
    // literals are split because a hex escape would otherwise swallow the E and D after it as
    // further digits.
    for (const char* code : {"EDDF", "eddf", "  EDDF ", "K1A5", "0000", "\tEDDF\r\n",
                             "\x1f"
                             "EDDF\x1c",
                             "\xE2\x80\x83"
                             "EDDF",
                             "ED\xC4\xB1"
                             "I"}) {
        EXPECT_TRUE(AviationDatabase::is_icao_code(code)) << code;
    }
    // Other control characters are not stripped, and a letter such as U+00C4 stays outside ASCII
    // in upper case, so both are refused.
    for (const char* code : {"ED-F", "EDF", "EDDFX", "", "   ", "ED F",
                             "ED\x7f"
                             "F",
                             "\x01"
                             "EDDF",
                             "\xC3\x84"
                             "DDF"}) {
        EXPECT_FALSE(AviationDatabase::is_icao_code(code)) << code;
    }
}

TEST(Classification, KindNameAndCodeDecideTheClass) {
    struct Case {
        const char* kind;
        const char* name;
        const char* icao;
        DisplayClass expected;
    };
    // A heliport word in the name outweighs the kind small_airport, and case does not matter. A
    // closed field with the code EDXY is still an airport, while DE-0042 has the wrong shape and
    // gives an airfield.
    const Case cases[] = {
        {"heliport", "Hospital", "EDHP", DisplayClass::kHeliport},
        {"small_airport", "Clinic Helipad", "DE-0001", DisplayClass::kHeliport},
        {"", "City HELIPORT", "EDDX", DisplayClass::kHeliport},
        {"seaplane_base", "Lake", "EDWS", DisplayClass::kSeaplaneBase},
        {"Water aerodrome", "Lake", "X", DisplayClass::kSeaplaneBase},
        {"balloonport", "Meadow", "EDBP", DisplayClass::kBalloonport},
        {"closed", "Old Field", "EDXY", DisplayClass::kAirport},
        {"small_airport", "Strip", "DE-0042", DisplayClass::kAirfield},
        {"large_airport", "Big", "  kjfk ", DisplayClass::kAirport},
        {"", "", "", DisplayClass::kAirfield},
    };
    for (const auto& c : cases) {
        AirportItem item;
        item.airport_kind = c.kind;
        item.name = c.name;
        item.icao = c.icao;
        EXPECT_EQ(AviationDatabase::classify_airport(item), c.expected)
            << c.kind << " / " << c.name;
    }
}
