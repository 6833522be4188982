#pragma once
// The station's check of its release: that the manifest was signed by someone it trusts, under
// the namespace kestrin-release, that the release has not ended, and that every file of the
// station folder it names has the release's SHA-256 and length.
//
// A release (upload/release_manifest.h) is FILE with its signature FILE.sig beside it, signed by
// `ssh-keygen -Y sign -f KEY -n kestrin-release FILE`; who may sign is an allowed_signers file
// (allowed_signers.h). The check reads all of them again each time, so a manifest, signature or
// list of signers changed on disk shows at the next check. A file's SHA-256 is taken again only
// when the file has changed since it was last taken (another inode, size, write or change time):
// a unit's check then costs a few stat calls, and an image rewritten in place is read again.
//
// The release's configuration must be LoaderDefault.ini and its script the one LoaderDefault.ini
// names, and every file must stay inside the station folder (a symbolic link that leads out of it
// is refused). Each refusal is one sentence a line technician can act on: which file differs and
// since when, whose key signed and that it is not trusted, that the manifest was changed after it
// was signed, that the release ended on DATE.
//
// make_release() writes the manifest of the station folder's files as they are now: the
// configuration, the script, and every image the script can name with _LF in any branch; an image
// that is missing, not a regular file, or outside the station folder is refused with the script
// line that names it.
//
// Everything here runs on the caller's thread; nothing is started, nothing is written but the
// manifest of make_release().

#include "upload/release_manifest.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>

inline constexpr const char* kReleaseNamespace = "kestrin-release";

// A release that passed its check: what the records and the window name it by.
struct CheckedRelease {
    ReleaseManifest manifest{};
    std::string manifest_path{}; // absolute
    std::string sha256{};        // of the manifest's bytes: the release's own name
    std::string principals{};    // the signer as allowed_signers names it
    std::string fingerprint{};   // SHA256:... of the signing key
    // "principals SHA256:...", as a record keeps it.
    std::string signer() const { return principals + " " + fingerprint; }
};

// "VPU 2.10, signed by release@factory (SHA256:...), valid until 2027-06-30": how the window and
// the headless lines name the release.
std::string release_summary(const CheckedRelease& release);

struct ReleaseVerdict {
    std::optional<CheckedRelease> release;
    std::string problem; // set when release is not
};

class ReleaseChecker {
public:
    // The station folder, the script LoaderDefault.ini names (as the station read it), the
    // manifest and the allowed_signers file, all absolute.
    ReleaseChecker(std::string folder, std::string script, std::string manifest,
                   std::string signers);

    ReleaseVerdict check(std::time_t now);
    const std::string& manifestPath() const { return manifest_; }
    const std::string& signersPath() const { return signers_; }

    // What a file was when it was measured, and what it measured.
    struct Stamp {
        uint64_t device = 0, inode = 0;
        int64_t size = 0, written_ns = 0, changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Digest {
        Stamp stamp{};
        std::string sha256{};
        int64_t length = 0;
    };

private:
    std::optional<std::string> signatureProblem(const std::string& manifest_text,
                                                CheckedRelease& release, std::time_t now) const;
    std::optional<std::string> filesProblem(const ReleaseManifest& manifest);
    std::optional<std::string> fileProblem(const ReleaseManifest& manifest,
                                           const ReleaseFile& file);
    std::optional<Digest> digestOf(const std::string& path);

    std::string folder_, script_, manifest_, signers_;
    std::map<std::string, Digest> digests_; // by absolute path
};

struct ReleaseMade {
    std::optional<std::string> text; // the manifest
    std::string error;
};

struct ReleaseDescription {
    std::string name, product;
    std::optional<std::string> valid_until;
};

// The manifest of the files of the station folder `folder` whose LoaderDefault.ini names `script`.
ReleaseMade make_release(const std::string& folder, const std::string& script,
                         const ReleaseDescription& description, std::time_t now);

// Where `path` leads, absolute and without symbolic links, when it stays inside `folder`.
std::optional<std::string> inside_folder(const std::string& folder, const std::string& path);
