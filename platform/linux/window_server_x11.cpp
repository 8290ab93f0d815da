#include "platform/linux/window_server_x11.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <xcb/res.h>
#include <xcb/xcb.h>

namespace tovimar {

namespace {

// How deep below a root child the client window of a frame is looked for.
constexpr int kFrameSearchDepth = 3;

// ICCCM WM_STATE values.
constexpr std::uint32_t kIconicState = 3;

// _NET_ACTIVE_WINDOW source indication of a pager: window managers honour it
// even while another application has the focus.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kNetWmStateRemove = 0;

template <typename Reply>
struct Freed {
    Reply* reply = nullptr;
    explicit Freed(Reply* r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Takes a reply; an error (a window gone meanwhile) gives null and is freed
// here rather than left on the event queue.
template <typename Reply, typename Cookie, typename ReplyFunction>
Reply* take(xcb_connection_t* c, ReplyFunction replyFunction, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = replyFunction(c, cookie, &error);
    std::free(error);
    return reply;
}

// What one window says about itself; each group of facts is asked for only
// where it is needed, since every fact is one request per window.
enum FactGroup : unsigned {
    kBasics = 1,       // existence, map state, override-redirect, _NET_WM_PID
    kWmState = 2,      // WM_STATE
    kHiddenState = 4,  // _NET_WM_STATE
    kWindowType = 8,   // _NET_WM_WINDOW_TYPE
};

struct WindowFacts {
    bool exists = false;
    int netWmPid = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    bool hasWmState = false;
    std::uint32_t wmState = 0;
    bool netWmHidden = false;
    bool desktop = false;
};

// A top-level client window.
struct ClientWindow {
    xcb_window_t window = 0;
    // The child of the root that holds it: the window itself, or its frame.
    xcb_window_t topLevel = 0;
    int ownerPID = 0;
    WindowFacts facts;

    bool hidden() const {
        return !facts.viewable &&
               ((facts.hasWmState && facts.wmState == kIconicState) || facts.netWmHidden);
    }
};

struct Atoms {
    xcb_atom_t wmState = 0;
    xcb_atom_t netWmPid = 0;
    xcb_atom_t netWmState = 0;
    xcb_atom_t netWmStateHidden = 0;
    xcb_atom_t netActiveWindow = 0;
    xcb_atom_t netWmWindowType = 0;
    xcb_atom_t netWmWindowTypeDesktop = 0;
};

// Which events of a watched window tell that what the window list says about
// it may have changed: its children appearing, going, moving in or out,
// being mapped, unmapped or restacked, and its properties.
constexpr std::uint32_t kWatchedEvents =
    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

// One connection to the display, shared by the window server and the running
// applications it hands out. It keeps the display's top-level client windows
// as a model that follows the server's events: every root child and every
// window below it that the frame search looks at is watched (its children's
// structure and its properties), and a root child whose watched windows had
// an event is asked about again, with everything below it; the others are
// answered from the model. The stacking order is the server's own, asked
// once per look. The model's calls are made under the window server's lock.
class Display {
public:
    static std::shared_ptr<Display> connect() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        xcb_connection_t* c = xcb_connect(name, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return nullptr;
        }
        auto display = std::shared_ptr<Display>(new Display(c));
        if (!display->root_) return nullptr;
        return display;
    }

    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool broken() const { return xcb_connection_has_error(c_) != 0; }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }
    const Atoms& atoms() const { return atoms_; }

    // Every top-level client window, front to back, with all its facts, as
    // the server shows them now.
    std::vector<ClientWindow> clientWindows() {
        // The root's children in one reply; every event the server sent
        // before it has been read with it and is on the queue now.
        Freed tree(
            take<xcb_query_tree_reply_t>(c_, xcb_query_tree_reply, xcb_query_tree(c_, root_)));
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
            note(event);
            std::free(event);
        }
        if (!tree) return {};
        const xcb_window_t* first = xcb_query_tree_children(tree.reply);
        const std::vector<xcb_window_t> rootChildren(
            first, first + xcb_query_tree_children_length(tree.reply));

        // Forget the windows that have gone; ask again about the new and
        // the changed ones.
        const std::set<xcb_window_t> present(rootChildren.begin(), rootChildren.end());
        for (auto it = topLevels_.begin(); it != topLevels_.end();) {
            if (present.count(it->first)) {
                ++it;
                continue;
            }
            unwatch(it->first, it->second);
            it = topLevels_.erase(it);
        }
        std::vector<xcb_window_t> stale;
        for (xcb_window_t w : rootChildren) {
            const auto it = topLevels_.find(w);
            if (it == topLevels_.end() || it->second.stale) stale.push_back(w);
        }
        if (!stale.empty()) ask(stale);

        std::vector<ClientWindow> clients;
        clients.reserve(rootChildren.size());
        // The tree lists the bottom first.
        for (auto it = rootChildren.rbegin(); it != rootChildren.rend(); ++it) {
            const auto entry = topLevels_.find(*it);
            if (entry != topLevels_.end() && entry->second.client.facts.exists)
                clients.push_back(entry->second.client);
        }
        return clients;
    }

    // The process ids of the display's local clients, by client id base.
    // Empty without the X-Resource extension.
    std::map<std::uint32_t, int> clientPIDs() {
        std::map<std::uint32_t, int> pids;
        if (!hasResources_) return pids;
        xcb_res_client_id_spec_t all{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Freed reply(take<xcb_res_query_client_ids_reply_t>(c_, xcb_res_query_client_ids_reply,
                                                           xcb_res_query_client_ids(c_, 1, &all)));
        if (!reply) return pids;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.reply); it.rem;
             xcb_res_client_id_value_next(&it)) {
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
            if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
            pids[it.data->spec.client] = static_cast<int>(*xcb_res_client_id_value_value(it.data));
        }
        return pids;
    }

private:
    // What the model knows of one root child.
    struct TopLevel {
        ClientWindow client;
        // The windows whose events lead back here: the root child and every
        // window the frame search looked at below it.
        std::vector<xcb_window_t> watched;
        // An event said something may have changed: ask again.
        bool stale = true;
    };

    explicit Display(xcb_connection_t* c) : c_(c) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        resourceIdMask_ = setup->resource_id_mask;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem) root_ = screens.data->root;
        internAtoms();
        const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c_, &xcb_res_id);
        if (resources && resources->present) {
            Freed version(take<xcb_res_query_version_reply_t>(c_, xcb_res_query_version_reply,
                                                              xcb_res_query_version(c_, 1, 2)));
            hasResources_ = version && (version->server_major > 1 ||
                                        (version->server_major == 1 && version->server_minor >= 2));
        }
        // The root's children appearing, going, mapped and unmapped; their
        // stacking is asked for with every look.
        if (root_) {
            const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(c_);
        }
    }

    void internAtoms() {
        const std::pair<xcb_atom_t*, const char*> names[] = {
            {&atoms_.wmState, "WM_STATE"},
            {&atoms_.netWmPid, "_NET_WM_PID"},
            {&atoms_.netWmState, "_NET_WM_STATE"},
            {&atoms_.netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
            {&atoms_.netActiveWindow, "_NET_ACTIVE_WINDOW"},
            {&atoms_.netWmWindowType, "_NET_WM_WINDOW_TYPE"},
            {&atoms_.netWmWindowTypeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
        };
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto& [atom, name] : names)
            cookies.push_back(
                xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name));
        for (size_t i = 0; i < cookies.size(); ++i) {
            Freed reply(take<xcb_intern_atom_reply_t>(c_, xcb_intern_atom_reply, cookies[i]));
            *names[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    // Marks the root child that an event concerns as stale. Errors of
    // requests without replies (a window gone before a raise) land here too
    // and mean nothing to the model.
    void note(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                structureChanged(e->event, e->window);
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
                structureChanged(e->event, e->window);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                structureChanged(e->event, e->window);
                break;
            }
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
                structureChanged(e->parent, e->window);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                structureChanged(e->event, e->window);
                markWatched(e->parent);
                markWatched(e->window);
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
                // A root child moved or restacked: the order is asked anew
                // with every look anyway.
                if (e->event != root_) markWatched(e->event);
                break;
            }
            case XCB_CIRCULATE_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
                if (e->event != root_) markWatched(e->event);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                const xcb_atom_t a = e->atom;
                if (a == atoms_.wmState || a == atoms_.netWmPid || a == atoms_.netWmState ||
                    a == atoms_.netWmWindowType)
                    markWatched(e->window);
                break;
            }
            default:
                break;
        }
    }

    // A change among the children of `parent` that concerns `window`.
    void structureChanged(xcb_window_t parent, xcb_window_t window) {
        if (parent == root_) {
            markTopLevel(window);
        } else {
            markWatched(parent);
        }
    }

    void markTopLevel(xcb_window_t window) {
        if (auto it = topLevels_.find(window); it != topLevels_.end()) it->second.stale = true;
    }

    void markWatched(xcb_window_t window) {
        if (auto it = watchedBy_.find(window); it != watchedBy_.end()) markTopLevel(it->second);
    }

    void unwatch(xcb_window_t topLevel, const TopLevel& entry) {
        for (xcb_window_t w : entry.watched) {
            auto it = watchedBy_.find(w);
            if (it != watchedBy_.end() && it->second == topLevel) watchedBy_.erase(it);
        }
    }

    // Asks the server about the root children `roots` and everything below
    // them that the frame search looks at, and puts the answers into the
    // model. Each window is watched before it is asked about, so a change
    // that comes after the answer is an event. All windows of a level are
    // asked in one round trip.
    void ask(const std::vector<xcb_window_t>& roots) {
        watch(roots);
        const std::vector<WindowFacts> facts =
            describe(roots, kBasics | kWmState | kHiddenState | kWindowType);

        std::vector<ClientWindow> clients(roots.size());
        std::vector<std::vector<xcb_window_t>> watched(roots.size());
        std::vector<size_t> frames;  // root children whose client may lie inside
        for (size_t i = 0; i < roots.size(); ++i) {
            clients[i].window = roots[i];
            clients[i].topLevel = roots[i];
            clients[i].facts = facts[i];
            watched[i].push_back(roots[i]);
            const WindowFacts& f = facts[i];
            if (f.exists && f.netWmPid == 0 && !f.overrideRedirect) frames.push_back(i);
        }
        const std::vector<size_t> resolved = resolveFrames(frames, clients, watched);
        completeResolved(resolved, clients);
        assignOwners(clients);

        for (size_t i = 0; i < roots.size(); ++i) {
            auto [it, added] = topLevels_.try_emplace(roots[i]);
            if (!added) unwatch(roots[i], it->second);
            it->second.client = std::move(clients[i]);
            it->second.watched = std::move(watched[i]);
            it->second.stale = false;
            for (xcb_window_t w : it->second.watched) watchedBy_[w] = roots[i];
        }
    }

    void watch(const std::vector<xcb_window_t>& windows) {
        for (xcb_window_t w : windows)
            xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &kWatchedEvents);
    }

    // The children of each window, bottom first; all requests in one round trip.
    std::vector<std::vector<xcb_window_t>> children(const std::vector<xcb_window_t>& windows) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(windows.size());
        for (xcb_window_t w : windows) cookies.push_back(xcb_query_tree(c_, w));
        std::vector<std::vector<xcb_window_t>> result(windows.size());
        for (size_t i = 0; i < cookies.size(); ++i) {
            Freed tree(take<xcb_query_tree_reply_t>(c_, xcb_query_tree_reply, cookies[i]));
            if (!tree) continue;
            const xcb_window_t* first = xcb_query_tree_children(tree.reply);
            result[i].assign(first, first + xcb_query_tree_children_length(tree.reply));
        }
        return result;
    }

    // The facts of each window in `groups`; all requests in one round trip.
    std::vector<WindowFacts> describe(const std::vector<xcb_window_t>& windows, unsigned groups) {
        struct Cookies {
            xcb_get_property_cookie_t pid{}, wmState{}, netWmState{}, type{};
            xcb_get_window_attributes_cookie_t attributes{};
        };
        std::vector<Cookies> cookies(windows.size());
        for (size_t i = 0; i < windows.size(); ++i) {
            const xcb_window_t w = windows[i];
            Cookies& k = cookies[i];
            if (groups & kBasics) {
                k.attributes = xcb_get_window_attributes(c_, w);
                k.pid = xcb_get_property(c_, 0, w, atoms_.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
            }
            if (groups & kWmState)
                k.wmState = xcb_get_property(c_, 0, w, atoms_.wmState, atoms_.wmState, 0, 2);
            if (groups & kHiddenState)
                k.netWmState = xcb_get_property(c_, 0, w, atoms_.netWmState, XCB_ATOM_ATOM, 0, 32);
            if (groups & kWindowType)
                k.type = xcb_get_property(c_, 0, w, atoms_.netWmWindowType, XCB_ATOM_ATOM, 0, 16);
        }
        std::vector<WindowFacts> result(windows.size());
        for (size_t i = 0; i < cookies.size(); ++i) {
            WindowFacts& f = result[i];
            const Cookies& k = cookies[i];
            if (groups & kBasics) {
                Freed attributes(take<xcb_get_window_attributes_reply_t>(
                    c_, xcb_get_window_attributes_reply, k.attributes));
                if (attributes) {
                    f.exists = true;
                    f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                    f.overrideRedirect = attributes->override_redirect != 0;
                }
                std::uint32_t pid = 0;
                f.netWmPid = first32(k.pid, &pid) ? static_cast<int>(pid) : 0;
            }
            if (groups & kWmState) f.hasWmState = first32(k.wmState, &f.wmState);
            if (groups & kHiddenState)
                f.netWmHidden = holdsAtom(k.netWmState, atoms_.netWmStateHidden);
            if (groups & kWindowType) f.desktop = holdsAtom(k.type, atoms_.netWmWindowTypeDesktop);
        }
        return result;
    }

    // The first 32-bit value of a property, when it has one.
    bool first32(xcb_get_property_cookie_t cookie, std::uint32_t* value) {
        Freed reply(take<xcb_get_property_reply_t>(c_, xcb_get_property_reply, cookie));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.reply) < 4)
            return false;
        *value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
        return true;
    }

    // Whether an atom-list property holds `atom`.
    bool holdsAtom(xcb_get_property_cookie_t cookie, xcb_atom_t atom) {
        Freed reply(take<xcb_get_property_reply_t>(c_, xcb_get_property_reply, cookie));
        if (!reply || reply->format != 32) return false;
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
        const int count = xcb_get_property_value_length(reply.reply) / 4;
        return std::find(values, values + count, atom) != values + count;
    }

    // A root child without _NET_WM_PID may be a window manager's frame: its
    // client window is the first window below it, level by level, that
    // carries WM_STATE. Without one it stays a client of its own (a plain
    // window without a manager). Each level costs one round trip for all
    // frames together; every window looked at is watched. Returns the
    // clients that were found inside their frames.
    std::vector<size_t> resolveFrames(const std::vector<size_t>& frames,
                                      std::vector<ClientWindow>& clients,
                                      std::vector<std::vector<xcb_window_t>>& watched) {
        struct Candidate {
            size_t client;
            xcb_window_t window;
        };
        std::vector<Candidate> level;
        for (size_t i : frames) level.push_back({i, clients[i].window});
        std::set<size_t> resolved;
        for (int depth = 0; depth < kFrameSearchDepth && !level.empty(); ++depth) {
            std::vector<xcb_window_t> parents;
            for (const Candidate& c : level) parents.push_back(c.window);
            const auto kids = children(parents);
            std::vector<Candidate> next;
            for (size_t j = 0; j < level.size(); ++j)
                for (xcb_window_t kid : kids[j]) next.push_back({level[j].client, kid});
            if (next.empty()) break;
            std::vector<xcb_window_t> windows;
            for (const Candidate& c : next) {
                windows.push_back(c.window);
                watched[c.client].push_back(c.window);
            }
            watch(windows);
            const std::vector<WindowFacts> facts = describe(windows, kBasics | kWmState);
            // The topmost such window of a frame wins, as the frame lists it.
            for (size_t j = next.size(); j-- > 0;) {
                if (!facts[j].exists || !facts[j].hasWmState) continue;
                if (resolved.count(next[j].client)) continue;
                ClientWindow& client = clients[next[j].client];
                client.window = next[j].window;
                client.facts = facts[j];
                resolved.insert(next[j].client);
            }
            next.erase(std::remove_if(next.begin(), next.end(),
                                      [&](const Candidate& c) { return resolved.count(c.client); }),
                       next.end());
            level = std::move(next);
        }
        return {resolved.begin(), resolved.end()};
    }

    // The facts a client found inside its frame lacks after the search.
    void completeResolved(const std::vector<size_t>& resolved, std::vector<ClientWindow>& clients) {
        if (resolved.empty()) return;
        std::vector<xcb_window_t> windows;
        for (size_t i : resolved) windows.push_back(clients[i].window);
        const std::vector<WindowFacts> more = describe(windows, kHiddenState | kWindowType);
        for (size_t k = 0; k < resolved.size(); ++k) {
            WindowFacts& f = clients[resolved[k]].facts;
            f.netWmHidden = more[k].netWmHidden;
            f.desktop = more[k].desktop;
        }
    }

    // A window's owner is its _NET_WM_PID, or else the creator the server
    // knows; fixed for the window's life.
    void assignOwners(std::vector<ClientWindow>& clients) {
        bool needResources = false;
        for (ClientWindow& client : clients) {
            client.ownerPID = client.facts.netWmPid;
            if (client.ownerPID == 0 && client.facts.exists) needResources = true;
        }
        if (!needResources) return;
        const std::map<std::uint32_t, int> pids = clientPIDs();
        for (ClientWindow& client : clients) {
            if (client.ownerPID != 0) continue;
            if (auto it = pids.find(client.window & ~resourceIdMask_); it != pids.end())
                client.ownerPID = it->second;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::uint32_t resourceIdMask_ = 0;
    Atoms atoms_;
    bool hasResources_ = false;
    std::unordered_map<xcb_window_t, TopLevel> topLevels_;
    std::unordered_map<xcb_window_t, xcb_window_t> watchedBy_;
};

class X11RunningApplication final : public RunningApplication {
public:
    X11RunningApplication(std::shared_ptr<Display> display, std::vector<ClientWindow> windows)
        : display_(std::move(display)), windows_(std::move(windows)) {}

    bool isFinishedLaunching() const override { return !windows_.empty(); }

    void activateIgnoringOtherApps() override {
        if (windows_.empty() || display_->broken()) return;
        xcb_connection_t* c = display_->connection();
        // Raise back to front so the windows keep their order among
        // themselves and the one to activate ends up frontmost.
        const ClientWindow& target = activationTarget();
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
            if (&*it != &target) raise(*it);
        raise(target);
        sendToRoot(target.window, display_->atoms().netActiveWindow,
                   {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
        xcb_flush(c);
    }

    void unhide() override {
        if (display_->broken()) return;
        xcb_connection_t* c = display_->connection();
        for (const ClientWindow& w : windows_) {
            if (!w.hidden()) continue;
            if (w.topLevel != w.window) xcb_map_window(c, w.topLevel);
            xcb_map_window(c, w.window);
            sendToRoot(w.window, display_->atoms().netWmState,
                       {kNetWmStateRemove, display_->atoms().netWmStateHidden, 0, 1, 0});
        }
        xcb_flush(c);
    }

private:
    const ClientWindow& activationTarget() const {
        for (const ClientWindow& w : windows_)
            if (w.facts.viewable) return w;
        return windows_.front();
    }

    void raise(const ClientWindow& w) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(display_->connection(), w.topLevel, XCB_CONFIG_WINDOW_STACK_MODE,
                             &above);
    }

    // An EWMH request: a client message about `window` sent to the root, where
    // the window manager listens.
    void sendToRoot(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        std::copy(data.begin(), data.end(), event.data.data32);
        xcb_send_event(display_->connection(), 0, display_->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }

    std::shared_ptr<Display> display_;
    std::vector<ClientWindow> windows_;  // front to back
};

bool processExists(int pid) {
    if (pid <= 0) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

// A display unused for this long is let go, with everything it watches: the
// server then keeps no events for a launcher that is not looking.
constexpr std::chrono::seconds kIdleRelease{5};

class X11WindowServer final : public WindowServer {
public:
    X11WindowServer() = default;
    ~X11WindowServer() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (releaser_.joinable()) releaser_.join();
    }
    X11WindowServer(const X11WindowServer&) = delete;
    X11WindowServer& operator=(const X11WindowServer&) = delete;

    std::unique_ptr<RunningApplication> runningApplication(int pid) override {
        if (!processExists(pid)) return nullptr;
        std::lock_guard lock(mutex_);
        Display* display = ensureDisplay();
        if (!display) return nullptr;
        std::vector<ClientWindow> own;
        for (ClientWindow& w : display->clientWindows())
            if (w.ownerPID == pid) own.push_back(std::move(w));
        if (own.empty()) {
            // Connected to the display but without a window yet: launching.
            bool connected = false;
            for (const auto& [base, clientPID] : display->clientPIDs())
                if (clientPID == pid) connected = true;
            if (!connected) return nullptr;
        }
        return std::make_unique<X11RunningApplication>(display_, std::move(own));
    }

    bool visitWindowList(const std::function<bool(const WindowDescription&)>& visit) override {
        std::vector<ClientWindow> windows;
        {
            std::lock_guard lock(mutex_);
            Display* display = ensureDisplay();
            if (!display) return false;
            windows = display->clientWindows();
        }
        for (const ClientWindow& w : windows) {
            if (w.facts.desktop) continue;
            if (!visit(WindowDescription{w.ownerPID, w.facts.viewable})) break;
        }
        return true;
    }

private:
    // Under the lock.
    Display* ensureDisplay() {
        if (display_ && display_->broken()) display_.reset();
        if (!display_) {
            display_ = Display::connect();
            if (display_ && !releaser_.joinable()) startReleaser();
            wake_.notify_all();
        }
        lastUse_ = std::chrono::steady_clock::now();
        return display_.get();
    }

    // Without a thread (none could be started) the display is not released
    // when idle: it stays connected until a later connection starts the
    // releaser, or until the service goes. Under the lock.
    void startReleaser() {
        try {
            releaser_ = std::thread([this] { release(); });
        } catch (const std::system_error&) {
        }
    }

    // Lets the display go once it has not been used for kIdleRelease.
    void release() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!display_) {
                wake_.wait(lock);
                continue;
            }
            const auto idleUntil = lastUse_ + kIdleRelease;
            if (std::chrono::steady_clock::now() >= idleUntil) {
                display_.reset();
                continue;
            }
            wake_.wait_until(lock, idleUntil);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::shared_ptr<Display> display_;
    std::chrono::steady_clock::time_point lastUse_;
    std::thread releaser_;
};

}  // namespace

std::unique_ptr<WindowServer> makeX11WindowServer() { return std::make_unique<X11WindowServer>(); }

}  // namespace tovimar
