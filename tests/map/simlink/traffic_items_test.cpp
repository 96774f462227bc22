/*
 * Packs known numbers and texts into the byte layout of a SimConnect data block, turns the block
 * into a JSON traffic item and checks its fields, its label and the failures. Block builds the
 * bytes; item_of wraps them in a message and calls make_traffic_item, so those cases start from
 * raw bytes. The text decoder, the label rule and the mock aircraft are also called directly.
 */
#include "map/simlink/traffic_items.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vistaro {
namespace {

using nimbulon::platform::SimObjectDataMessage;

// The defaults describe an aircraft in flight, so a test changes just the field it is about. texts
// stays empty unless with_texts fills it, which gives the shorter block without strings.
struct Block {
    double lat = 53.5, lon = 10.0, alt_ft = 3500.0, heading = 90.0, gs_kt = 250.0, vs_fpm = -500.0,
           on_ground = 0.0;
    std::vector<std::string> texts;  // title, atc_id, airline, flight number, type

    // Order and width are the contract: seven doubles take 7 * 8 = 56 bytes and five texts add 5 *
    // 256, giving 1336. A field moved here without the same change in the reading code would shift
    // the values behind it.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        for (const double v : {lat, lon, alt_ft, heading, gs_kt, vs_fpm, on_ground}) {
            const auto bits = std::bit_cast<std::uint64_t>(v);
            for (int i = 0; i < 8; ++i) {
                // Lowest byte first, so the block is little-endian whatever the host's own byte
                // order is.
                out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            }
        }
        for (const std::string& t : texts) {
            // A text of 256 bytes or more fills its field with no terminating NUL. A shorter one
            // is padded with NULs, so the next field keeps its offset.
            std::string field = t.substr(0, 256);
            field.resize(256, '\0');
            out.insert(out.end(), field.begin(), field.end());
        }
        return out;
    }
};

Block with_texts(std::string title, std::string atc_id, std::string airline,
                 std::string flight_number, std::string type) {
    Block b;
    b.texts = {std::move(title), std::move(atc_id), std::move(airline), std::move(flight_number),
               std::move(type)};
    return b;
}

Json item_of(const std::vector<std::uint8_t>& bytes, bool text_fields, std::uint32_t object_id = 42,
             std::uint32_t entry = 1, std::uint32_t out_of = 3) {
    SimObjectDataMessage m;
    m.request_id = 7;
    m.object_id = object_id;
    m.entry_number = entry;
    m.out_of = out_of;
    m.data = bytes;
    return make_traffic_item(m, text_fields);
}

TEST(TrafficItem, KeysInOrderAndValuesAsDelivered) {
    const Json item =
        item_of(with_texts("Airbus A320 Lufthansa", "D-AIZZ", "DLH", "123", "A320").bytes(), true);
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.items()) {
        keys.push_back(key);
    }
    // Comparing a vector built from items() pins the order of the keys as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "object_id", "lat", "lon", "heading", "altitude_ft", "groundspeed",
                        "vertical_speed_fpm", "sim_on_ground", "title", "atc_id", "atc_airline",
                        "atc_flight_number", "atc_type", "entry", "out_of", "callsign"}));
    EXPECT_EQ(item["id"], "AI-42");
    EXPECT_EQ(item["object_id"], 42);
    EXPECT_EQ(item["lat"], 53.5);
    EXPECT_EQ(item["vertical_speed_fpm"], -500.0);
    EXPECT_EQ(item["sim_on_ground"], false);
    EXPECT_EQ(item["atc_type"], "A320");
    EXPECT_EQ(item["entry"], 1);
    EXPECT_EQ(item["out_of"], 3);
    // Airline and flight number win over the atc_id and the title, which are both filled here.
    EXPECT_EQ(item["callsign"], "DLH 123");
}

TEST(TrafficItem, WithoutTextFieldsTheBlockIsTheSevenNumbers) {
    const Block b;
    const std::vector<std::uint8_t> bytes = b.bytes();
    ASSERT_EQ(bytes.size(), kTrafficBlockBytes);
    const Json item = item_of(bytes, false, 42);
    for (const char* key : {"title", "atc_id", "atc_airline", "atc_flight_number", "atc_type"}) {
        EXPECT_EQ(item[key], "") << key;
    }
    EXPECT_EQ(item["callsign"], "AI 42");
}

TEST(TrafficItem, AShortBlockIsAnErrorNeverARead) {
    Block full = with_texts("T", "", "", "", "");
    std::vector<std::uint8_t> bytes = full.bytes();
    ASSERT_EQ(bytes.size(), kTrafficBlockWithTextBytes);
    // One byte under the layout is enough to fail: 1335 instead of 1336 with texts, and 55 instead
    // of 56 without.
    bytes.resize(kTrafficBlockWithTextBytes - 1);
    EXPECT_THROW(item_of(bytes, true), std::runtime_error);
    bytes.resize(kTrafficBlockBytes - 1);
    EXPECT_THROW(item_of(bytes, false), std::runtime_error);
    bytes.clear();
    EXPECT_THROW(item_of(bytes, false), std::runtime_error);
    // A longer block is read by its layout.
    std::vector<std::uint8_t> longer = Block{}.bytes();
    longer.resize(64, 0xFF);
    EXPECT_EQ(item_of(longer, false)["lat"], 53.5);
}

TEST(TrafficItem, HeadingIsReducedIntoAFullCircle) {
    // Results run from 0 up to but not including 360: -10 + 360 = 350, 725.5 - 720 = 5.5, and 360
    // itself becomes 0. These values are exact in binary, so the test can compare without a
    // tolerance.
    const struct {
        double in, out;
    } cases[] = {{-10.0, 350.0}, {360.0, 0.0}, {725.5, 5.5}, {359.5, 359.5}, {0.0, 0.0}};
    for (const auto& c : cases) {
        Block b;
        b.heading = c.in;
        EXPECT_EQ(item_of(b.bytes(), false)["heading"].get<double>(), c.out) << c.in;
    }
}

TEST(TrafficItem, OnGroundRoundsHalvesToEven) {
    // The number is rounded first and then tested against zero: 0.5 goes to 0 and is false, 1.5
    // goes to 2, and -0.7 goes to -1, which is also true.
    const struct {
        double in;
        bool out;
    } cases[] = {{1.0, true}, {0.0, false}, {0.5, false}, {1.5, true}, {-0.7, true}, {0.49, false}};
    for (const auto& c : cases) {
        Block b;
        b.on_ground = c.in;
        EXPECT_EQ(item_of(b.bytes(), false)["sim_on_ground"], c.out) << c.in;
    }
    Block b;
    b.on_ground = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(item_of(b.bytes(), false), std::runtime_error);
}

TEST(TrafficText, DecodesUpToTheFirstNulTrimmedWithBadBytesDropped) {
    const auto decode = [](std::string bytes) {
        const std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
        return _decode_simconnect_string(v);
    };
    // The explicit length keeps the NULs in the string; built from the bare literal, it would end
    // at the first one.
    EXPECT_EQ(decode(std::string("KLM\0\0\0", 6)), "KLM");
    EXPECT_EQ(decode(std::string("KLM\0junk", 8)), "KLM");
    EXPECT_EQ(decode("  D-ABCD \t"), "D-ABCD");
    EXPECT_EQ(decode("M\xFF\xFEller"), "Mller");
    EXPECT_EQ(decode("K\xC3\xB6ln"), "K\xC3\xB6ln");
    EXPECT_EQ(decode(std::string(256, 'A')), std::string(256, 'A'));  // no NUL at all
    EXPECT_EQ(decode(""), "");
}

TEST(TrafficLabel, FirstRuleThatAppliesGivesTheLabel) {
    // An airline counts only together with a flight number. A title loses its leading FSLTL_ and
    // AIG_ and is cut to 24 characters, not bytes: 26 two-byte letters come back as 24. A title of
    // just "AIG_" gives an empty label and does not fall through to "AI 42".
    const struct {
        const char* title;
        const char* atc_id;
        const char* airline;
        const char* flight;
        const char* type;
        const char* label;
    } cases[] = {
        {"", "", "DLH", "123", "", "DLH 123"},
        {"", "D-ABCD", "DLH", "", "", "D-ABCD"},
        {"", "", "DLH", "", "B738", "B738"},
        {"", "", "", "123", "B738", "B738"},
        {"FSLTL_A320_DLH", "", "", "", "", "A320_DLH"},
        {"AIG_", "", "", "", "", ""},
        {"AIG_ Cessna", "", "", "", "", " Cessna"},
        {"FSLTL_AIG_B77W", "", "", "", "", "B77W"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "", "", "", "", "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",
         "", "", "", "",
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
        {"", "", "", "", "", "AI 42"},
    };
    for (const auto& c : cases) {
        const Json item =
            item_of(with_texts(c.title, c.atc_id, c.airline, c.flight, c.type).bytes(), true, 42);
        EXPECT_EQ(item["callsign"], c.label) << c.title << "|" << c.atc_id << "|" << c.airline;
    }
}

TEST(TrafficLabel, MissingValuesCountAsEmpty) {
    EXPECT_EQ(_make_traffic_label(Json{{"atc_airline", nullptr}, {"object_id", 7}}), "AI 7");
    EXPECT_EQ(_make_traffic_label(Json::object()), "AI");
    EXPECT_EQ(_make_traffic_label(Json{{"atc_airline", " KLM "}, {"atc_flight_number", " 9 "}}),
              "KLM 9");
}

TEST(MockTraffic, TwoAircraftAroundTheOwnPosition) {
    // The heading of 340 makes both results wrap: 340 + 35 = 375 becomes 15, and 340 + 210 = 550
    // becomes 190. Positions are offsets from the own one, such as 53.0 + 0.035 for the first
    // latitude.
    const Json own = {{"lat", 53.0}, {"lon", 10.0}, {"heading", 340.0}, {"altitude_ft", 3500.0}};
    const Json items = mock_traffic_items(own);
    ASSERT_EQ(items.size(), 2u);
    const Json& a = items[0];
    const Json& b = items[1];
    std::vector<std::string> keys;
    for (const auto& [key, value] : a.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "object_id", "callsign", "lat", "lon", "heading",
                                        "altitude_ft", "groundspeed", "vertical_speed_fpm"}));
    EXPECT_EQ(a["id"], "MOCK1");
    EXPECT_EQ(a["object_id"], 1001);
    EXPECT_EQ(a["callsign"], "Traffic 1");
    EXPECT_DOUBLE_EQ(a["lat"].get<double>(), 53.035);
    EXPECT_DOUBLE_EQ(a["lon"].get<double>(), 9.945);
    EXPECT_DOUBLE_EQ(a["heading"].get<double>(), 15.0);
    EXPECT_EQ(a["altitude_ft"], 4700.0);
    EXPECT_EQ(a["groundspeed"], 145);
    EXPECT_EQ(a["vertical_speed_fpm"], -250);
    EXPECT_EQ(b["id"], "MOCK2");
    EXPECT_DOUBLE_EQ(b["lat"].get<double>(), 52.955);
    EXPECT_DOUBLE_EQ(b["lon"].get<double>(), 10.045);
    EXPECT_DOUBLE_EQ(b["heading"].get<double>(), 190.0);
    EXPECT_EQ(b["altitude_ft"], 2700.0);
    EXPECT_EQ(b["vertical_speed_fpm"], 400);
}

}  // namespace
}  // namespace vistaro
