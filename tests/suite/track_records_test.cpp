/*
 * Covers the JSON lines of a flight track file: telling a line's kind, writing each kind, and
 * reading the fields back. The writer tests compare exact text or key order, the round trip feeds
 * writer output straight into the readers, and the last tests give the readers hand-made lines
 * with missing, null or oddly typed values. Readings hold optional JSON values, so an absent key
 * and a null stay distinct until the caller decides what they mean.
 */
#include "suite/track_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbulon::suite {
namespace {

TEST(TrackRecords, KindOfALine) {
    struct Case {
        const char* line;
        // Empty for a line that has no known kind, whether its record_type is unknown, not a
        // string or absent, or the line is not an object.
        std::optional<TrackRecordKind> kind;
    };
    const Case cases[] = {
        {R"({"record_type":"header"})", TrackRecordKind::kHeader},
        {R"({"record_type":"summary","final":true})", TrackRecordKind::kSummary},
        {R"({"record_type":"sample"})", TrackRecordKind::kSample},
        {R"({"record_type":"event","event":"landing"})", TrackRecordKind::kEvent},
        {R"({"x":1,"record_type":"footer"})", TrackRecordKind::kFooter},
        // Passed over by every reader:
        {R"({"record_type":"Header"})", std::nullopt},
        {R"({"record_type":"waypoint"})", std::nullopt},
        {R"({"record_type":1})", std::nullopt},
        {R"({"record_type":null})", std::nullopt},
        {R"({"type":"header"})", std::nullopt},
        {R"(["record_type","header"])", std::nullopt},
        {R"("header")", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json line = Json::parse(c.line);
        EXPECT_EQ(track_record_kind(line), c.kind) << c.line;
        // Tries every kind against every line, so the yes-or-no check has to agree with the
        // lookup. An empty optional never equals a kind, hence an unknown line must be refused for
        // all five.
        for (const auto kind :
             {TrackRecordKind::kHeader, TrackRecordKind::kSummary, TrackRecordKind::kSample,
              TrackRecordKind::kEvent, TrackRecordKind::kFooter}) {
            EXPECT_EQ(is_track_record(line, kind), c.kind == kind) << c.line;
        }
    }
}

// The exact lines: the files already written and the readers of other
// programs rely on these keys in this order and these roundings.
TEST(TrackRecords, WritersGiveTheFilesLines) {
    TrackHeader header;
    header.app = "Sentaro";
    header.app_version = "v1";
    header.simulator = "XP12";
    header.created_local = "2024-03-14T10:15:03";
    header.created_utc = "2024-03-14T09:15:03Z";
    header.rating = 4;
    // The text is compared, not the parsed value, since two JSON objects can hold the same values
    // and still differ in key order or number format.
    EXPECT_EQ(dump_json(write_track_header(header)),
              R"({"record_type":"header","format":"Ombrix Flight JSONL","format_version":1,)"
              R"("suite":"Ombrix Nimbulon","app":"Sentaro","app_version":"v1","simulator":"XP12",)"
              R"("created_local":"2024-03-14T10:15:03","created_utc":"2024-03-14T09:15:03Z",)"
              R"("units":{"altitude":"ft","speed":"kt","vertical_speed":"ft/min","angle":"deg"},)"
              R"("file":{"rating":4,"edited":false}})");

    // The values are picked to show the rounding: distance keeps two decimals, so 12.345678
    // becomes 12.35, while times and altitude keep one, so 61.26 becomes 61.3, 0.04 becomes 0.0
    // and 3499.96 becomes 3500.0.
    TrackSummary summary;
    summary.final = true;
    summary.start = "EDFE";
    summary.start_name = "Egelsbach";
    summary.distance_nm = 12.345678;
    summary.time_seconds = 61.26;
    summary.time_label = "00:01";
    summary.elapsed_seconds = 0.04;
    summary.max_altitude_ft = 3499.96;
    summary.landings = 2;
    summary.updated_local = "L";
    summary.updated_utc = "U";
    // The simulator and destination were not set and are written as null instead of being left
    // out, so the line keeps the same keys.
    EXPECT_EQ(dump_json(write_track_summary(summary)),
              R"({"record_type":"summary","final":true,"simulator":null,"start":"EDFE",)"
              R"("start_name":"Egelsbach","destination":null,"destination_name":null,)"
              R"("distance_nm":12.35,"time_seconds":61.3,"time_label":"00:01",)"
              R"("elapsed_seconds":0.0,"max_altitude_ft":3500.0,"landings":2,"rating":0,)"
              R"("edited":false,"updated_local":"L","updated_utc":"U"})");
    // An altitude without a value has to be written as null, not as 0, which would read as a real
    // height.
    summary.max_altitude_ft.reset();
    summary.recovered = true;
    const Json recovered = write_track_summary(summary);
    EXPECT_TRUE(recovered["max_altitude_ft"].is_null());
    EXPECT_EQ(recovered.items().begin().key(), "record_type");
    // The recovered key goes after all the others, so the order before it stays as it was. The
    // exact line above has no such key because the flag was not set there.
    EXPECT_EQ(std::prev(recovered.end()).key(), kRecoveredKey);

    // Only some fields are filled. The groups position, motion and aircraft are still written
    // whole, with null for each value not set.
    TrackEvent event;
    event.event = "landing";
    // A whole number stays whole in the line, without a trailing .0; the round trip further down
    // uses 12.5 for the fractional case.
    event.timestamp = 1710407703;
    event.time_local = "L";
    event.time_utc = "U";
    event.position.lat = 50.0;
    event.aircraft.on_ground = true;
    event.landings = 1;
    EXPECT_EQ(dump_json(write_track_event(event)),
              R"({"record_type":"event","event":"landing","simulator":null,)"
              R"("timestamp":1710407703,"time_local":"L","time_utc":"U",)"
              R"("position":{"lat":50.0,"lon":null,"alt_msl_ft":null,"alt_agl_ft":null},)"
              R"("motion":{"groundspeed_kt":null,"vertical_speed_fpm":null,)"
              R"("heading_true_deg":null},"aircraft":{"on_ground":true,"engine_running":null},)"
              R"("landings":1})");

    TrackFooter footer;
    footer.simulator = "FS2024";
    footer.closed_local = "L";
    footer.closed_utc = "U";
    footer.samples = 3600;
    footer.landings = 1;
    EXPECT_EQ(dump_json(write_track_footer(footer)),
              R"({"record_type":"footer","simulator":"FS2024","closed_local":"L",)"
              R"("closed_utc":"U","samples":3600,"landings":1})");

    TrackSample sample;
    sample.sample = 7;
    sample.environment.ambient_temperature_c = -2.5;
    sample.flight = Json{{"airborne", true}};
    const Json written = write_track_sample(sample);
    // Joins the top-level keys in their written order, each followed by a space, which is why the
    // expected text ends in one. This pins the order without spelling out every nested value.
    std::string keys;
    for (const auto& item : written.items())
        keys += item.key() + " ";
    EXPECT_EQ(keys,
              "record_type sample ignore simulator timestamp time_local time_utc position motion "
              "aircraft ground flight controls environment ");
    // One temperature goes out under two keys: the -2.5 set as ambient_temperature_c is repeated
    // as oat_c.
    EXPECT_EQ(dump_json(written["environment"]),
              R"({"wind_direction_deg":null,"wind_velocity_kt":null,)"
              R"("ambient_temperature_c":-2.5,"oat_c":-2.5})");
    // The flight group is free-form JSON given by the caller and is written as it stands, with no
    // keys added.
    EXPECT_EQ(dump_json(written["flight"]), R"({"airborne":true})");
}

// What the logger writes is what the recovery and the import read back: a
// key renamed on one side shows here, not in a logbook that stays empty.
TEST(TrackRecords, WhatTheWritersWriteTheReadersTake) {
    // Start and start_name are left unset on purpose, to see what they turn into after the round
    // trip.
    TrackSummary summary;
    summary.final = true;
    summary.simulator = "XP12";
    summary.destination = "EDDF";
    summary.destination_name = "Frankfurt";
    summary.distance_nm = 10.0;
    summary.time_seconds = 600.0;
    summary.elapsed_seconds = 660.0;
    summary.landings = 1;
    summary.rating = 3;
    summary.edited = true;
    summary.updated_local = "L";
    summary.updated_utc = "U";
    const TrackSummaryReading s = read_track_summary(write_track_summary(summary));
    EXPECT_TRUE(s.strictly_final());
    EXPECT_EQ(s.simulator, Json("XP12"));
    // An unset start arrives as "Air", unlike an unset destination, which is written as null. The
    // word comes from the writing side: the reader leaves a null start null, as the test on
    // hand-edited lines shows.
    EXPECT_EQ(s.start, Json("Air"));
    EXPECT_EQ(s.start_name, Json("Air"));
    EXPECT_EQ(s.destination, Json("EDDF"));
    EXPECT_EQ(s.destination_name, Json("Frankfurt"));
    EXPECT_EQ(s.distance_nm, Json(10.0));
    EXPECT_EQ(s.time_seconds, Json(600.0));
    EXPECT_EQ(s.elapsed_seconds, Json(660.0));
    EXPECT_EQ(s.landings, Json(1));
    // Comparing with a Json value checks the type as well, so a rating read as the text "3" would
    // fail here.
    EXPECT_EQ(s.rating, Json(3));
    EXPECT_EQ(s.edited, Json(true));
    EXPECT_EQ(s.updated_local, Json("L"));
    EXPECT_EQ(s.updated_utc, Json("U"));

    TrackHeader header;
    header.simulator = "FS2020";
    header.created_local = "CL";
    header.created_utc = "CU";
    const TrackHeaderReading h = read_track_header(write_track_header(header));
    EXPECT_EQ(h.simulator, Json("FS2020"));
    EXPECT_EQ(h.created_local, Json("CL"));
    EXPECT_EQ(h.created_utc, Json("CU"));

    TrackEvent event;
    event.event = "landing";
    event.timestamp = 12.5;
    event.position.lat = 50.1;
    event.position.lon = 8.6;
    // The reading is flat: lat and lon are lifted out of the position group the writer nests them
    // in.
    const TrackEventReading e = read_track_event(write_track_event(event));
    EXPECT_EQ(e.event, Json("landing"));
    EXPECT_EQ(e.timestamp, Json(12.5));
    EXPECT_EQ(e.lat, Json(50.1));
    EXPECT_EQ(e.lon, Json(8.6));

    TrackSample sample;
    sample.simulator = "XP12";
    sample.timestamp = 13.5;
    sample.position.lat = 50.2;
    sample.position.lon = 8.7;
    sample.position.alt_msl_ft = 1200.0;
    sample.position.alt_agl_ft = 800.0;
    sample.aircraft.title = "Cessna 172";
    // The two on_ground flags get opposite values, so a reader that took one group's flag for the
    // other would be caught.
    sample.aircraft.on_ground = false;
    sample.ground.on_ground = true;
    sample.ground.nearest_airport = "EDFE";
    sample.ground.airport_name = "Egelsbach";
    // The writer passes this group through unchecked, but the reader looks up these four keys by
    // name, so whoever fills the group has to spell them this way.
    sample.flight = Json{{"flight_time_seconds", 30.0},
                         {"landings", 2},
                         {"airborne", true},
                         {"recording_paused", false}};
    const TrackSampleReading r = read_track_sample(write_track_sample(sample));
    EXPECT_EQ(r.simulator, Json("XP12"));
    EXPECT_EQ(r.timestamp, Json(13.5));
    EXPECT_EQ(r.lat, Json(50.2));
    EXPECT_EQ(r.lon, Json(8.7));
    EXPECT_EQ(r.alt_msl_ft, Json(1200.0));
    EXPECT_EQ(r.alt_agl_ft, Json(800.0));
    EXPECT_EQ(r.aircraft_title, Json("Cessna 172"));
    EXPECT_EQ(r.aircraft_on_ground, Json(false));
    EXPECT_EQ(r.ground_on_ground, Json(true));
    EXPECT_EQ(r.nearest_airport, Json("EDFE"));
    EXPECT_EQ(r.airport_name, Json("Egelsbach"));
    EXPECT_EQ(r.flight_time_seconds, Json(30.0));
    EXPECT_EQ(r.landings, Json(2));
    EXPECT_EQ(r.airborne, Json(true));
    EXPECT_EQ(r.recording_paused, Json(false));
}

// Hand-edited and foreign files: a missing key is told apart from a null
// one, odd types come through as they stand, a group that is no object
// holds nothing.
TEST(TrackRecords, ReadingsKeepWhatTheLineHolds) {
    // The line holds nothing but its kind, so the fields come back as empty optionals and no
    // default is filled in.
    const TrackSummaryReading missing =
        read_track_summary(Json::parse(R"({"record_type":"summary"})"));
    EXPECT_FALSE(missing.final);
    EXPECT_FALSE(missing.start);
    EXPECT_FALSE(missing.time_seconds);
    const TrackSummaryReading odd = read_track_summary(
        Json::parse(R"({"record_type":"summary","start":null,"rating":"4","landings":[1]})"));
    // ASSERT rather than EXPECT, because the next line dereferences the optional and that is
    // undefined when it is empty.
    ASSERT_TRUE(odd.start);
    EXPECT_TRUE(odd.start->is_null());
    // The text "4" is not turned into a number, nor is the landings array rejected; code that uses
    // a reading has to check the type itself.
    EXPECT_EQ(odd.rating, Json("4"));
    EXPECT_EQ(odd.landings, Json::array({1}));

    struct Case {
        const char* line;
        bool has_lat, has_title, has_airport;
    };
    // A position that is an array, an aircraft that is a string and a null ground read as empty
    // groups, without an exception. A title of null still counts as present, and keys placed at
    // the top level instead of in their group are not picked up.
    const Case cases[] = {
        {R"({"position":{"lat":1},"aircraft":{"title":"A"},"ground":{"nearest_airport":"X"}})",
         true, true, true},
        {R"({"position":[1],"aircraft":"A","ground":null})", false, false, false},
        {R"({"position":{},"aircraft":{"title":null}})", false, true, false},
        {R"({"lat":1,"title":"A","nearest_airport":"X"})", false, false, false},
    };
    for (const Case& c : cases) {
        // None of these lines has a record_type and they are read all the same, so a caller has to
        // check the kind first.
        const TrackSampleReading r = read_track_sample(Json::parse(c.line));
        EXPECT_EQ(r.lat.has_value(), c.has_lat) << c.line;
        EXPECT_EQ(r.aircraft_title.has_value(), c.has_title) << c.line;
        EXPECT_EQ(r.nearest_airport.has_value(), c.has_airport) << c.line;
    }
    // The event reader treats a position that is no object the same way: no latitude and no
    // exception.
    EXPECT_FALSE(read_track_event(Json::parse(R"({"position":"here"})")).lat);
}

TEST(TrackRecords, OnlyTheValueTrueIsStrictlyFinal) {
    struct Case {
        // Raw JSON text spliced into the line, so the escaped quotes in the table make a JSON
        // string while the bare true makes a boolean.
        const char* final;
        bool strictly;
    };
    // The text "true" and the number 1 would pass a looser test for truth; here they must not mark
    // a summary as final.
    const Case cases[] = {
        {"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}, {"null", false}};
    for (const Case& c : cases) {
        const Json line =
            Json::parse(std::string(R"({"record_type":"summary","final":)") + c.final + "}");
        EXPECT_EQ(read_track_summary(line).strictly_final(), c.strictly) << c.final;
    }
    // A missing final key counts as not final, the same as false.
    EXPECT_FALSE(read_track_summary(Json::parse("{}")).strictly_final());
}

}  // namespace
}  // namespace nimbulon::suite
