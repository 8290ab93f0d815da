// Window detection on a real X server (Xvfb) with real X clients: the
// controller's isWindowOnScreen over the X11 window server.

#include "controller/app_delegate.h"
#include "platform/linux/window_server_x11.h"
#include "tests/support/controller_rig.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;
using testing::SpawnedProcess;
using testing::TempDir;
using testing::Xvfb;

// Watches the root window for the requests a client sends to the window
// manager, the way a manager would see them.
class RootObserver {
public:
    explicit RootObserver(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        const char* name = "_NET_ACTIVE_WINDOW";
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        activeWindow_ = reply ? reply->atom : 0;
        std::free(reply);
    }
    ~RootObserver() { xcb_disconnect(c_); }

    // The windows named by _NET_ACTIVE_WINDOW requests seen so far.
    const std::vector<std::uint32_t>& activationRequests() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == activeWindow_) activations_.push_back(message->window);
            }
            std::free(event);
        }
        return activations_;
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t activeWindow_ = 0;
    std::vector<std::uint32_t> activations_;
};

// A client of the test's own, started with its mode; ready once it has said so.
struct XClient {
    std::unique_ptr<SpawnedProcess> process;
    std::uint32_t window = 0;
    int pid = 0;
};

class WindowDetectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        RigOptions options;
        options.window = false;
        options.doubles.windowServer = makeX11WindowServer();
        rig_ = std::make_unique<ControllerRig>(std::move(options));
        controller_ = &rig_->controller();
        observer_ = std::make_unique<RootObserver>(xvfb_->display());
    }

    XClient startClient(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TOVIMAR_X_CLIENT);
        XClient client;
        client.process = std::make_unique<SpawnedProcess>(arguments);
        EXPECT_TRUE(client.process->started());
        const auto line = client.process->readLine();
        EXPECT_TRUE(line && line->rfind("ready ", 0) == 0) << (line ? *line : "no line");
        if (line && line->size() > 6)
            client.window = static_cast<std::uint32_t>(std::strtoul(line->c_str() + 6, nullptr, 0));
        client.pid = client.process->pid();
        return client;
    }

    bool isViewable(std::uint32_t window) {
        for (const auto& w : xvfb_->topLevelWindows())
            if (w.id == window) return w.viewable;
        return false;
    }

    static Xvfb* xvfb_;
    std::unique_ptr<ControllerRig> rig_;
    AppDelegate* controller_ = nullptr;
    std::unique_ptr<RootObserver> observer_;
};

Xvfb* WindowDetectionTest::xvfb_ = nullptr;

struct ClientCase {
    const char* name;
    std::vector<std::string> client;
    // Whether a second client puts the first one's window into a frame, the
    // way a reparenting window manager does.
    bool framed;
    bool onScreen;
    bool activated;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class WindowDetectionCaseTest : public WindowDetectionTest,
                                public ::testing::WithParamInterface<ClientCase> {};

TEST_P(WindowDetectionCaseTest, AnswersAndActivatesAsTheWindowIs) {
    const ClientCase& c = GetParam();
    XClient program = startClient(c.client);
    ASSERT_GT(program.pid, 0);
    XClient frame;
    if (c.framed) {
        frame = startClient({"frame", std::to_string(program.window)});
        ASSERT_GT(frame.pid, 0);
    }

    EXPECT_EQ(controller_->isWindowOnScreen(program.pid), c.onScreen);

    const auto& requests = observer_->activationRequests();
    if (c.activated) {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front(), program.window);
    } else {
        EXPECT_TRUE(requests.empty());
    }
    if (c.framed) {
        // The manager's own process is a client of the display, not an
        // application with a window.
        EXPECT_FALSE(controller_->isWindowOnScreen(frame.pid));
        EXPECT_EQ(observer_->activationRequests().size(), c.activated ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, WindowDetectionCaseTest,
    ::testing::Values(
        ClientCase{"Mapped", {"map"}, false, true, true},
        ClientCase{"MappedKnownOnlyToTheServer", {"map", "--no-pid"}, false, true, true},
        ClientCase{"UnmappedAgain", {"unmap"}, false, false, true},
        ClientCase{"NeverMapped", {"never-map"}, false, false, true},
        ClientCase{"ConnectedWithoutWindow", {"connect-only"}, false, false, false},
        ClientCase{"InAFrame", {"map"}, true, true, true},
        ClientCase{"InAFrameKnownOnlyToTheServer", {"map", "--no-pid"}, true, true, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(WindowDetectionTest, ProcessWithoutDisplayConnectionIsNoApplication) {
    SpawnedProcess shell({"sleep", "300"});
    ASSERT_TRUE(shell.started());
    EXPECT_FALSE(controller_->isWindowOnScreen(shell.pid()));
    EXPECT_TRUE(observer_->activationRequests().empty());
}

TEST_F(WindowDetectionTest, EndedProcessHasNoWindow) {
    XClient program = startClient({"map"});
    ASSERT_TRUE(controller_->isWindowOnScreen(program.pid));
    program.process->stop();
    EXPECT_FALSE(controller_->isWindowOnScreen(program.pid));
    EXPECT_EQ(observer_->activationRequests().size(), 1u);
}

TEST_F(WindowDetectionTest, WithdrawnWindowsStayWithdrawn) {
    XClient program = startClient({"never-map"});
    EXPECT_FALSE(controller_->isWindowOnScreen(program.pid));
    EXPECT_FALSE(controller_->isWindowOnScreen(program.pid));
    EXPECT_FALSE(isViewable(program.window));
}

TEST_F(WindowDetectionTest, MinimisedWindowIsShownAgain) {
    XClient program = startClient({"iconic"});
    ASSERT_FALSE(isViewable(program.window));
    controller_->isWindowOnScreen(program.pid);
    EXPECT_TRUE(testing::pollUntil([&] { return isViewable(program.window); }));
    EXPECT_TRUE(controller_->isWindowOnScreen(program.pid));
}

TEST_F(WindowDetectionTest, CoveredWindowCountsAndIsRaised) {
    XClient program = startClient({"map", "--title", "program"});
    XClient cover = startClient({"map", "--title", "cover"});
    auto windows = xvfb_->topLevelWindows();
    ASSERT_FALSE(windows.empty());
    ASSERT_EQ(windows.back().id, cover.window);  // the tree lists the top last

    EXPECT_TRUE(controller_->isWindowOnScreen(program.pid));
    EXPECT_TRUE(testing::pollUntil([&] {
        windows = xvfb_->topLevelWindows();
        return !windows.empty() && windows.back().id == program.window;
    }));
}

TEST_F(WindowDetectionTest, WindowOfAnotherProcessDoesNotCount) {
    XClient program = startClient({"unmap"});
    XClient other = startClient({"map"});
    EXPECT_FALSE(controller_->isWindowOnScreen(program.pid));
    EXPECT_TRUE(controller_->isWindowOnScreen(other.pid));
}

// The window server keeps what it has learnt between calls and follows the
// display's changes: what happens to a window after one call counts at the
// next.
TEST_F(WindowDetectionTest, WindowFramedAfterACallCountsAtTheNext) {
    XClient program = startClient({"never-map"});
    EXPECT_FALSE(controller_->isWindowOnScreen(program.pid));
    XClient frame = startClient({"frame", std::to_string(program.window)});
    ASSERT_GT(frame.pid, 0);
    EXPECT_TRUE(controller_->isWindowOnScreen(program.pid));
    EXPECT_FALSE(controller_->isWindowOnScreen(frame.pid));
}

TEST_F(WindowDetectionTest, WindowUnmappedAndMappedByAnotherClientBetweenCalls) {
    XClient program = startClient({"map"});
    ASSERT_TRUE(controller_->isWindowOnScreen(program.pid));
    xcb_connection_t* other = xcb_connect(xvfb_->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const auto roundTrip = [&] {
        std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    };
    xcb_unmap_window(other, program.window);
    roundTrip();
    EXPECT_FALSE(controller_->isWindowOnScreen(program.pid));
    xcb_map_window(other, program.window);
    roundTrip();
    EXPECT_TRUE(controller_->isWindowOnScreen(program.pid));
    xcb_disconnect(other);
}

TEST(WindowServerWithoutDisplay, HasNoApplicationsAndNoList) {
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    auto server = makeX11WindowServer();
    EXPECT_EQ(server->runningApplication(static_cast<int>(getpid())), nullptr);
    bool visited = false;
    EXPECT_FALSE(server->visitWindowList([&](const WindowDescription&) { return visited = true; }));
    EXPECT_FALSE(visited);
}

}  // namespace
}  // namespace tovimar
