// The commands that need no unit: texts, pauses, settings, and the upload chain up to _LD.

#include "tests/script/script_run.h"
#include "tests/support/non_regular_files.h"

#include "app/fixed_text.h"
#include "link/client_socket_form.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

TEST(TextCommands, SendCommandBuildsItsTextWithCarriageReturns)
{
    FormFixture f;
    // ^M becomes a carriage return, and one more is appended at the end, giving AB, CR, CD, CR.
    run_script(f, "_SC \"AB^MCD\"\n");
    EXPECT_STREQ(f.form().cmd_buf, "AB\rCD\r");
    // Empty quotes leave just the appended carriage return.
    run_script(f, "_SC \"\"\n");
    EXPECT_STREQ(f.form().cmd_buf, "\r");
    // Without a quote the command does nothing, and the line still takes its slot.
    run_script(f, "_SC VER\n");
    // cmd_buf still holds the carriage return from the previous run.
    EXPECT_STREQ(f.form().cmd_buf, "\r");
    EXPECT_EQ(f.form().script_line_no, 1);
}

TEST(TextCommands, DisplayMessageShowsItsTextAndKeepsIt)
{
    FormFixture f;
    // Only the first line has text between two quotes. The quote that ends the line and the line
    // with no quote show nothing, and message_buf keeps the first text with its carriage return.
    run_script(f, "_DM \"Power the unit^Mthen press OK\"\n_DM \"\n_DM none\n");
    EXPECT_EQ(f.dialogs.messages, (Strings{"Power the unit\rthen press OK"}));
    EXPECT_STREQ(f.form().message_buf, "Power the unit\rthen press OK");
}

TEST(SettingCommands, LoaderPauseSetsSecondsAndIgnoresZeroOrNothing)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // Zero, a non-number and no argument all leave the delay at 4000 ms, the value the fixture
    // starts with.
    run_script(f, "_LP 0\n_LP x\n_LP\n");
    EXPECT_EQ(form.post_upload_delay_ms, 4000);
    // Seconds become milliseconds: 2 gives 2000.
    run_script(f, "_LP 2\n");
    EXPECT_EQ(form.post_upload_delay_ms, 2000);
    // 99999999 seconds would be 99999999000 ms, past what int32_t holds. The value is clamped to
    // its maximum instead.
    run_script(f, "_LP 99999999\n");
    EXPECT_EQ(form.post_upload_delay_ms, std::numeric_limits<int32_t>::max());
}

TEST(SettingCommands, UploadWordIsTakenWithoutEscapes)
{
    FormFixture f;
    // _LC keeps ^M as the two characters ^ and M, unlike _SC and _DM. An empty pair of quotes
    // gives an empty word.
    run_script(f, "_LC \"A^MB\"\n");
    EXPECT_EQ(f.form().upload_cmd_word, "A^MB");
    run_script(f, "_LC \"\"\n");
    EXPECT_EQ(f.form().upload_cmd_word, "");
}

TEST(SettingCommands, PromptCharacterChangesTheLoaderPromptOnly)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // A known wait prompt lets the test show that _PC leaves it alone and changes prompt_char2
    // only.
    form.wait_prompt_char = '>';
    run_script(f, "_PC \"]\"\n");
    EXPECT_EQ(form.prompt_char2, ']');
    EXPECT_EQ(form.wait_prompt_char, '>');
    // With no quote the line does nothing, so the ] from the first run stays.
    run_script(f, "_PC ]\n");
    EXPECT_EQ(form.prompt_char2, ']');
    // A quote that ends the script leaves no character, and prompt_char2 becomes NUL.
    run_script(f, "_PC \"");
    EXPECT_EQ(form.prompt_char2, '\0');
}

TEST(SettingCommands, TerminalDuringUploadIsOffOnlyForABlankAndNothingElse)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // The character '0' is stored as '0', not read as off.
    run_script(f, "_LT 0\n");
    EXPECT_EQ(form.terminal_during_upload, '0');
    // A blank with nothing after it turns the terminal off (0).
    run_script(f, "_LT \n");
    EXPECT_EQ(form.terminal_during_upload, 0);
    // A character touching the keyword is not read, so _LT1 also gives 0.
    run_script(f, "_LT1\n");
    EXPECT_EQ(form.terminal_during_upload, 0);
    // Blanks before the character are skipped, and y is stored.
    run_script(f, "_LT   y\n");
    EXPECT_EQ(form.terminal_during_upload, 'y');
}

// --- the upload chain ---------------------------------------------------------------------

namespace {

// 1234 bytes adding up to 70000.
std::string image_1234_summing_70000()
{
    // Each byte takes 255 until less is left. 274 bytes of 255 make 69870, one byte takes the
    // remaining 130, and the last 959 stay zero.
    std::string bytes(1234, '\0');
    int left = 70000;
    for (char& b : bytes) {
        const int v = left > 255 ? 255 : left;
        b = static_cast<char>(v);
        left -= v;
    }
    return bytes;
}

} // namespace

TEST(UploadChain, StepsOutOfTurnAreIgnored)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    f.dir.write("image.bin", "abc");
    // No _LF came first, so _LA, _LV and _LD each find the chain not started and change nothing.
    // The run still counts all three lines and shows no dialog.
    run_script(f, "_LA 0x10000\n_LV V1\n_LD\n");
    EXPECT_EQ(form.file_length, 0);
    EXPECT_STREQ(form.load_address_text, "");
    EXPECT_STREQ(form.version_text, "");
    EXPECT_EQ(form.script_line_no, 3);
    EXPECT_TRUE(f.dialogs.messages.empty());
    // Only an unattended caller learns of an _LD that found its chain incomplete.
    run_script(f, "_LF image.bin\n_LD\n_LA 0x10000\n_LD\n");
    EXPECT_TRUE(f.dialogs.messages.empty());
    // dialogs.skipped gathers entries across both runs. The first run's _LD had no file, hence the
    // empty name. In this run, the _LD after _LF lacks an _LA, and the _LD after _LA lacks an _LV.
    EXPECT_EQ(f.dialogs.skipped,
              (std::vector<std::string>{": no complete _LF, _LA, _LV chain before it",
                                        "image.bin: _LA did not follow _LF",
                                        "image.bin: _LV did not follow _LA"}));
}

TEST(UploadChain, FileAddressAndVersionTakeTheChecksumLengthAndTexts)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    f.dir.write("image.bin", image_1234_summing_70000());
    run_script(f, "_LF image.bin\n");
    EXPECT_TRUE(form.image_file_set);
    EXPECT_STREQ(form.image_file_name, "image.bin");
    // _LA measures the file and moves the flag from image_file_set to load_address_set. The
    // expected checksum 0x1170 (4464) is the byte sum 70000 less 65536, which is its low 16 bits.
    run_script(f, "_LA 0x10000\n");
    EXPECT_FALSE(form.image_file_set);
    EXPECT_TRUE(form.load_address_set);
    EXPECT_STREQ(form.load_address_text, "0x10000");
    EXPECT_EQ(form.file_length, 1234);
    EXPECT_EQ(form.file_checksum, 0x1170u);
    // _LV passes the flag on once more and upper-cases its text.
    run_script(f, "_LV v1.0-rc\n");
    EXPECT_FALSE(form.load_address_set);
    EXPECT_TRUE(form.version_set);
    EXPECT_STREQ(form.version_text, "V1.0-RC");
    EXPECT_TRUE(f.dialogs.messages.empty());
}

TEST(UploadChain, VersionDateInAnyCaseTakesTheFileDate)
{
    for (const char* word : {"date", "Date", "DATE"}) {
        FormFixture f;
        f.dir.write("image.bin", "abc");
        // DATE is matched in any case and replaced by a text taken from the file's date.
        run_script(f, std::string("_LF image.bin\n_LA 0\n_LV ") + word + "\n");
        EXPECT_TRUE(f.form().version_set);
        // The text's form is checked with a fixed time in the image file tests.
        EXPECT_NE(std::string(f.form().version_text), "DATE");
        // Only the shape is checked here: the text is no longer DATE, and it holds an underscore.
        EXPECT_NE(std::string(f.form().version_text).find('_'), std::string::npos);
    }
}

TEST(UploadChain, AFileThatDoesNotOpenIsReportedAndAdvancesNothing)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    // The _LA after the failed _LF is ignored. The run still goes on to show its next message and
    // ends with success.
    run_script(f, "_LF missing.bin\n_LA 0x10000\n_DM \"goes on\"\n");
    const std::string expected = "Error! Unable to open file missing.bin. Cannot upload file.";
    EXPECT_EQ(f.dialogs.messages, (Strings{expected, "goes on"}));
    EXPECT_EQ(form.msg_text, expected);
    EXPECT_FALSE(form.image_file_set);
    EXPECT_FALSE(form.load_address_set);
    EXPECT_EQ(f.dialogs.statuses.back(), "SUCCESS. Reading script file complete");
}

TEST(UploadChain, AChecksumThatCannotBeTakenSendsTheChainBackToTheFile)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    f.dir.write("image.bin", "abc");
    // The hook runs while the _DM dialog is up. The file therefore disappears after _LF accepted
    // it and before _LA opens it.
    f.dialogs.onMessage = [&](const std::string& text) {
        if (text == "remove")
            std::filesystem::remove(f.dir.path("image.bin"));
    };
    run_script(f, "_LF image.bin\n_DM \"remove\"\n_LA 0x10000\n_LV V1\n");
    EXPECT_EQ(f.dialogs.messages,
              (Strings{"remove", "Error opening file image.bin. Unable to get file checksum"}));
    EXPECT_FALSE(form.image_file_set);
    EXPECT_FALSE(form.load_address_set);
    EXPECT_FALSE(form.version_set);
}

// A pipe blocks an ordinary open and a device never ends: each step refuses them with its own
// message for a file that does not open, also when the image became one after an earlier step.
TEST(UploadChain, APipeADeviceOrADirectoryIsRefusedByEveryStepLikeAFileThatDoesNotOpen)
{
    // Each kind gets a fresh fixture. The three phases make _LF, then _LA, then _LV meet that
    // kind.
    for (NonRegular kind : kNonRegularKinds) {
        SCOPED_TRACE(name_of(kind));
        FormFixture f;
        TKestrinForm& form = f.form();
        ASSERT_TRUE(make_non_regular(f.dir.path("odd.bin"), kind));
        run_script(f, "_LF odd.bin\n_LA 0x10000\n");
        EXPECT_EQ(f.dialogs.messages,
                  (Strings{"Error! Unable to open file odd.bin. Cannot upload file."}));
        EXPECT_FALSE(form.image_file_set);

        // image.bin is a regular file when _LF sees it. The swap hook turns it into the odd kind
        // before _LA reads it.
        f.dir.write("image.bin", "abc");
        f.dialogs.onMessage = [&](const std::string& text) {
            if (text == "swap")
                make_non_regular(f.dir.path("image.bin"), kind);
        };
        f.dialogs.messages.clear();
        run_script(f, "_LF image.bin\n_DM \"swap\"\n_LA 0x10000\n");
        EXPECT_EQ(f.dialogs.messages,
                  (Strings{"swap", "Error opening file image.bin. Unable to get file checksum"}));
        EXPECT_FALSE(form.load_address_set);

        // remove_all also clears a directory the previous swap may have left at this path.
        std::filesystem::remove_all(f.dir.path("image.bin"));
        f.dir.write("image.bin", "abc");
        f.dialogs.messages.clear();
        // Here the swap comes after _LA, so _LV DATE cannot read the date. It reports the open
        // error and keeps the literal DATE.
        run_script(f, "_LF image.bin\n_LA 0x10000\n_DM \"swap\"\n_LV DATE\n");
        EXPECT_EQ(f.dialogs.messages, (Strings{"swap", "Error opening file image.bin"}));
        EXPECT_STREQ(form.version_text, "DATE");
    }
}

TEST(UploadChain, DateOfAFileThatHasGoneStaysDate)
{
    FormFixture f;
    f.dir.write("image.bin", "abc");
    f.dialogs.onMessage = [&](const std::string& text) {
        if (text == "remove")
            std::filesystem::remove(f.dir.path("image.bin"));
    };
    // _LV DATE on a removed file reports the open error, yet still sets version_set and keeps the
    // text DATE.
    run_script(f, "_LF image.bin\n_LA 0x10000\n_DM \"remove\"\n_LV DATE\n");
    EXPECT_EQ(f.dialogs.messages, (Strings{"remove", "Error opening file image.bin"}));
    EXPECT_STREQ(f.form().version_text, "DATE");
    EXPECT_TRUE(f.form().version_set);
}

TEST(UploadChain, TextsLongerThanTheirFieldsAreRefusedAndNeverOverrun)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    f.dir.write("image.bin", "abc");
    // This is 50 characters, one more than the 49 the address may have.
    const std::string address(50, 'A');
    run_script(f, "_LF image.bin\n_LA " + address + "\n");
    EXPECT_EQ(f.dialogs.messages, (Strings{"Error! Load address " + address +
                                           " is longer than 49 characters. Cannot upload file."}));
    EXPECT_FALSE(form.load_address_set);
    EXPECT_STREQ(form.load_address_text, "");

    const std::string version(90, 'v');
    // The 49-character address is accepted. The 90-character version, one past 89, is refused and
    // leaves version_text empty.
    run_script(f, "_LF image.bin\n_LA " + address.substr(1) + "\n_LV " + version + "\n");
    EXPECT_EQ(f.dialogs.messages.back(), "Error! Version text " + version +
                                             " is longer than 89 characters. Cannot upload file.");
    EXPECT_EQ(std::string(form.load_address_text), address.substr(1));
    EXPECT_FALSE(form.version_set);
    EXPECT_STREQ(form.version_text, "");
}

// _LF sets its own flag and leaves the address and version that were taken: the chain goes on,
// and _LD checks that the file is still the one _LA measured.
TEST(UploadChain, ANewFileKeepsTheAddressAndVersionTaken)
{
    FormFixture f;
    TKestrinForm& form = f.form();
    f.dir.write("a.bin", "abc");
    f.dir.write("b.bin", "defgh");
    run_script(f, "_LF a.bin\n_LA 0x10000\n_LV V1\n_LF b.bin\n");
    EXPECT_TRUE(form.version_set);
    EXPECT_TRUE(form.image_file_set);
    EXPECT_STREQ(form.image_file_name, "b.bin");
    // file_length stays 3, from a.bin, which _LA measured. b.bin's 5 bytes are not counted until
    // an _LA measures it.
    EXPECT_EQ(form.file_length, 3);
    // A file that does not open leaves the chain's flags as they were.
    run_script(f, "_LF missing.bin\n");
    EXPECT_TRUE(form.version_set);
    EXPECT_TRUE(form.image_file_set);
}

TEST(UploadChain, ChainStateSurvivesTheEndOfARun)
{
    FormFixture f;
    f.dir.write("image.bin", "abc");
    run_script(f, "_LF image.bin\n");
    run_script(f, "_LA 0x20000\n");
    EXPECT_TRUE(f.form().load_address_set);
    // 0x126 is 294, the sum of a, b and c (97 + 98 + 99). It is measured in a second run from the
    // _LF of the first run.
    EXPECT_EQ(f.form().file_checksum, 0x126u);
}

TEST(WaitPrompt, WithoutAnyLinkStopsTheScriptAtOnceWithItsMessage)
{
    FormFixture f;
    // A connect attempt of the Ethernet link stays on this machine, where nothing listens.
    TClientSocketForm& dialog = *f.windows->ClientSocketForm;
    for (QLineEdit* octet : {dialog.IPEdit1, dialog.IPEdit2, dialog.IPEdit3, dialog.IPEdit4})
        octet->setText("1");
    dialog.IPEdit1->setText("127");
    dialog.PortNumberTxEdit->setText("1");
    // run_script returns 0 for the stopped run, so the _DM after _WP is never reached.
    EXPECT_EQ(run_script(f, "_WP\n_DM \"never\"\n"), 0);
    ASSERT_FALSE(f.dialogs.messages.empty());
    EXPECT_EQ(f.dialogs.messages.back(),
              "Error! Unable to get response from unit(_WP)! Exiting script");
    EXPECT_EQ(std::count(f.dialogs.messages.begin(), f.dialogs.messages.end(), "never"), 0);
    // A stopped run ends with the status " " instead of the success text.
    EXPECT_EQ(f.dialogs.statuses.back(), " ");
}
