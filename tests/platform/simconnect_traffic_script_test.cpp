/*
 * Plays scripted SimConnect traffic through a fake connection and checks which messages reach the
 * handler, when, and with what bytes. The fixture parses a JSON script, opens a connection on a
 * fake clock and copies each message into a shared list. A test then defines a data block, makes a
 * request, advances the clock and calls pump(), because in manual dispatch the tests deliver
 * messages by that call. The remaining tests cover the script parser and the environment variable
 * that selects the scripted client.
 */
#include "platform/simconnect_traffic_script.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/fake_clock.h"

namespace nimbulon::platform {
namespace {

using Scripted = ScriptedSimConnectTrafficClient;

struct Received {
    SimObjectDataMessage header;
    // Filled inside the handler, so the bytes can be read after pump() has returned. The tests
    // read block contents from here and not through header.data.
    std::vector<std::uint8_t> data;
};

// Puts the double together from its lowest byte up, so the result does not depend on the byte
// order or alignment of the host. The caller must make sure that offset + 8 bytes exist, since the
// index is unchecked. For 53.25 the bits are 0x404AA00000000000, so the byte at offset + 7 is
// 0x40.
double le_double(const std::vector<std::uint8_t>& data, std::size_t offset) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // The cast must come before the shift: a plain byte would be promoted to int, and shifts
        // up to 56 do not fit there.
        bits |= static_cast<std::uint64_t>(data[offset + i]) << (8 * i);
    }
    return std::bit_cast<double>(bits);
}

class ScriptedTrafficTest : public ::testing::Test {
  protected:
    std::unique_ptr<SimConnectTrafficConnection> open_with(const std::string& script) {
        client = std::make_unique<Scripted>(parse_traffic_script(script), clock,
                                            Scripted::Dispatch::kManual);
        auto connection = client->open("Request Data", 5.0);
        // The handler captures the fixture, so a connection must not deliver after the fixture is
        // gone. The tests keep connections as locals, which end first.
        connection->set_object_data_handler([this](const SimObjectDataMessage& m) {
            received.push_back({m, std::vector<std::uint8_t>(m.data.begin(), m.data.end())});
        });
        return connection;
    }
    // Latitude and the ATC id, or the latitude alone.
    static std::uint32_t define(SimConnectTrafficConnection& c, bool with_text) {
        const std::uint32_t def = c.new_data_definition_id();
        // The order of these calls sets the block layout: latitude takes bytes 0 to 7, and the ATC
        // id, if asked for, the 256 bytes from offset 8.
        c.add_to_data_definition(def, "PLANE LATITUDE", "degrees", SIMCONNECT_DATATYPE_FLOAT64,
                                 0.0f, SIMCONNECT_UNUSED);
        if (with_text) {
            c.add_to_data_definition(def, "ATC ID", std::nullopt, SIMCONNECT_DATATYPE_STRING256,
                                     0.0f, SIMCONNECT_UNUSED);
        }
        return def;
    }

    // Declared before the client that is built with it, so it is destroyed after that client.
    FakeClock clock;
    std::unique_ptr<Scripted> client;
    std::vector<Received> received;
};

TEST_F(ScriptedTrafficTest, BlocksFollowTheDefinitionAndArriveWhenDue) {
    auto c = open_with(R"({"batches": [{"total": 5, "objects": [
        {"object_id": 42, "lat": 53.25, "atc_id": "D-ABCD", "delay": 0.5},
        {"object_id": 43, "delay": 0.1, "block_bytes": 20}]}]})");
    const std::uint32_t def = define(*c, true);
    const std::uint32_t req = c->new_request_id();
    c->request_data_on_sim_object_type(req, def, 1852, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    client->pump();
    // Nothing is due at once: object 43 waits 0.1 s and object 42 waits 0.5 s, so they arrive in
    // the reverse of their script order.
    EXPECT_TRUE(received.empty());
    clock.advance(0.1);
    client->pump();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header.object_id, 43u);
    // block_bytes overrides the size that the definition would give, 20 instead of 264.
    EXPECT_EQ(received[0].data.size(), 20u);
    clock.advance(0.4);
    client->pump();
    ASSERT_EQ(received.size(), 2u);
    const Received& r = received[1];
    EXPECT_EQ(r.header.request_id, req);
    EXPECT_EQ(r.header.define_id, def);
    // The entry number follows the place in the script, counted from 1, not the order of arrival.
    // out_of repeats the scripted total of 5, although only two objects are sent.
    EXPECT_EQ(r.header.entry_number, 1u);
    EXPECT_EQ(r.header.out_of, 5u);
    ASSERT_EQ(r.data.size(), 8u + 256u);
    EXPECT_EQ(le_double(r.data, 0), 53.25);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 8)), "D-ABCD");
    // The id fills 6 of the 256 bytes and the end of the field is zero.
    EXPECT_EQ(r.data.back(), 0);
    const auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].radius_m, 1852u);
}

TEST_F(ScriptedTrafficTest, LateAndUnknownRequestIds) {
    auto c = open_with(R"({"batches": [
        {"objects": [{"object_id": 1}]},
        {"objects": [{"object_id": 2, "request": "previous"}, {"object_id": 3, "request": "unknown"},
                     {"object_id": 4}]}]})");
    const std::uint32_t def = define(*c, false);
    const std::uint32_t first = c->new_request_id();
    c->request_data_on_sim_object_type(first, def, 1852, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    const std::uint32_t second = c->new_request_id();
    EXPECT_NE(second, first);
    c->request_data_on_sim_object_type(second, def, 1852, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    client->pump();
    // One pump serves both requests: one object from the first batch and three from the second.
    // Those three carry the first id, an id that matches neither request, and the second id.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].header.request_id, first);
    EXPECT_EQ(received[1].header.request_id, first);  // the late one
    EXPECT_NE(received[2].header.request_id, first);
    EXPECT_NE(received[2].header.request_id, second);
    EXPECT_EQ(received[3].header.request_id, second);
    // Object 4 has no latitude in the script, yet its block still has the full 8 bytes.
    EXPECT_EQ(received[3].data.size(), 8u);
}

TEST_F(ScriptedTrafficTest, FailuresComeWhereTheScriptPutsThem) {
    client = std::make_unique<Scripted>(
        parse_traffic_script(R"({"opens": [{"fail": true}, {"fail": "busy"}, {"delay": 6}, {}],
                                 "batches": [{"fail": "E_FAIL"}, {"objects": []}]})"),
        clock, Scripted::Dispatch::kManual);
    try {
        client->open("Request Data", 5.0);
        // Reached only if open() returns. Without it, a missing exception would skip the message
        // check and go unnoticed.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kSimConnectOpenFailed);
    }
    EXPECT_THROW(client->open("Request Data", 5.0), std::runtime_error);
    const double before = clock.steady_time();
    EXPECT_THROW(client->open("Request Data", 5.0), std::runtime_error);
    EXPECT_DOUBLE_EQ(clock.steady_time() - before, 5.0);  // waited the limit, not the delay
    auto c = client->open("Request Data", 5.0);
    auto again = client->open("Request Data", 5.0);  // the last entry repeats
    EXPECT_EQ(client->open_attempts(), 5);
    const std::uint32_t def = define(*c, false);
    EXPECT_THROW(c->request_data_on_sim_object_type(c->new_request_id(), def, 1852,
                                                    SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT),
                 SimConnectError);
    // The second batch has no fail entry; here the request names a definition id that was never
    // created.
    EXPECT_THROW(c->request_data_on_sim_object_type(c->new_request_id(), def + 100, 1852,
                                                    SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT),
                 SimConnectError);
}

TEST_F(ScriptedTrafficTest, ShutDownConnectionsDeliverNothingMore) {
    auto c = open_with(R"({"batches": [{"objects": [{"object_id": 1, "delay": 1}]}]})");
    const std::uint32_t def = define(*c, false);
    c->request_data_on_sim_object_type(c->new_request_id(), def, 1852,
                                       SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    EXPECT_EQ(client->live_connections(), 1);
    c->shutdown();
    // A repeated shutdown is allowed and not counted again, so shutdowns() stays at 1.
    c->shutdown();
    EXPECT_EQ(client->shutdowns(), 1);
    EXPECT_EQ(client->live_connections(), 0);
    // Goes past the object's 1 s delay, so the empty list comes from the shutdown and not from a
    // block that is still waiting.
    clock.advance(2.0);
    client->pump();
    EXPECT_TRUE(received.empty());
    EXPECT_THROW(c->request_data_on_sim_object_type(c->new_request_id(), def, 1852,
                                                    SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT),
                 SimConnectError);
}

TEST(TrafficScript, RejectsWhatItCannotPlay) {
    // The list covers text that is no JSON object, unknown keys, a missing or negative object id,
    // values of the wrong type, a negative delay and unknown words for request and after_last.
    const char* bad[] = {
        "not json",
        "[]",
        R"({"batch": []})",
        R"({"batches": [{"objects": [{"lat": 1}]}]})",
        R"({"batches": [{"objects": [{"object_id": -1}]}]})",
        R"({"batches": [{"objects": [{"object_id": 1, "lat": "north"}]}]})",
        R"({"batches": [{"objects": [{"object_id": 1, "atc_id": 5}]}]})",
        R"({"batches": [{"objects": [{"object_id": 1, "delay": -0.1}]}]})",
        R"({"batches": [{"objects": [{"object_id": 1, "request": "later"}]}]})",
        R"({"batches": [{"objects": [{"object_id": 1, "heading_deg": 4}]}]})",
        R"({"after_last": "stop"})",
        R"({"opens": [{"fail": 1}]})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(parse_traffic_script(text), std::runtime_error) << text;
    }
    // The accepted counterpart: a batch may leave out its objects, and "empty" turns off the
    // repeating of the last batch.
    const TrafficScript s = parse_traffic_script(R"({"after_last": "empty", "batches": [{}]})");
    EXPECT_FALSE(s.repeat_last_batch);
    EXPECT_EQ(s.batches.size(), 1u);
}

TEST(TrafficScript, TheEnvironmentVariableSelectsTheFake) {
    const char* kVar = "VISTARO_FAKE_SIMCONNECT";
    ::unsetenv(kVar);
    EXPECT_EQ(load_simconnect_traffic_client(), nullptr);

    const std::filesystem::path dir = ::testing::TempDir();
    const std::filesystem::path script = dir / "traffic_script.json";
    write_file_atomic(script, R"({"batches": [{"objects": [{"object_id": 1}]}]})");
    ::setenv(kVar, script.c_str(), 1);
    EXPECT_NE(load_simconnect_traffic_client(), nullptr);
    ::setenv(kVar, (dir / "missing.json").c_str(), 1);
    // A script that cannot be found gives no client, the same result as an unset variable, and no
    // exception.
    EXPECT_EQ(load_simconnect_traffic_client(), nullptr);
    ::unsetenv(kVar);
    std::filesystem::remove(script);
}

}  // namespace
}  // namespace nimbulon::platform
