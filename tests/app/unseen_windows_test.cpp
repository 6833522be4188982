// Windows that nobody sees read the fonts without the desktop's font rules, and are still laid out
// to the pixel as the desktop lays them out: each way in a process of its own, since fontconfig
// reads its configuration once a process.

#include "kestrin_build_paths.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string window_layout(const QStringList& arguments)
{
    QProcess dump;
    dump.start(KESTRIN_BUILD_DIR "/window_layout_dump", arguments);
    EXPECT_TRUE(dump.waitForFinished(60000));
    EXPECT_EQ(dump.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dump.exitCode(), 0);
    return dump.readAllStandardOutput().toStdString();
}

} // namespace

TEST(UnseenWindows, AreLaidOutAsTheDesktopLaysThemOut)
{
    const std::string desktop = window_layout({});
    const std::string unseen = window_layout({"--fonts-without-desktop-rules"});
    for (const char* face : {" Liberation Sans 11px", " Comic Neue ", " DejaVu Sans "})
        EXPECT_NE(desktop.find(face), std::string::npos) << face;
    EXPECT_EQ(unseen, desktop);
}
