// The launcher's window: its icon, and the menu's start item, which
// says what a click does just as the start button does.

#include "app/main_window.h"
#include "tests/support/controller_rig.h"
#include "ui_main_window.h"

#include <QAction>
#include <QIcon>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;

std::string menuStartItem(ControllerRig& rig) {
    return rig.window().form().actionStartTovimar->text().toStdString();
}

TEST(MainWindowTest, TheMenuStartItemReadsLikeTheButtonInBothStates) {
    RigOptions options;
    options.info = testing::BundleContents{};
    options.startScript = std::string("#!/bin/sh\nexit 0\n");
    ControllerRig rig(options);
    QPushButton* button = rig.window().form().startButton;
    EXPECT_EQ(menuStartItem(rig), "Start Tovimar");

    rig.start();
    ASSERT_EQ(button->text().toStdString(), "Cancel");
    EXPECT_EQ(menuStartItem(rig), "Cancel");

    // The item sends the same action: during a run it cancels, and once the
    // supervisor has ended the run both read "Start Tovimar" again.
    rig.window().form().actionStartTovimar->trigger();
    EXPECT_TRUE(rig.controller().doingCancel);
    EXPECT_TRUE(rig.queue().runUntil([&] { return button->text() == "Start Tovimar"; }));
    EXPECT_EQ(menuStartItem(rig), "Start Tovimar");
}

TEST(MainWindowTest, TheIconComesFromTheBundleInEverySize) {
    RigOptions options = RigOptions::eventLoop();
    options.bundlePath = testing::builtBundlePath();
    ControllerRig rig(options);
    const QList<QSize> sizes = rig.window().windowIcon().availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST(MainWindowTest, ABundleWithoutIconsGivesNoIcon) {
    ControllerRig rig(RigOptions::eventLoop());
    EXPECT_TRUE(rig.window().windowIcon().isNull());
}

}  // namespace
}  // namespace tovimar
