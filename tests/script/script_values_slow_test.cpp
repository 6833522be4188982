// The values a station gives an unattended run, on the wire of the simulated unit: the unit sees
// each value where the script wrote its ${NAME}, reads it back, and a name not given or a text
// that outgrows its buffer stops the run before anything of its line goes out.

#include "kestrin_build_paths.h"
#include "tests/support/program_run.h"
#include "tests/unit-sim/sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Holds what one automatic run of the program leaves behind: the program's result (finished flag,
// exit code, journal), every byte the simulated unit logged as received, and the unit's event
// lines.
struct ValuesRun {
    ProgramResult result;
    std::string wire{}; // every byte the unit received
    // The simulator's event lines, read after it has stopped; tests search them for lines such as
    // "setting serial SN000123".
    std::vector<std::string> events{};
};

// Each call uses a fresh temporary directory. It starts the simulated unit on a pseudo-terminal
// there and writes the script and a settings file selecting COM1, flash.sld and automatic mode. It
// then runs the program with KESTRIN_COM1 pointing at the pseudo-terminal. A null values string
// leaves KESTRIN_VALUES out of the environment altogether.
ValuesRun run_with_values(const std::string& script, const QString& values)
{
    QTemporaryDir work;
    const std::string dir = work.path().toStdString();
    // The simulator lives through the whole of run_kestrin so the unit can answer; --wire-log
    // makes it write every received byte to dir/wire, and --setting serial lets it record a serial
    // it is given.
    SimProcess sim(
        {"--pty", dir + "/com1", "--no-echo", "--setting", "serial", "--wire-log", dir + "/wire"});
    std::ofstream(dir + "/flash.sld") << script;
    std::ofstream(dir + "/LoaderDefault.ini")
        << "Port=COM1\nBaud=38400\nDataBits=8\nParity=0\nStopBits=1\nScript=flash.sld\nX=\nMode="
           "Automatic\n";
    ProgramEnvironment env{{"KESTRIN_COM1", QString::fromStdString(dir + "/com1")}};
    // isNull rather than isEmpty: QString() means no values were given, while an empty but
    // non-null string would still set the variable.
    if (!values.isNull())
        env.push_back({"KESTRIN_VALUES", values});
    ValuesRun run{.result = run_kestrin(dir, env)};
    // The wire log and the events are read only after the simulator has been stopped.
    sim.stop();
    std::ifstream wire(dir + "/wire", std::ios::binary);
    run.wire.assign(std::istreambuf_iterator<char>(wire), {});
    run.events = sim.events();
    return run;
}

// The journal lines that tell of the script's own work.
std::string script_lines(const std::string& journal)
{
    // Collects, prefix by prefix, every journal line that starts with one of the four prefixes. A
    // match counts only at the journal's start or right after a line feed, and each kept line
    // includes its line feed. The output is therefore grouped as all value lines, then answer,
    // message and result lines, not in journal order.
    std::string out;
    for (const std::string line : {"value: ", "answer: ", "message: ", "result: "})
        for (std::size_t at = journal.find(line); at != std::string::npos;
             at = journal.find(line, at + 1))
            if (at == 0 || journal[at - 1] == '\n')
                out += journal.substr(at, journal.find('\n', at) - at + 1);
    return out;
}

// Two values, SERIAL and MAC, each written as NAME=VALUE on its own line.
const QString kValues = "SERIAL=SN000123\nMAC=02:00:5E:10:00:7B\n";

} // namespace

// The wire must carry every text with its values in place and no "${" anywhere. The journal must
// hold the answer SN000123 and only the final _DM as a message. From this the _CN line's check
// matched, so its _DM was not shown.
TEST(ScriptValues, TheUnitGetsEachValueAndTheScriptReadsItBack)
{
    const ValuesRun run = run_with_values(
        "_SC \"serial ${SERIAL}\"\n_QC \"serial\"\n"
        "_CN \"${SERIAL}\" _DM \"Error! The unit kept another serial than ${SERIAL}\"\n"
        "_SC \"mac ${MAC}^Mserial ${SERIAL}\"\n_DM \"Flashed ${SERIAL}\"\n_FI\n",
        kValues);
    ASSERT_TRUE(run.result.finished) << run.result.journal;
    EXPECT_EQ(run.result.exitCode, 0) << run.result.journal;
    EXPECT_NE(run.wire.find("serial SN000123\rserial\rmac 02:00:5E:10:00:7B\rserial SN000123\r"),
              std::string::npos)
        << run.wire;
    EXPECT_EQ(run.wire.find("${"), std::string::npos) << run.wire;
    // Each value is journaled once, before the first text that holds it goes out; _DM and _CN
    // send nothing.
    EXPECT_EQ(script_lines(run.result.journal),
              "value: SERIAL\nvalue: MAC\nanswer: SN000123\nmessage: Flashed SN000123\n"
              "result: pass\n");
    // The simulator's event shows it stored the serial it received on the wire.
    EXPECT_NE(std::find(run.events.begin(), run.events.end(), "setting serial SN000123"),
              run.events.end());
}

// Every case must exit with 1 and journal its exact error, with no "value: " line. Neither
// "serial" nor "KKK" may reach the wire. The failing line and every value stay unsent, even where
// an earlier "first" line already went out.
TEST(ScriptValues, AMisspelledNameOrAnOverlongTextStopsTheRunBeforeItsLineIsSent)
{
    // Seven ${K} of 64 characters each make 7 × 64 = 448 characters, more than the 399 the message
    // allows.
    const std::string sixty_four(64, 'K');
    const struct {
        std::string script;
        QString values;
        std::string message;
    } cases[] = {
        {"_SC \"first\"\n; a comment\n_SC \"serial ${SERAIL}\"\n", kValues,
         "message: Error! Line 3 of the script names ${SERAIL}, which is not a value given to "
         "this run. Exiting script\n"},
        {"_SC \"first\"\n_QC \"x\"\n_CS \"\" _SC \"serial ${SERIAL\"\n", kValues,
         "message: Error! Line 3 of the script has a ${ without its }. Exiting script\n"},
        {"_SC \"first\"\n_TC \"${K}${K}${K}${K}${K}${K}${K}\"\n",
         QString::fromStdString("K=" + sixty_four),
         "message: Error! Line 2 of the script has a text of 448 characters with its values; it "
         "may have at most 399. Exiting script\n"},
        {"_SC \"first\"\n", "SERIAL=\n",
         "message: Error! The values given to this run cannot be read (SERIAL: a value is not "
         "empty). Exiting script\n"},
    };
    // The last case fails while the list itself is read, since SERIAL has an empty value, before
    // any script line is checked.
    for (const auto& c : cases) {
        const ValuesRun run = run_with_values(c.script, c.values);
        ASSERT_TRUE(run.result.finished) << run.result.journal;
        EXPECT_EQ(run.result.exitCode, 1) << run.result.journal;
        const std::string lines = script_lines(run.result.journal);
        EXPECT_NE(lines.find(c.message), std::string::npos) << lines;
        EXPECT_EQ(lines.find("value: "), std::string::npos) << lines;
        EXPECT_EQ(run.wire.find("serial"), std::string::npos) << run.wire;
        EXPECT_EQ(run.wire.find("KKK"), std::string::npos) << run.wire;
    }
}

TEST(ScriptValues, ARunGivenNoValuesSendsItsTextsAsWritten)
{
    // A null QString leaves KESTRIN_VALUES unset, so ${SERIAL} goes out literally and only the
    // result line is journaled.
    const ValuesRun run = run_with_values("_SC \"serial ${SERIAL}\"\n_FI\n", QString());
    ASSERT_TRUE(run.result.finished) << run.result.journal;
    EXPECT_EQ(run.result.exitCode, 0) << run.result.journal;
    EXPECT_NE(run.wire.find("serial ${SERIAL}\r"), std::string::npos) << run.wire;
    EXPECT_EQ(script_lines(run.result.journal), "result: pass\n");
}
