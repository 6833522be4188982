// The release's parts without a unit: the manifest, OpenSSH's signatures checked against
// ssh-keygen's own, the allowed_signers file, and the station's check of a release and its files.

#include "station/release/allowed_signers.h"
#include "station/release/release_check.h"
#include "station/release/ssh_signature.h"
#include "station/release/station_release.h"
#include "tests/station/release/release_keys.h"
#include "upload/release_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// 64 lower-case hex digits, the form the manifest requires of every SHA-256. The parser compares
// no file bytes against it.
const std::string kSha(64, 'a');

std::string manifest_with(const std::string& lines)
{
    return std::string("kestrin release 1\nproduct: VPU\nname: VPU 2.10\n"
                       "made: 2026-12-13T20:15:00Z\nconfig: ") +
           kSha + " 10 LoaderDefault.ini\nscript: " + kSha + " 20 flash.sld\n" + lines;
}

// Read in binary so that \r bytes are kept. It returns an empty string if the file cannot be
// opened.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(ReleaseManifest, ReadsWhatItWritesAndRefusesEverythingElseByLine)
{
    // 2028 is a leap year, so 2028-02-29 is accepted, while 2027-02-29 below is not a date. The
    // image path holds a space.
    const ManifestRead good = parse_release_manifest(manifest_with(
        "valid_until: 2028-02-29\nimage: " + kSha + " 32768 images/main image.bin\n"));
    ASSERT_TRUE(good.manifest) << good.error;
    EXPECT_EQ(good.manifest->script().path, "flash.sld");
    EXPECT_TRUE(good.manifest->listsImage(kSha));
    EXPECT_FALSE(good.manifest->listsImage(std::string(64, 'b')));
    // Round trip: formatting the parsed manifest and parsing it again gives an equal manifest.
    EXPECT_EQ(parse_release_manifest(format_release_manifest(*good.manifest)).manifest,
              good.manifest);

    // Each text is refused. The expected message need only be found inside the error, so some give
    // just the line number and a part of it.
    const struct {
        std::string text, error;
    } bad[] = {
        {"", "the manifest is empty"},
        {manifest_with("image: " + kSha + " 1 a.bin"),
         "line 7: the manifest ends without a line feed"},
        {manifest_with("image: " + kSha + " 1 " + std::string(1100, 'a') + "\n"),
         "line 7: the line is longer than 1024"},
        {manifest_with("image: " + kSha + " 1 ../outside.bin\n"),
         "line 7: \"../outside.bin\" is not a file of the station folder"},
        {manifest_with("image: " + kSha + " 1 /etc/passwd\n"),
         "is not a file of the station folder"},
        {manifest_with("image: " + kSha + " 1 a//b.bin\n"), "is not a file of the station folder"},
        {manifest_with("image: " + kSha + " 1 flash.sld\n"), "line 7: flash.sld is listed twice"},
        {manifest_with("signed_by: me\n"), "line 7: unknown field \"signed_by\""},
        {manifest_with("name: again\n"), "line 7: a second name line (the first is line 3)"},
        {manifest_with("image: " + kSha + " 1 a.bin\r\n"),
         "line 7: the line holds a control character"},
        {manifest_with("image: " + std::string(64, 'A') + " 1 a.bin\n"),
         "the SHA-256 is not 64 lower-case"},
        {manifest_with("image: " + kSha + " -1 a.bin\n"), "the length is not a count of bytes"},
        {manifest_with("valid_until: 2027-02-29\n"), "valid_until is not a date"},
        {"kestrin release 2\n", "line 1: the first line is not \"kestrin release 1\""},
        {"kestrin release 1\nproduct: VPU\n", "the manifest has no name line"},
    };
    for (const auto& each : bad) {
        const ManifestRead read = parse_release_manifest(each.text);
        EXPECT_FALSE(read.manifest) << each.error;
        EXPECT_NE(read.error.find(each.error), std::string::npos)
            << "wanted: " << each.error << "\n   got: " << read.error;
    }
}

// Each key type signs the same file through ssh-keygen. The parser and verifier must accept the
// signature for the exact bytes and refuse it if one byte is appended.
TEST(SshSignature, VerifiesWhatSshKeygenSignedWithEachKindOfKeyAndNothingElse)
{
    TempWorkDir dir;
    const std::string data = "kestrin release 1\nname: VPU 2.10\n";
    const std::string file = dir.write("manifest", data);
    for (const std::string type : {"ed25519", "rsa", "ecdsa"}) {
        const std::string key = make_key(dir, "key-" + type, type);
        sign_file(key, file);
        const SignatureRead read = parse_ssh_signature(file_text(file + ".sig"));
        ASSERT_TRUE(read.signature) << type << ": " << read.error;
        EXPECT_EQ(read.signature->name_space, "kestrin-release");
        EXPECT_TRUE(verify_ssh_signature(*read.signature, data)) << type;
        EXPECT_FALSE(verify_ssh_signature(*read.signature, data + " ")) << type;
        // The key as allowed_signers names it is the key that signed, by the same fingerprint
        // that ssh-keygen shows.
        const SignersRead signers = parse_allowed_signers(signer_line("me", key));
        ASSERT_TRUE(signers.signers) << signers.error;
        EXPECT_EQ(signers.signers->front().key, read.signature->key) << type;
        // ssh-keygen -l prints "BITS FINGERPRINT COMMENT (TYPE)", so field 1 after splitting on
        // spaces is the fingerprint that key_fingerprint must reproduce.
        QProcess keygen;
        keygen.start("ssh-keygen", {"-l", "-f", QString::fromStdString(key + ".pub")});
        keygen.waitForFinished();
        EXPECT_EQ(keygen.readAllStandardOutput().split(' ').value(1).toStdString(),
                  key_fingerprint(read.signature->key));
    }
    // The same bytes signed for another namespace are signed for that one alone.
    sign_file(dir.path("key-ed25519"), file, "git");
    SignatureRead git = parse_ssh_signature(file_text(file + ".sig"));
    ASSERT_TRUE(git.signature);
    EXPECT_EQ(git.signature->name_space, "git");
    // The namespace is part of what SSHSIG signs, so relabelling a git signature as
    // kestrin-release must fail verification.
    git.signature->name_space = "kestrin-release";
    EXPECT_FALSE(verify_ssh_signature(*git.signature, data));

    // Refused texts: empty, a body too short to hold a signature, a body with characters outside
    // base64, a PGP armour, and a real signature cut off after 200 characters.
    for (const std::string& text :
         {std::string(),
          std::string("-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n"),
          std::string("-----BEGIN SSH SIGNATURE-----\nU1NIU0lH!!\n-----END SSH SIGNATURE-----\n"),
          std::string("-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n"),
          file_text(file + ".sig").substr(0, 200) + "\n-----END SSH SIGNATURE-----\n"})
        EXPECT_FALSE(parse_ssh_signature(text).signature) << text;
}

TEST(AllowedSigners, ReadsCommentsAndOptionsAndTrustsOnlyWhereTheyAllow)
{
    TempWorkDir dir;
    const std::string key = make_key(dir, "key");
    // The same key appears on two lines: one for two principals with a namespace pattern, one that
    // expired in 2020. A blank line and a comment come first.
    const std::string text = "# release engineers\n\n" +
                             signer_line("anna@factory,ben", key, "namespaces=\"git,kestrin-*\"") +
                             signer_line("old", key, "valid-before=\"20200101Z\"");
    const SignersRead read = parse_allowed_signers(text);
    ASSERT_TRUE(read.signers) << read.error;
    ASSERT_EQ(read.signers->size(), 2u);
    const SshPublicKey& signing = read.signers->front().key;
    // At 1800000000, the first line's kestrin-* pattern matches kestrin-release, so trust comes
    // from that line and carries both principals.
    const Trust trusted = trust_of(*read.signers, signing, "kestrin-release", 1800000000);
    ASSERT_TRUE(trusted.signer);
    EXPECT_EQ(trusted.signer->principals, "anna@factory,ben");

    const std::string only_git = signer_line("anna", key, "namespaces=\"git\"");
    EXPECT_EQ(
        trust_of(*parse_allowed_signers(only_git).signers, signing, "kestrin-release", 0).refusal,
        "the key of anna (line 1) is not trusted to sign kestrin-release");
    const std::string later = signer_line("anna", key, "valid-after=\"29990101Z\"");
    EXPECT_EQ(
        trust_of(*parse_allowed_signers(later).signers, signing, "kestrin-release", 0).refusal,
        "the key of anna (line 1) is trusted only from 2999-01-01 00:00:00 UTC");
    // A cert-authority line does not trust a plain key's own signature.
    const std::string authority = signer_line("ca", key, "cert-authority");
    EXPECT_FALSE(
        trust_of(*parse_allowed_signers(authority).signers, signing, "kestrin-release", 0).signer);

    // Only the start of each error is compared, since some messages go on past the part tested.
    // The last input opens a quote it never closes.
    for (const auto& [bad, error] : std::initializer_list<std::pair<std::string, std::string>>{
             {"anna\n", "line 1: the line is not PRINCIPALS [OPTIONS] KEYTYPE KEY"},
             {"# ok\nanna ssh-ed25519 AAAAnotakey\n", "line 2: the ssh-ed25519 key does not read"},
             {signer_line("anna", key, "unknown-option"),
              "line 1: unknown option \"unknown-option\""},
             {signer_line("anna", key, "valid-after=\"yesterday\""),
              "line 1: the time of valid-after"},
             {"\"anna ssh-ed25519 AAAA\n", "line 1: the line is not"}}) {
        const SignersRead refused = parse_allowed_signers(bad);
        EXPECT_FALSE(refused.signers) << bad;
        EXPECT_EQ(refused.error.substr(0, error.size()), error) << refused.error;
    }
}

// A station folder with a release made and signed: the check passes, then fails for each thing
// that a line technician must be told of.
TEST(ReleaseCheck, PassesTheSignedFilesAndSaysWhatIsWrongWithAnythingElse)
{
    TempWorkDir dir;
    namespace fs = std::filesystem;
    dir.write("LoaderDefault.ini", "Port=COM1\nScript=flash.sld\n");
    // The script names main.bin twice and other.bin once. With the config and the script, the
    // manifest therefore lists four files.
    dir.write("flash.sld", "_LF main.bin\n_CE \"x\" _LF other.bin\n_LF main.bin\n");
    dir.write("main.bin", std::string(32768, 'm'));
    dir.write("other.bin", "other");
    const std::string key = make_key(dir, "key");
    const std::string stranger = make_key(dir, "stranger");
    dir.write("signers", signer_line("release@factory", key));
    const std::time_t now = 1800000000; // 2027-01-15

    const ReleaseMade made =
        make_release(dir.path(), "flash.sld", {"VPU 2.10", "VPU", "2027-06-30"}, now);
    ASSERT_TRUE(made.text) << made.error;
    const std::string manifest = dir.write("vpu.release", *made.text);
    ASSERT_EQ(parse_release_manifest(*made.text).manifest->files.size(), 4u); // main.bin once
    sign_file(key, manifest);
    // The checker is made once, and each check reads the folder again. That is why the edits below
    // change its verdict without making a new checker.
    ReleaseChecker checker(dir.path(), "flash.sld", manifest, dir.path("signers"));
    const ReleaseVerdict passed = checker.check(now);
    ASSERT_TRUE(passed.release) << passed.problem;
    EXPECT_EQ(passed.release->principals, "release@factory");
    EXPECT_EQ(passed.release->manifest.name, "VPU 2.10");

    const auto problem = [&](std::time_t when = 1800000000) { return checker.check(when).problem; };
    // The release is valid until 2027-06-30, and 1830000000 falls after that day.
    EXPECT_EQ(problem(1830000000), // 2027-12-28
              "release VPU 2.10 ended on 2027-06-30: it may not be flashed after that day");

    dir.write("other.bin", "edited");
    EXPECT_TRUE(problem().starts_with("other.bin differs from release VPU 2.10: it was changed "))
        << problem();
    dir.write("other.bin", "other");
    fs::remove(dir.path("other.bin"));
    // The name stays the same, but the link points outside the station folder, so it is refused
    // before its bytes are compared.
    fs::create_symlink("/etc/hostname", dir.path("other.bin"));
    EXPECT_EQ(problem(), "other.bin of release VPU 2.10 leads out of the station folder");
    fs::remove(dir.path("other.bin"));
    EXPECT_EQ(problem(), "other.bin of release VPU 2.10 is missing");
    dir.write("other.bin", "other");
    // With other.bin restored, the check passes again, which gives an empty problem.
    EXPECT_EQ(problem(), "");

    const std::string signed_text = file_text(manifest);
    // A line added after signing must be reported with the signing key's fingerprint and type.
    dir.write("vpu.release", signed_text + "image: " + kSha + " 1 extra.bin\n");
    EXPECT_TRUE(problem().ends_with("was changed after it was signed: its signature by key " +
                                    passed.release->fingerprint + " (ED25519) does not match it"))
        << problem();
    dir.write("vpu.release", signed_text);
    sign_file(stranger, manifest);
    EXPECT_TRUE(problem().ends_with("(ED25519), which " + dir.path("signers") + " does not trust"))
        << problem();
    sign_file(key, manifest, "file");
    EXPECT_TRUE(problem().ends_with(
        ".sig was made for \"file\", not for Kestrin releases: sign with ssh-keygen -Y sign -n "
        "kestrin-release"))
        << problem();
    // Without a .sig file the manifest counts as unsigned, and both paths are named.
    fs::remove(manifest + ".sig");
    EXPECT_EQ(problem(), manifest + " is not signed: " + manifest + ".sig cannot be read");

    // An image the script names that is not in the folder is refused with its script line.
    dir.write("flash.sld", "_TC \"^M\"\n_DO _LF ../outside.bin\n");
    EXPECT_EQ(make_release(dir.path(), "flash.sld", {"VPU 2.11", "VPU", {}}, now).error,
              "flash.sld:2: _LF ../outside.bin is outside the station folder " + dir.path());
    dir.write("flash.sld", "_LF missing.bin\n");
    EXPECT_EQ(make_release(dir.path(), "flash.sld", {"VPU 2.11", "VPU", {}}, now).error,
              "flash.sld:1: _LF missing.bin is missing");
}

TEST(ReleaseCheck, TheComputersPolicyMakesAReleaseMandatoryAndItsSignersTheOnlyOnes)
{
    TempWorkDir dir;
    StationSettings settings;
    settings.file = dir.path("line.ini");
    settings.folder = dir.path();
    const std::string policy = dir.path("policy");
    // With no policy file and no release, there is no checker and no error.
    EXPECT_FALSE(station_release(settings, policy).checker); // no policy, no release: as before
    EXPECT_EQ(station_release(settings, policy).error, "");
    // Once the policy file exists, a station file without release= is refused.
    dir.write("policy", "");
    EXPECT_EQ(station_release(settings, policy).error,
              dir.path("line.ini") + ": this computer flashes only signed releases (" + policy +
                  "), and the station file names none: add release=FILE");
    settings.release = dir.path("vpu.release");
    settings.release_signers = dir.path("my-own-signers");
    const ReleaseSetup setup = station_release(settings, policy);
    ASSERT_TRUE(setup.checker);
    // Under a policy, the checker uses the policy's signers, whatever release_signers says.
    EXPECT_EQ(setup.checker->signersPath(), policy); // the station file's own are ignored
    std::filesystem::remove(policy);
    // With the policy gone and no release_signers, release= alone is refused.
    settings.release_signers.clear();
    EXPECT_TRUE(
        station_release(settings, policy)
            .error.ends_with(
                "release= needs release_signers=, the allowed_signers file of who may sign it"));
}
