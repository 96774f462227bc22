/*
 * Checks the null window system and, in builds with X11, the xcb one against a live display. Each
 * X test makes windows over its own connection and looks at them through the WindowSystem under
 * test, so the two meet only in the X server. Requests on the test's connection are merely queued,
 * so sync() has to come before the other side looks. Without a display these tests are skipped.
 */
#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifdef NIMBULON_HAVE_X11
#include <xcb/xcb.h>

#include "platform/x11/xcb_window_system.h"
#endif

using namespace nimbulon::platform;

TEST(WindowSystem, NullSystemFindsNothing) {
    NullWindowSystem null;
    EXPECT_TRUE(null.top_level_windows().empty());
    EXPECT_FALSE(null.bring_to_front(TopLevelWindow{1, "x", true, false}));
}

#ifdef NIMBULON_HAVE_X11

namespace {

// Test windows on the display, made through a connection of their own.
class XDisplay : public ::testing::Test {
  protected:
    // An X server resets when its last client leaves; one connection held
    // for the whole suite keeps it from doing so between tests.
    static void SetUpTestSuite() { keep_alive_ = xcb_connect(nullptr, nullptr); }
    // xcb_connect() returns an object even when connecting fails, and that too has to be released
    // with xcb_disconnect().
    static void TearDownTestSuite() {
        if (keep_alive_)
            xcb_disconnect(keep_alive_);
        keep_alive_ = nullptr;
    }

    void SetUp() override {
        // The skip returns from SetUp() before conn_ is set, which is why TearDown() checks it for
        // null.
        system_ = make_xcb_window_system();
        if (!system_)
            GTEST_SKIP() << "no X display";
        conn_ = xcb_connect(nullptr, nullptr);
        // Points into the setup data owned by conn_, so it is valid only until the disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    void TearDown() override {
        if (conn_)
            xcb_disconnect(conn_);
    }

    // The 0 lets the server create an atom that does not exist yet. xcb allocates the reply with
    // malloc, so it is released with free(), after the value has been copied out.
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name),
                                        nullptr);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    // Places a window of 100 by 80 at (10, 10) without a border, numbers that the test of the
    // outer frame relies on. With map false the window exists but is not shown. The final sync()
    // makes it known to other connections.
    xcb_window_t make_window(const std::string& utf8_title, bool map) {
        const xcb_window_t w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, 10, 10, 100, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        // The title is set before mapping, so the window never appears without it. Format 8 counts
        // in bytes, which is what size() gives for UTF-8 text.
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                            atom("UTF8_STRING"), 8, utf8_title.size(), utf8_title.data());
        if (map)
            xcb_map_window(conn_, w);
        sync();
        return w;
    }
    // The server handles one connection's requests in order, so once the reply to this harmless
    // query is back, everything sent before it has been carried out.
    void sync() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    static inline xcb_connection_t* keep_alive_ = nullptr;
    std::unique_ptr<WindowSystem> system_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// The result points into the list and is valid only as long as the list is neither changed nor
// destroyed.
const TopLevelWindow* find(const std::vector<TopLevelWindow>& list, std::uint64_t id) {
    for (const auto& w : list) {
        if (w.id == id)
            return &w;
    }
    return nullptr;
}

// A lower index is nearer the front. A window that is missing gets list.size() and so ranks behind
// all listed ones.
std::size_t index_of(const std::vector<TopLevelWindow>& list, std::uint64_t id) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return i;
    }
    return list.size();
}

}  // namespace

TEST_F(XDisplay, ListsTitlesAndBringsAWindowToTheFront) {
    // The dash lies outside ASCII, so the title comes back intact only if it is read as UTF-8.
    const xcb_window_t map = make_window("Flugkarte \u2013 Vistaro", true);
    const xcb_window_t other = make_window("Other tool", true);
    const xcb_window_t hidden = make_window("Hidden Vistaro", false);

    auto list = system_->top_level_windows();
    const TopLevelWindow* w = find(list, map);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "Flugkarte \u2013 Vistaro");
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->minimized);
    EXPECT_LT(index_of(list, other), index_of(list, map)) << "the newer window is on top";
    const TopLevelWindow* h = find(list, hidden);
    // An unmapped window may be left out or listed as not visible; both are accepted.
    EXPECT_TRUE(h == nullptr || !h->visible);

    ASSERT_TRUE(system_->bring_to_front(*w));
    sync();
    // Assigning the new list invalidates w and h, which point into the old one.
    list = system_->top_level_windows();
    EXPECT_LT(index_of(list, map), index_of(list, other));
    // Asks the server directly over the test's own connection, so the focus is confirmed without
    // the code under test.
    auto* focus = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, map);
    std::free(focus);
}

TEST_F(XDisplay, AVanishedWindowIsAFailureNotACrash) {
    const xcb_window_t w = make_window("Short-lived Vistaro", true);
    xcb_destroy_window(conn_, w);
    sync();
    EXPECT_EQ(find(system_->top_level_windows(), w), nullptr);
    // The handle still looks valid, but its id no longer names a window, so the call has to return
    // false.
    EXPECT_FALSE(system_->bring_to_front(TopLevelWindow{w, "Short-lived Vistaro", true, false}));
}

TEST_F(XDisplay, FactsForegroundAndTitleBarHint) {
    const xcb_window_t w = make_window("Vistaro v1.0.3.82", true);
    // The test writes the properties that a program or a window manager would normally set, so it
    // needs neither.
    const std::uint32_t pid = 4321;
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &pid);
    // What a window manager puts on a framed window: left, right, top, bottom.
    const std::uint32_t extents[4] = {2, 3, 20, 4};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_FRAME_EXTENTS"),
                        XCB_ATOM_CARDINAL, 32, 4, extents);
    // The active window is published on the root window and not on the window itself.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &w);
    sync();

    const auto facts = system_->window_facts(w);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->pid, 4321);
    ASSERT_TRUE(facts->outer.has_value());
    // The outer frame is the client area grown by the extents: left 8, top -10, width 105 and
    // height 104.
    EXPECT_EQ(facts->outer->left, 10 - 2);
    EXPECT_EQ(facts->outer->top, 10 - 20);
    EXPECT_EQ(facts->outer->width(), 100 + 2 + 3);
    EXPECT_EQ(facts->outer->height(), 80 + 20 + 4);
    EXPECT_EQ(system_->foreground_window(), std::optional<std::uint64_t>(w));
    const auto described = system_->window(w);
    ASSERT_TRUE(described.has_value());
    EXPECT_TRUE(described->visible);
    EXPECT_EQ(described->title, "Vistaro v1.0.3.82");

    ASSERT_TRUE(system_->set_dark_title_bar(w));
    auto* reply = xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 0, w, atom("_GTK_THEME_VARIANT"), XCB_GET_PROPERTY_TYPE_ANY, 0, 16),
        nullptr);
    ASSERT_NE(reply, nullptr);
    // A property value has no terminating zero, so its length has to be passed along.
    EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply)),
              "dark");
    EXPECT_EQ(reply->type, atom("UTF8_STRING"));
    std::free(reply);

    xcb_destroy_window(conn_, w);
    sync();
    // For a destroyed window the lookups return an empty optional and the setter returns false.
    EXPECT_FALSE(system_->window_facts(w).has_value());
    EXPECT_FALSE(system_->window(w).has_value());
    EXPECT_FALSE(system_->set_dark_title_bar(w));
}

#endif
