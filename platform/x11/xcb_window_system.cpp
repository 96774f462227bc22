/*
 * Talks to an X server over one connection to list, describe, raise and style top-level windows.
 * The factory at the end opens the connection, finds the root window of the chosen screen and
 * hands both to the class, which closes the connection when destroyed. Reads go through a property
 * fetch whose bytes are decoded into 32-bit values or text, and a window that has vanished shows
 * up as a missing reply. Changes are sent as checked requests, so each waits for the server's
 * verdict. State changes that belong to the window manager travel as client messages to the root.
 */
#include "platform/x11/xcb_window_system.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/text.h"

namespace nimbulon::platform {

namespace {

// ICCCM WM_STATE value of a minimised window.
constexpr std::uint32_t kIconicState = 3;
// EWMH source indication of a pager: window managers honour it without
// their focus-stealing prevention, as a user's click on a taskbar would.
constexpr std::uint32_t kSourcePager = 2;
// EWMH _NET_WM_STATE actions, and the source of a program's own request.
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

// A copy of a property's value that outlives the server's reply. The format is the item size in
// bits (8, 16 or 32) and tells how the bytes must be read.
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::string bytes;
};

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes exactly
// two UTF-8 bytes. For example 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass the ASCII test.
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Owns the connection. Public calls first test it for an error, because a broken XCB connection
// stays broken and no later request can succeed.
class XcbWindowSystem final : public WindowSystem {
  public:
    // Takes over a working connection. Atoms keep their numbers as long as the server runs, so
    // they are looked up once here; a failed lookup leaves XCB_NONE, which the property reads
    // treat as absent.
    XcbWindowSystem(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {
        net_client_list_stacking_ = atom("_NET_CLIENT_LIST_STACKING");
        net_client_list_ = atom("_NET_CLIENT_LIST");
        net_wm_name_ = atom("_NET_WM_NAME");
        utf8_string_ = atom("UTF8_STRING");
        net_wm_state_ = atom("_NET_WM_STATE");
        net_wm_state_hidden_ = atom("_NET_WM_STATE_HIDDEN");
        wm_state_ = atom("WM_STATE");
        net_active_window_ = atom("_NET_ACTIVE_WINDOW");
        net_supported_ = atom("_NET_SUPPORTED");
        net_wm_pid_ = atom("_NET_WM_PID");
        net_frame_extents_ = atom("_NET_FRAME_EXTENTS");
        net_wm_state_above_ = atom("_NET_WM_STATE_ABOVE");
        gtk_theme_variant_ = atom("_GTK_THEME_VARIANT");
    }
    ~XcbWindowSystem() override { xcb_disconnect(conn_); }

    std::vector<TopLevelWindow> top_level_windows() override {
        std::vector<TopLevelWindow> out;
        if (xcb_connection_has_error(conn_))
            return out;
        bool managed = true;
        std::vector<xcb_window_t> ids;
        // A list that is present but empty still means that a manager runs, so it yields no
        // windows instead of falling back to the root's children.
        if (auto stacking = window_list(root_, net_client_list_stacking_)) {
            // Bottom to top in the property; the caller wants the topmost first.
            ids.assign(stacking->rbegin(), stacking->rend());
        } else if (auto clients = window_list(root_, net_client_list_)) {
            // This list is in mapping order, not stacking order, so it serves only when the
            // stacking one is missing.
            ids = *clients;
        } else {
            // No window manager: the root's children are the top-level windows.
            managed = false;
            ids = root_children();
        }
        for (xcb_window_t id : ids) {
            TopLevelWindow w;
            w.id = id;
            if (managed) {
                // The manager lists exactly the windows it shows, minimised ones included.
                if (!exists(id))
                    continue;
                w.visible = true;
                w.minimized = is_minimized(id);
            } else {
                // Without a manager nothing is reported as minimised, and unmapped children stay
                // in the result with visible set to false.
                auto viewable = is_viewable(id);
                if (!viewable)
                    continue;
                w.visible = *viewable;
            }
            w.title = title_of(id);
            out.push_back(std::move(w));
        }
        return out;
    }

    std::optional<TopLevelWindow> window(std::uint64_t id) override {
        // X ids have 32 bits. Without the range test, 0x100000005 would be cut to 5 by the cast
        // below and name a different window.
        if (xcb_connection_has_error(conn_) || id == 0 || id > 0xFFFFFFFFu)
            return std::nullopt;
        const auto w = static_cast<xcb_window_t>(id);
        const std::optional<bool> viewable = is_viewable(w);
        if (!viewable)
            return std::nullopt;
        TopLevelWindow out;
        out.id = id;
        out.minimized = is_minimized(w);
        // A minimised window is normally unmapped and so not viewable, yet it counts as visible
        // for callers.
        out.visible = *viewable || out.minimized;
        out.title = title_of(w);
        return out;
    }

    std::optional<WindowFacts> window_facts(std::uint64_t id) override {
        if (xcb_connection_has_error(conn_) || id == 0 || id > 0xFFFFFFFFu)
            return std::nullopt;
        const auto w = static_cast<xcb_window_t>(id);
        if (!exists(w))
            return std::nullopt;
        WindowFacts out;
        out.pid = pid_of(w);
        // The rectangle may be absent although the window exists, for instance when it closes
        // after the check above.
        out.outer = outer_rect(w);
        return out;
    }

    std::optional<std::uint64_t> foreground_window() override {
        if (xcb_connection_has_error(conn_))
            return std::nullopt;
        // The active window property holds a window id, so it is read as a list with one entry.
        // Managers store XCB_NONE there when nothing is active.
        const auto active = window_list(root_, net_active_window_);
        if (!active || active->empty() || active->front() == XCB_NONE)
            return std::nullopt;
        return active->front();
    }

    bool set_always_on_top(std::uint64_t id, bool on) override {
        if (xcb_connection_has_error(conn_) || id == 0 || id > 0xFFFFFFFFu ||
            net_wm_state_above_ == XCB_NONE)
            return false;
        xcb_client_message_event_t ev;
        // All 32 bytes of the event go to the server, so fields and data words that are not set
        // below must be zero.
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = static_cast<xcb_window_t>(id);
        ev.type = net_wm_state_;
        // A client message carries the action, then up to two states to change (the zero means no
        // second one), then the source of the request.
        ev.data.data32[0] = on ? kStateAdd : kStateRemove;
        ev.data.data32[1] = net_wm_state_above_;
        ev.data.data32[2] = 0;
        ev.data.data32[3] = kSourceApplication;
        // Window managers select these substructure events on the root, which is how the message
        // reaches them. Success means the server accepted the event, not that the manager acted on
        // it.
        const bool ok = check(xcb_send_event_checked(
            conn_, 0, root_,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&ev)));
        xcb_flush(conn_);
        return ok;
    }

    bool set_dark_title_bar(std::uint64_t id) override {
        if (xcb_connection_has_error(conn_) || id == 0 || id > 0xFFFFFFFFu ||
            gtk_theme_variant_ == XCB_NONE || utf8_string_ == XCB_NONE)
            return false;
        static constexpr char kDark[] = "dark";
        // The length leaves out the terminating zero: sizeof kDark is 5 and 4 bytes are stored.
        // Format 8 marks the value as plain bytes.
        const bool ok = check(xcb_change_property_checked(
            conn_, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(id), gtk_theme_variant_,
            utf8_string_, 8, sizeof kDark - 1, kDark));
        xcb_flush(conn_);
        return ok;
    }

    bool bring_to_front(const TopLevelWindow& window) override {
        if (xcb_connection_has_error(conn_))
            return false;
        const auto id = static_cast<xcb_window_t>(window.id);
        bool ok = true;
        // Mapping is the ICCCM way out of the iconic state. It relies on the caller's copy of the
        // flag, not on a fresh look at the window.
        if (window.minimized)
            ok = check(xcb_map_window_checked(conn_, id)) && ok;
        // An interned atom only proves that the name exists, so the manager's own list of
        // supported features decides between asking it and acting directly.
        if (supports(net_active_window_)) {
            xcb_client_message_event_t ev;
            std::memset(&ev, 0, sizeof ev);
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = id;
            ev.type = net_active_window_;
            ev.data.data32[0] = kSourcePager;
            ev.data.data32[1] = XCB_CURRENT_TIME;
            // The call stands before "&& ok" here and below so that it runs even after an earlier
            // step failed; the reverse order would skip it.
            ok = check(xcb_send_event_checked(
                     conn_, 0, root_,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev))) &&
                 ok;
        } else {
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            // Mapping must come before the focus request, since the server refuses to focus a
            // window that is not viewable. Mapping a mapped window again changes nothing.
            ok = check(xcb_map_window_checked(conn_, id)) && ok;
            ok = check(xcb_configure_window_checked(conn_, id, XCB_CONFIG_WINDOW_STACK_MODE,
                                                    &above)) &&
                 ok;
            ok = check(xcb_set_input_focus_checked(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, id,
                                                   XCB_CURRENT_TIME)) &&
                 ok;
        }
        xcb_flush(conn_);
        return ok;
    }

  private:
    xcb_atom_t atom(const char* name) {
        // The zero is only_if_exists switched off: the server creates an unknown name, so XCB_NONE
        // comes back only when the request itself fails.
        auto cookie =
            xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
        if (!reply)
            return XCB_NONE;
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    }

    bool check(xcb_void_cookie_t cookie) {
        // Blocks until the server has processed the request. It works only with cookies of the
        // _checked calls; errors of unchecked ones go to the event queue.
        xcb_generic_error_t* err = xcb_request_check(conn_, cookie);
        if (!err)
            return true;
        std::free(err);
        return false;
    }

    // Tells an absent property (nullopt) from an empty one (a value without bytes). A failed
    // request, as for a closed window, counts as absent too.
    std::optional<Property> property(xcb_window_t w, xcb_atom_t name) {
        if (name == XCB_NONE)
            return std::nullopt;
        // Titles and window lists are small; 1 MiB is far above any of them.
        auto cookie = xcb_get_property(conn_, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 18);
        xcb_generic_error_t* err = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, &err);
        if (err)
            std::free(err);
        if (!reply)
            return std::nullopt;
        std::optional<Property> out;
        if (reply->type != XCB_NONE) {
            Property p;
            p.type = reply->type;
            p.format = reply->format;
            const int len = xcb_get_property_value_length(reply);
            // The value lies inside the reply's memory and has to be copied before the reply is
            // freed.
            p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(std::max(len, 0)));
            out = std::move(p);
        }
        std::free(reply);
        return out;
    }

    // XCB delivers format 32 items as packed 4-byte values, unlike Xlib, which uses longs. Other
    // formats give an empty list, so callers must check the size before indexing.
    std::vector<std::uint32_t> cardinals(const Property& p) {
        std::vector<std::uint32_t> out;
        if (p.format != 32)
            return out;
        out.resize(p.bytes.size() / 4);
        // Copying avoids reading integers through a char buffer; the division above drops a
        // trailing partial item, so 10 bytes give 2 values.
        std::memcpy(out.data(), p.bytes.data(), out.size() * 4);
        return out;
    }

    std::optional<std::vector<xcb_window_t>> window_list(xcb_window_t w, xcb_atom_t name) {
        auto p = property(w, name);
        if (!p || p->type != XCB_ATOM_WINDOW)
            return std::nullopt;
        return cardinals(*p);
    }

    bool supports(xcb_atom_t feature) {
        if (feature == XCB_NONE)
            return false;
        auto p = property(root_, net_supported_);
        if (!p)
            return false;
        const auto atoms = cardinals(*p);
        return std::find(atoms.begin(), atoms.end(), feature) != atoms.end();
    }

    std::vector<xcb_window_t> root_children() {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!reply)
            return out;
        const xcb_window_t* children = xcb_query_tree_children(reply);
        const int n = xcb_query_tree_children_length(reply);
        // Bottom to top in the reply; the caller wants the topmost first.
        for (int i = n - 1; i >= 0; --i)
            out.push_back(children[i]);
        std::free(reply);
        return out;
    }

    // Viewable means that the window and all its ancestors are mapped. No reply means that the
    // window is gone or the connection failed, which is what exists() builds on.
    std::optional<bool> is_viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
        if (!reply)
            return std::nullopt;
        const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    bool exists(xcb_window_t w) { return is_viewable(w).has_value(); }

    bool is_minimized(xcb_window_t w) {
        // The EWMH hidden state is tried first; the older WM_STATE, whose first value is the
        // state, covers managers that do not set it.
        if (auto state = property(w, net_wm_state_)) {
            const auto atoms = cardinals(*state);
            if (std::find(atoms.begin(), atoms.end(), net_wm_state_hidden_) != atoms.end())
                return true;
        }
        if (auto state = property(w, wm_state_)) {
            const auto values = cardinals(*state);
            if (!values.empty() && values[0] == kIconicState)
                return true;
        }
        return false;
    }

    std::int64_t pid_of(xcb_window_t w) {
        if (auto p = property(w, net_wm_pid_); p && p->type == XCB_ATOM_CARDINAL) {
            const auto values = cardinals(*p);
            if (!values.empty())
                return values[0];
        }
        return 0;
    }

    // The client area in root coordinates, grown by the frame the window
    // manager reports around it.
    std::optional<WindowRect> outer_rect(xcb_window_t w) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        if (!geometry)
            return std::nullopt;
        const std::int64_t width = geometry->width;
        const std::int64_t height = geometry->height;
        std::free(geometry);
        // Geometry positions are relative to the parent, which is often the manager's frame, so
        // the window's own corner (0, 0) is translated to the root instead.
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
        if (!origin)
            return std::nullopt;
        WindowRect r;
        r.left = origin->dst_x;
        r.top = origin->dst_y;
        std::free(origin);
        r.right = r.left + width;
        r.bottom = r.top + height;
        // With the client at (104, 130), size 800 by 600 and extents 4, 4, 30, 4, the result is
        // left 100, top 100, right 908 and bottom 734. Without extents the client area stands as
        // it is.
        if (auto p = property(w, net_frame_extents_); p && p->type == XCB_ATOM_CARDINAL) {
            const auto e = cardinals(*p);  // left, right, top, bottom
            if (e.size() >= 4) {
                r.left -= e[0];
                r.right += e[1];
                r.top -= e[2];
                r.bottom += e[3];
            }
        }
        return r;
    }

    std::string title_of(xcb_window_t w) {
        // The EWMH title is preferred since its encoding is declared; WM_NAME is the fallback,
        // where the type STRING stands for Latin-1.
        if (auto p = property(w, net_wm_name_); p && p->type == utf8_string_ && p->format == 8) {
            return repair_utf8(p->bytes);
        }
        if (auto p = property(w, XCB_ATOM_WM_NAME); p && p->format == 8) {
            if (p->type == XCB_ATOM_STRING)
                return latin1_to_utf8(p->bytes);
            return repair_utf8(p->bytes);
        }
        return {};
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_atom_t net_client_list_stacking_ = XCB_NONE;
    xcb_atom_t net_client_list_ = XCB_NONE;
    xcb_atom_t net_wm_name_ = XCB_NONE;
    xcb_atom_t utf8_string_ = XCB_NONE;
    xcb_atom_t net_wm_state_ = XCB_NONE;
    xcb_atom_t net_wm_state_hidden_ = XCB_NONE;
    xcb_atom_t wm_state_ = XCB_NONE;
    xcb_atom_t net_active_window_ = XCB_NONE;
    xcb_atom_t net_supported_ = XCB_NONE;
    xcb_atom_t net_wm_pid_ = XCB_NONE;
    xcb_atom_t net_frame_extents_ = XCB_NONE;
    xcb_atom_t net_wm_state_above_ = XCB_NONE;
    xcb_atom_t gtk_theme_variant_ = XCB_NONE;
};

}  // namespace

std::unique_ptr<WindowSystem> make_xcb_window_system() {
    const char* display = std::getenv("DISPLAY");
    // Unset and empty both mean no display, so no connection is attempted.
    if (!display || !*display)
        return nullptr;
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    // xcb_connect reports failure through an error state on a non-null object, which still has to
    // be disconnected to free it.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Walks to the screen named in the display string: ":0.1" sets the number to 1 and takes one
    // step. The count in rem reaches zero when there are fewer screens.
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return nullptr;
    }
    // The connection passes to the object here, after which its destructor is responsible for
    // closing it.
    return std::make_unique<XcbWindowSystem>(conn, it.data->root);
}

}  // namespace nimbulon::platform
