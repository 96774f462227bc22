/*
 * Drives the helpers that read loosely typed input: number and flag conversion, lookup by
 * alternative key names, the bounded event queue and the datagram decoder. The conversion tests
 * run tables of JSON text through one helper with a chosen fallback. The queue tests push frames
 * and status texts, then pop until empty and compare what survived and in which order. The decoder
 * tests separate input that is refused with a null Frame from input that is repaired and kept.
 */
#include "tracker/input/frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tracker/input/udp_listener.h"

namespace sentaro {
namespace {

// Dereferences the parse result without a check, so the text passed in must be valid JSON.
Json parse(const std::string& text) {
    return *nimbulon::parse_json(text);
}

TEST(SafeFloat, ConvertsWhatReadsAsANumber) {
    struct Case {
        const char* json;
        double expected;
    };
    // The fallback of -1.0 differs from each converted value, so a real 0.0 from false can't be
    // mistaken for it. The words nan and inf give the fallback even though common number parsers
    // accept them.
    const std::vector<Case> cases = {
        {"12.5", 12.5},       {"-3", -3.0},        {"true", 1.0},     {"false", 0.0},
        {"\" 42.5 \"", 42.5}, {"\"1e3\"", 1000.0}, {"\"abc\"", -1.0}, {"\"\"", -1.0},
        {"null", -1.0},       {"[1]", -1.0},       {"{}", -1.0},      {"\"nan\"", -1.0},
        {"\"inf\"", -1.0},    {"1e308", 1e308},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_float(parse(c.json), -1.0), c.expected) << c.json;
    }
    EXPECT_EQ(safe_float(nullptr, 7.0), 7.0);
}

TEST(SafeFloat, NonFiniteNumbersGiveTheDefault) {
    EXPECT_EQ(safe_float(Json(std::numeric_limits<double>::quiet_NaN()), 3.0), 3.0);
    EXPECT_EQ(safe_float(Json(std::numeric_limits<double>::infinity()), 3.0), 3.0);
    // With no second argument the fallback is 0.0.
    EXPECT_EQ(safe_float(Json(-std::numeric_limits<double>::infinity())), 0.0);
}

TEST(SafeBool, ConvertsWordsNumbersAndBooleans) {
    struct Case {
        const char* json;
        bool fallback;
        bool expected;
    };
    // Where the value decides, the fallback is its opposite, so a helper that merely returned the
    // fallback would fail. The word maybe runs with both fallbacks because there the fallback must
    // come through.
    const std::vector<Case> cases = {
        {"true", false, true},     {"false", true, false},      {"1", false, true},
        {"0", true, false},        {"0.5", false, true},        {"\" Yes \"", false, true},
        {"\"ON\"", false, true},   {"\"off\"", true, false},    {"\"0\"", true, false},
        {"\"maybe\"", true, true}, {"\"maybe\"", false, false}, {"null", true, true},
        {"[]", true, true},        {"\"\"", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_bool(parse(c.json), c.fallback), c.expected) << c.json;
    }
}

TEST(FrameValue, FirstPresentNameDecidesAndNullEndsTheSearch) {
    const Json frame =
        parse(R"({"alt_ft": 100, "altitude_ft": 200, "agl_ft": 5, "altitude_agl_ft": null})");
    const Json* msl = frame_value(frame, {"altitude_msl_ft", "alt_ft", "altitude_ft"});
    ASSERT_NE(msl, nullptr);
    EXPECT_EQ(*msl, 100);
    // altitude_agl_ft is present with null: agl_ft is not looked at.
    EXPECT_EQ(frame_value(frame, {"altitude_agl_ft", "agl_ft"}), nullptr);
    EXPECT_TRUE(frame_copy(frame, {"altitude_agl_ft", "agl_ft"}).is_null());
    EXPECT_EQ(frame_value(frame, "missing"), nullptr);
}

// A flood keeps the newest frames and every status text.
TEST(EventQueue, DropsTheOldestFramesPastItsBound) {
    // The bound counts frames, not texts. Six frames go in and 0, 1 and 2 are dropped, while
    // "one", queued between 0 and 1, stays in its place.
    EventQueue q(3);
    auto push = [&q](int i) {
        Json f = Json::object();
        f["i"] = i;
        q.push_frame(EventKind::kXplaneFrame, make_frame(std::move(f)));
    };
    push(0);
    q.push_text("one");
    for (int i = 1; i < 6; ++i)
        push(i);
    q.push_text("two");
    EXPECT_EQ(q.take_dropped_frames(), 3u);
    // Taking the count resets it, so a second call reports nothing.
    EXPECT_EQ(q.take_dropped_frames(), 0u);
    std::vector<std::string> seen;
    while (auto item = q.try_pop())
        seen.push_back(item->frame ? std::to_string((*item->frame)["i"].get<int>()) : item->text);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "3", "4", "5", "two"}));
    // Popping frees room again.
    for (int i = 0; i < 3; ++i)
        push(i);
    EXPECT_EQ(q.take_dropped_frames(), 0u);
}

TEST(EventQueue, KeepsArrivalOrderAcrossProducers) {
    // The bound equals 4 producers times 250 frames, so no frame may be dropped.
    EventQueue q(1000);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&q, p] {
            for (int i = 0; i < 250; ++i) {
                Json f = Json::object();
                f["p"] = p;
                f["i"] = i;
                q.push_frame(EventKind::kSimconnectFrame, make_frame(std::move(f)));
            }
        });
    }
    for (auto& t : producers)
        t.join();
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto item = q.try_pop()) {
        const int p = (*item->frame)["p"].get<int>();
        const int i = (*item->frame)["i"].get<int>();
        EXPECT_EQ(i, last[p] + 1);  // each producer's items stay in order
        last[p] = i;
        ++count;
    }
    EXPECT_EQ(count, 1000);
    q.push_text("status");
    auto item = q.try_pop();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, EventKind::kSimconnectError);
    EXPECT_EQ(item->text, "status");
    EXPECT_FALSE(q.try_pop());
}

TEST(DecodeDatagram, DropsWhatIsNotOneJsonObject) {
    // 1e400 overflows a double, and that refuses the whole object instead of turning one value
    // into null.
    for (const std::string bad :
         {"", "not json", "[1,2]", "42", "\"text\"", "{\"a\":", "null", "{\"a\":1e400}"}) {
        EXPECT_EQ(decode_datagram(bad), nullptr) << bad;
    }
}

TEST(DecodeDatagram, RepairsTextAndNonFiniteNumbers) {
    const Frame f =
        decode_datagram("{\"aircraft_title\":\"Cessna\xff 172\",\"lat\":NaN,\"lon\":-Infinity}");
    ASSERT_NE(f, nullptr);
    // The single invalid byte becomes the three UTF-8 bytes of the replacement character.
    EXPECT_EQ((*f)["aircraft_title"], "Cessna\xEF\xBF\xBD 172");
    EXPECT_TRUE((*f)["lat"].is_null());
    EXPECT_TRUE((*f)["lon"].is_null());
}

TEST(DecodeDatagram, SizeLimitIsInclusive) {
    // Prefix and suffix take 8 and 2 bytes, so size - 10 fill bytes give exactly the wanted size.
    // A size below 10 would wrap the unsigned subtraction.
    auto padded = [](std::size_t size) {
        std::string s = "{\"pad\":\"";
        s.append(size - s.size() - 2, 'x');
        s += "\"}";
        return s;
    };
    EXPECT_NE(decode_datagram(padded(kDatagramLimit)), nullptr);
    EXPECT_EQ(decode_datagram(padded(kDatagramLimit + 1)), nullptr);
}

}  // namespace
}  // namespace sentaro
