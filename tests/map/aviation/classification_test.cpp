/*
 * Checks the two static functions that sort airports, with no database or files involved. The
 * first test settles which strings pass as a four-character code. The second shows the order of
 * the decision: kind and name can give a special class first, and the code only separates airports
 * from airfields after that.
 */
#include <gtest/gtest.h>

#include "map/aviation/aviation_database.h"

using namespace vistaro;

TEST(Classification, FourCharacterCodes) {
    // Blanks at both ends are dropped, including \x1f, \x1c and the em space U+2003. The dotless i
    // (U+0131) upper-cases to a plain I, so the last entry passes as EDII. The literals are split
    // because a hex escape would otherwise swallow the E, D or F after it.
    for (const char* code : {"EDDF", "eddf", "  EDDF ", "K1A5", "0000", "\tEDDF\r\n",
                             "\x1f"
                             "EDDF\x1c",
                             "\xE2\x80\x83"
                             "EDDF",
                             "ED\xC4\xB1"
                             "I"}) {
        EXPECT_TRUE(AviationDatabase::is_icao_code(code)) << code;
    }
    // DEL and \x01 are not blanks, so they stay and spoil the code. A-umlaut followed by DDF has
    // four characters, but the first is still outside ASCII after upper-casing.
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
    // EDHP is a valid code, yet the kind "heliport" wins. "Seaplane" counts in the kind but not in
    // the name, so "Seaplane Field" falls through to its code EDSF and becomes an airport, while
    // DE-0042 has seven characters and gives an airfield.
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
        // Letter case folded word by word, overlaps, words at the very end
        // and near misses.
        {"HeLiCoPtEr", "Base", "EDAB", DisplayClass::kHeliport},
        {"small_airport", "Heliheliport", "DE-0043", DisplayClass::kHeliport},
        {"small_airport", "Old helipor", "DE-0044", DisplayClass::kAirfield},
        {"SEAPLANE", "Bay", "EDSB", DisplayClass::kSeaplaneBase},
        {"small_airport", "Seaplane Field", "EDSF", DisplayClass::kAirport},
        // Beyond ASCII the Unicode case mapping decides: no match through
        // an accent or a dotted capital I.
        {"small_airport", "H\xC3\xA9lipad", "DE-0045", DisplayClass::kAirfield},
        {"small_airport", "HEL\xC4\xB0PORT", "DE-0046", DisplayClass::kAirfield},
        {"small_airport", "M\xC3\xBCnchen Heliport", "DE-0047", DisplayClass::kHeliport},
        {"Heli\xC3\xA9", "Base", "EDAB", DisplayClass::kHeliport},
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
