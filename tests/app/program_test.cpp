// The real program: automatic mode without a unit ends with status 2 and says why last; the
// command line.

#include "kestrin_build_paths.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {
// The same text appears twice in the journal: once as the message shown and once as the reason
// after "result: fail: ".
const std::string kNoUnit = "Error!! COM port communication failed. Please check RS232 "
                            "connection/INI settings. Exiting application";
}

TEST(Program, AutomaticModeWithoutASerialPortReportsAndExitsWithTwo)
{
    TempWorkDir dir;
    // Mode= is the eighth line here, as in the Ethernet configuration below; COM1 is chosen so
    // that KESTRIN_COM1 decides which device the port opens.
    dir.write("LoaderDefault.ini",
              "[Port]\nCOM=COM1\n2\n3\n4\n5\nScript=none.sld\n7\nMode=Automatic\n");
    const ProgramResult result =
        run_kestrin(dir.path(), {{"KESTRIN_COM1", dir.path("no-such-device").c_str()}});
    // Exit status and code mean nothing unless the process finished within the helper's wait, so a
    // hang stops the test here.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(journal_lines(result.journal),
              "message: " + kNoUnit + "\nresult: fail: " + kNoUnit + "\n");
}

// Nobody sees an unattended run: it takes the offscreen platform itself, with no platform named and
// no display to show a window on (Wine drops the QT_ variables on their way to the program).
TEST(Program, AnUnattendedRunNeedsNoPlatformNamedAndNoDisplay)
{
    TempWorkDir dir;
    dir.write("LoaderDefault.ini",
              "[Port]\nCOM=COM1\n2\n3\n4\n5\nScript=none.sld\n7\nMode=Automatic\n");
    const ProgramResult result =
        run_kestrin(dir.path(), {{"QT_QPA_PLATFORM", ""},
                                 {"DISPLAY", ""},
                                 {"WAYLAND_DISPLAY", ""},
                                 {"KESTRIN_COM1", dir.path("no-such-device").c_str()}});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(journal_lines(result.journal),
              "message: " + kNoUnit + "\nresult: fail: " + kNoUnit + "\n");
}

TEST(Program, EthernetModeWithAutomaticModeEndsTheSameWay)
{
    TempWorkDir dir;
    std::string ini = "1\n2\n3\n4\n5\n6\n7\nMode=AUTOMATIC\n";
    for (int line = 9; line <= 24; ++line)
        ini += std::to_string(line) + "\n";
    ini += "Enet= TRUE\n";
    dir.write("LoaderDefault.ini", ini);
    const ProgramResult result =
        run_kestrin(dir.path(), {{"KESTRIN_COM1", dir.path("no-such-device").c_str()}});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(journal_lines(result.journal),
              "message: " + kNoUnit + "\nresult: fail: " + kNoUnit + "\n");
}

namespace {

struct CommandLineCase {
    const char* program;
    QStringList args;
    int status;
    // Standard output is compared only as a prefix, while standard error must match exactly.
    std::string out; // the start of standard output
    std::string err;
};

} // namespace

// Handled before anything else: on a platform that does not exist, in an empty directory, any
// window or application object would end the program with Qt's own complaint.
TEST(Program, HelpVersionAndUnknownOptionsEndAtOnceWithoutAWindow)
{
    const char* kDemoScript = KESTRIN_SOURCE_DIR "/examples/demo.sld";
    // The status is 0 for help and version, 1 for a script that fails its check, and 2 for
    // anything that cannot be read or parsed.
    const CommandLineCase cases[] = {
        {"kestrin", {"--version"}, 0, "kestrin 2.00\n", ""},
        {"kestrin",
         {"--help"},
         0,
         "usage: kestrin [--help | --version | --check SCRIPT.sld [--config INI]]\n",
         ""},
        // The script's image is looked for in the empty working directory.
        {"kestrin",
         {"--check", kDemoScript},
         1,
         kDemoScript +
             std::string(":3:1: error: the image demo-image.bin cannot be opened: a run "
                         "says \"Error! Unable to open file demo-image.bin. Cannot upload "
                         "file.\" and uploads nothing\n"),
         ""},
        {"kestrin", {"--check", "none.sld"}, 2, "", "kestrin: none.sld cannot be read\n"},
        {"kestrin",
         {"--check", kDemoScript, "--config", "none.ini"},
         2,
         "",
         "kestrin: none.ini cannot be read\n"},
        {"kestrin",
         {"--check"},
         2,
         "",
         "kestrin: --check takes one script and, if wanted, --config and a configuration "
         "(kestrin --check SCRIPT.sld [--config LoaderDefault.ini])\n"},
        {"kestrin",
         {"--frobnicate"},
         2,
         "",
         "kestrin: unknown option '--frobnicate' (see kestrin --help)\n"},
        {"kestrin",
         {"--help", "auto.sld"},
         2,
         "",
         "kestrin: unknown option 'auto.sld' (see kestrin --help)\n"},
        {"kestrin-unit-sim", {"--version"}, 0, "kestrin-unit-sim 2.00\n", ""},
    };
    for (const CommandLineCase& c : cases) {
        // Each failure is tagged with the program and its arguments, so the case that failed can
        // be found among those in the loop.
        SCOPED_TRACE(c.program + (" " + c.args.join(' ').toStdString()));
        TempWorkDir dir;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without KESTRIN_UNATTENDED and with a platform that does not exist, any window or
        // application object would end the run with Qt's complaint instead of these outputs.
        environment.remove("KESTRIN_UNATTENDED");
        environment.insert("QT_QPA_PLATFORM", "no-such-platform");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(dir.path()));
        process.start(QString(KESTRIN_BUILD_DIR "/") + c.program, c.args);
        // A 30 s limit keeps a hung child process from stalling the suite.
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        EXPECT_TRUE(process.readAllStandardOutput().toStdString().starts_with(c.out));
        EXPECT_EQ(process.readAllStandardError().toStdString(), c.err);
        // Even a failed --check must leave no file behind in its working directory.
        EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).isEmpty());
    }
}
