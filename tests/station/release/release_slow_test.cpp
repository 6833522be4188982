// A line that flashes a signed release: the real kestrin-station and kestrin against simulated
// units. A release flashes and every record names it; each way of breaking it refuses the start;
// an image replaced after the station's last check never reaches the unit; and kestrin given a
// release flashes nothing that the release does not list.

#include "station/release/station_release.h"
#include "station/station.h"
#include "tests/station/fake_station.h"
#include "tests/station/release/release_keys.h"
#include "tests/station/station_program.h"

#include <QCryptographicHash>
#include <QProcessEnvironment>

namespace {

// A station folder of one or two simulated units whose station file names a release signed by
// release@factory, made with the program's own --make-release.
struct ReleaseLine {
    // Path of the private key written by make_key; its public half is at key + ".pub", which
    // signer_line reads.
    TempWorkDir dir;
    std::string key;

    // The order is needed: the signers file needs the key, --make-release needs line.ini, and
    // signing comes last because the signature covers the manifest's bytes as they are on disk.
    // Signing before --make-release would leave a signature of older bytes. Any arguments in
    // `make` are appended to --make-release.
    explicit ReleaseLine(const std::vector<std::string>& units, const QStringList& make = {})
    {
        station_folder(dir, kFlashScript);
        key = make_key(dir, "release-key");
        // The leading # line is a comment, which the allowed_signers reader has to skip before it
        // reaches the one trusted key.
        dir.write("signers", "# who may sign releases\n" + signer_line("release@factory", key));
        std::string ini = "[station]\nname=Line R\nrelease=vpu.release\n"
                          "release_signers=signers\n[units]\n";
        // Each unit is mapped to its own tty path: {"A1", "A2"} gives A1=DIR/A1.tty and
        // A2=DIR/A2.tty, the paths that sim_at and KESTRIN_COM2 use.
        for (const std::string& unit : units)
            ini += unit + "=" + dir.path(unit + ".tty") + "\n";
        dir.write("line.ini", ini);
        const StationResult made = run_station(
            dir.path(),
            QStringList{"--make-release", "vpu.release", "line.ini", "--name", "VPU 2.10"} + make);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        sign_file(key, dir.path("vpu.release"));
    }
    // Hashes the manifest as it is on disk now, as 64 lower-case hex digits. This is the value the
    // records, the report row and KESTRIN_RELEASE_SHA256 are compared with, so calling it after
    // the manifest changes gives the new digest.
    std::string sha256() const
    {
        return QCryptographicHash::hash(
                   QByteArray::fromStdString(file_text(dir.path("vpu.release"))),
                   QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }
};

// Matches by prefix on each event line, so "command" is also true when only "command LF" was
// heard. The tests check "command LF" separately for that reason.
bool sim_heard(SimProcess& sim, const std::string& event)
{
    for (const std::string& line : sim.events())
        if (line.starts_with(event))
            return true;
    return false;
}

} // namespace

TEST(StationRelease, ASignedReleaseFlashesAndEveryRecordNamesIt)
{
    ReleaseLine line({"A1", "A2"});
    // Index 4 is the fifth line, after the first line, product, name and made. That is the config
    // line: "config: DIGEST SIZE LoaderDefault.ini", with the size in bytes.
    EXPECT_EQ(lines_of(file_text(line.dir.path("vpu.release"))).at(4),
              "config: " +
                  QCryptographicHash::hash(
                      QByteArray::fromStdString(file_text(line.dir.path("LoaderDefault.ini"))),
                      QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString() +
                  " " + std::to_string(file_text(line.dir.path("LoaderDefault.ini")).size()) +
                  " LoaderDefault.ini");
    // Both simulated units are started before the station runs and stay alive until the test ends.
    const auto a1 = sim_at(line.dir, "A1", {});
    const auto a2 = sim_at(line.dir, "A2", {});
    const StationResult run = run_station(line.dir.path(), {"--headless", "line.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // The release line, with its signer and key fingerprint, is printed before any unit is
    // flashed.
    EXPECT_TRUE(run.out.starts_with("release: VPU 2.10, signed by release@factory (SHA256:"))
        << run.out;
    // There is one record per unit: both A1 and A2 must pass and carry the release's name, digest
    // and signer.
    const std::vector<FlashRecord> records = all_records(line.dir.path("records.sqlite"));
    ASSERT_EQ(records.size(), 2u);
    for (const FlashRecord& record : records) {
        EXPECT_TRUE(record.passed) << record.reason.toStdString();
        EXPECT_EQ(record.release, "VPU 2.10");
        EXPECT_EQ(record.release_sha256.toStdString(), line.sha256());
        EXPECT_TRUE(record.release_signer.startsWith("release@factory SHA256:"));
    }
    const StationResult csv =
        run_station(line.dir.path(), {"--export-csv", "records.csv", "line.ini"});
    EXPECT_EQ(csv.exit_code, 0) << csv.err;
    // The expected header ends in \r, so the CSV's rows end in CR LF. The release columns sit just
    // before values and record_key.
    EXPECT_TRUE(
        lines_of(file_text(line.dir.path("records.csv")))
            .front()
            .ends_with(
                "chain,chain_seq,release,release_sha256,release_signer,values,record_key\r"));
    EXPECT_EQ(run_station(line.dir.path(), {"--verify-records", "line.ini"}).out,
              "2 records of 1 station: intact\n");
    // One release in the period: its yields are all the runs' yields.
    EXPECT_EQ(run_station(line.dir.path(), {"--report", "r.html", "line.ini"}).exit_code, 0);
    const std::string page = file_text(line.dir.path("r.html"));
    // The row is found by the release's digest. `cells` runs only to the next </tr>, so a cell
    // found here belongs to this release's row.
    const std::size_t row = page.find("<tr class=\"release\" data-sha256=\"" + line.sha256());
    ASSERT_NE(row, std::string::npos) << page;
    const std::string cells = page.substr(row, page.find("</tr>", row) - row);
    for (const std::string cell :
         {"<td class=\"release\">VPU 2.10</td>", "<td class=\"num runs\">2</td>",
          "<td class=\"num first-pass\">100.0 %</td>"})
        EXPECT_NE(cells.find(cell), std::string::npos) << cell << " in " << cells;
    // Exporting onto the signature's own path is refused with exit 2, so a CSV export cannot
    // overwrite vpu.release.sig.
    const StationResult over_signature =
        run_station(line.dir.path(), {"--export-csv", "vpu.release.sig", "line.ini"});
    EXPECT_EQ(over_signature.exit_code, 2);
    EXPECT_NE(over_signature.err.find("is the signature of the station's release"),
              std::string::npos)
        << over_signature.err;
}

// Each change refuses the start with its message; undone, the next change is tried.
TEST(StationRelease, EachWayOfBreakingTheReleaseRefusesTheStart)
{
    ReleaseLine line({"A1"});
    const std::string manifest = line.dir.path("vpu.release");
    // The signed manifest, its signature and the image are kept so that each case below can be
    // undone.
    const std::string signed_manifest = file_text(manifest);
    const std::string signature = file_text(manifest + ".sig");
    const std::string image = file_text(line.dir.path("image.bin"));
    // This key is never written to the signers file, so its signatures must be refused.
    const std::string stranger = make_key(line.dir, "stranger");
    const struct {
        const char* what;
        std::function<void()> change;
        std::string message;
    } cases[] = {
        {"an edited manifest",
         [&] {
             // An appended image line changes the manifest's bytes, so the untouched signature no
             // longer matches them.
             line.dir.write("vpu.release",
                            signed_manifest + "image: " + std::string(64, '0') + " 1 x.bin\n");
         },
         " was changed after it was signed: its signature by key SHA256:"},
        {"an untrusted signer", [&] { sign_file(stranger, manifest); },
         "(ED25519), which " + line.dir.path("signers") + " does not trust"},
        {"a wrong namespace", [&] { sign_file(line.key, manifest, "git"); },
         "vpu.release.sig was made for \"git\", not for Kestrin releases"},
        {"a changed image", [&] { line.dir.write("image.bin", image + "x"); },
         "release: image.bin differs from release VPU 2.10: it was changed "},
        {"an expired release",
         [&] {
             // Remaking the release overwrites vpu.release with a past valid-until, and re-signing
             // gives it a good signature. This leaves the date as the only reason for the refusal.
             run_station(line.dir.path(), {"--make-release", "vpu.release", "line.ini", "--name",
                                           "VPU 2.10", "--valid-until", "2020-01-01"});
             sign_file(line.key, manifest);
         },
         "release: release VPU 2.10 ended on 2020-01-01: it may not be flashed after that day"},
    };
    // For each case: make the change, start headless, expect exit 2, the case's message on stderr
    // and nothing on stdout. Then all three files are restored, so the next case sees only its own
    // change.
    for (const auto& each : cases) {
        each.change();
        const StationResult run = run_station(line.dir.path(), {"--headless", "line.ini"});
        EXPECT_EQ(run.exit_code, 2) << each.what;
        EXPECT_NE(run.err.find(each.message), std::string::npos) << each.what << ": " << run.err;
        EXPECT_EQ(run.out, "") << each.what;
        line.dir.write("vpu.release", signed_manifest);
        line.dir.write("vpu.release.sig", signature);
        line.dir.write("image.bin", image);
    }
    // A refused start writes no record.
    EXPECT_TRUE(all_records(line.dir.path("records.sqlite")).empty());

    // The computer's policy: the station file must name a release, signed by the policy's signers.
    QString error;
    // The policy's signers trust the same key that signed the release.
    line.dir.write("policy-signers", signer_line("release@factory", line.key));
    // Without release= in the station file, a computer with a policy gets no station, only an
    // error.
    line.dir.write("line.ini", "[station]\n[units]\nA1=" + line.dir.path("A1.tty") + "\n");
    EXPECT_EQ(make_station_under(line.dir.path("line.ini"), line.dir.path("policy-signers"), error),
              nullptr);
    EXPECT_TRUE(error.endsWith("and the station file names none: add release=FILE"))
        << error.toStdString();
    // release_signers names a file that is never written, yet the station is made: under a policy,
    // the policy's signers are used instead of the station file's own.
    line.dir.write("line.ini",
                   "[station]\nrelease=vpu.release\nrelease_signers=nobody\n[units]\nA1=" +
                       line.dir.path("A1.tty") + "\n");
    EXPECT_NE(make_station_under(line.dir.path("line.ini"), line.dir.path("policy-signers"), error),
              nullptr)
        << error.toStdString();
}

// The image is replaced just as the unit's kestrin starts: after the station's check. Its _LA
// measures the new bytes, which the release does not list, and the run fails before the header.
TEST(StationRelease, AnImageReplacedAfterTheStationsCheckNeverReachesTheUnit)
{
    ReleaseLine line({"A1"});
    const auto sim = sim_at(line.dir, "A1", {});
    QString error;
    // The no-policy file is never written, so the station file's own release and signers apply.
    const std::unique_ptr<Station> station =
        make_station_under(line.dir.path("line.ini"), line.dir.path("no-policy"), error);
    ASSERT_TRUE(station) << error.toStdString();
    // The handler runs on the launching signal, after the station's check has passed. Flipping one
    // bit of byte 100 keeps the size and changes only the digest, so only a check of the bytes can
    // catch it.
    QObject::connect(station.get(), &Station::launching, [&] {
        std::string other = file_text(line.dir.path("image.bin"));
        other[100] ^= 1;
        line.dir.write("image.bin", other);
    });
    // The station is started, and the run waits until the station is idle.
    ASSERT_TRUE(run_until_idle(*station, [&] { station->startAll(); }));
    EXPECT_EQ(station->unit(0).state(), UnitState::Failed);
    EXPECT_EQ(station->unit(0).reason(),
              "Error! File image.bin is not part of release VPU 2.10. Upload cancelled.");
    // The failure comes before the header, the image bytes or the LF command ever reach the unit.
    EXPECT_FALSE(sim_heard(*sim, "header"));
    EXPECT_FALSE(sim_heard(*sim, "image-bytes"));
    EXPECT_FALSE(sim_heard(*sim, "command LF"));
    // The failed run is still recorded, and it names the release it was flashing.
    EXPECT_EQ(all_records(line.dir.path("records.sqlite")).at(0).release, "VPU 2.10");
}

TEST(StationRelease, KestrinGivenAReleaseFlashesNothingElse)
{
    ReleaseLine line({"A1"});
    // Runs kestrin unattended and offscreen against A1's tty, with the release path and the digest
    // the station would have checked. It waits up to 120 s and returns the exit code and stderr,
    // whose last line is the result.
    const auto run_kestrin = [&](const std::string& sha256) {
        QProcess kestrin;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTRIN_UNATTENDED", "1");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KESTRIN_COM2", QString::fromStdString(line.dir.path("A1.tty")));
        environment.insert("KESTRIN_RELEASE", QString::fromStdString(line.dir.path("vpu.release")));
        environment.insert("KESTRIN_RELEASE_SHA256", QString::fromStdString(sha256));
        kestrin.setProcessEnvironment(environment);
        kestrin.setWorkingDirectory(QString::fromStdString(line.dir.path()));
        kestrin.start(KESTRIN_BUILD_DIR "/kestrin", {});
        kestrin.waitForFinished(120000);
        return std::pair{kestrin.exitCode(), kestrin.readAllStandardError().toStdString()};
    };
    const std::string script = file_text(line.dir.path("flash.sld"));
    const std::string image = file_text(line.dir.path("image.bin"));
    const struct {
        const char* what;
        std::function<void()> change;
        std::string sha256;
        int status;
        std::string result;
        bool unit_hears_anything;
    } cases[] = {
        {"a script not in the release", [&] { line.dir.write("flash.sld", script + "_FI\n"); },
         line.sha256(), 3,
         "result: fail: Error! File flash.sld is not part of release VPU 2.10. Upload cancelled.",
         false},
        {"another manifest than the station checked", [] {}, std::string(64, '0'), 3,
         "result: fail: Error! Release " + line.dir.path("vpu.release") +
             " is not the release the station checked: it has changed since. Upload cancelled.",
         false},
        {"an image not in the release", [&] { line.dir.write("image.bin", image + "x"); },
         line.sha256(), 1,
         "result: fail: Error! File image.bin is not part of release VPU 2.10. Upload cancelled.",
         true},
    };
    for (const auto& each : cases) {
        // A fresh simulated unit for each case, so the events of one case don't carry into the
        // next.
        const auto sim = sim_at(line.dir, "A1", {});
        each.change();
        // Each case gets the digest of the unchanged manifest, except the second, which gets a
        // digest the manifest cannot have.
        const auto [status, journal] = run_kestrin(each.sha256);
        EXPECT_EQ(status, each.status) << each.what << "\n" << journal;
        EXPECT_EQ(lines_of(journal).back(), each.result) << each.what;
        // Script and manifest refusals exit 3 before any command is sent. The changed image exits
        // 1 after commands have begun, but never reaches LF or the image bytes.
        EXPECT_EQ(sim_heard(*sim, "command"), each.unit_hears_anything) << each.what;
        EXPECT_FALSE(sim_heard(*sim, "command LF")) << each.what;
        EXPECT_FALSE(sim_heard(*sim, "image-bytes")) << each.what;
        // The manifest is never changed, so only the script and the image need restoring.
        line.dir.write("flash.sld", script);
        line.dir.write("image.bin", image);
    }
}
