/*
 * Decides whether a release in the station folder may be used, and writes the manifest of a new
 * one. check reads the manifest text. signatureProblem then reads the `.sig` beside it, checks its
 * namespace, verifies it against that exact text, and looks the key up in the signers file. Only
 * then is the manifest parsed, its valid_until compared with today's UTC date, and its files
 * checked by filesProblem and fileProblem. digestOf caches each path's SHA-256 and length under
 * the file's stamp (device, inode, size, modify and change times), so repeated checks hash only
 * changed files. make_release measures the configuration, the script and each image its image
 * lines name into a manifest.
 */
#include "station/release/release_check.h"

#include "app/config_reader.h"
#include "app/regular_file.h"
#include "script/script_lines.h"
#include "station/release/allowed_signers.h"
#include "station/release/ssh_signature.h"

#include <QCryptographicHash>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 64 << 10 is 65536 bytes for a signature; 1 << 20 is 1048576 bytes for the signers file.
constexpr std::size_t kSignatureFileLimit = 64 << 10;
constexpr std::size_t kSignersFileLimit = 1 << 20;

std::string utc_text(std::time_t when, const char* format)
{
    char text[40] = {};
    std::tm parts{};
    gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

int64_t nanoseconds(const timespec& time)
{
    // tv_sec 2 with tv_nsec 5 gives 2000000005. An int64_t of nanoseconds spans about 292 years
    // either side of the epoch.
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The file's SHA-256 and length from one read, and the stamp of the file that was read.
using Stamp = ReleaseChecker::Stamp;
using Digest = ReleaseChecker::Digest;

// OpenSSL's SHA-256 uses the processor's own SHA instructions where it has them.
std::optional<Digest> measure(const std::string& path)
{
    // The stamp comes from fstat on the same open file that is hashed, so it describes the bytes
    // that were read, not whatever the path names later.
    const UniqueFile file = open_regular_file(path);
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0)
        return std::nullopt;
    Digest digest{.stamp = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                            info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)}};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(),
                                                                       EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    // The file is hashed in 1 MiB chunks. `length` counts the bytes actually hashed, not st_size.
    std::vector<char> chunk(1 << 20);
    std::size_t count;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        EVP_DigestUpdate(hash.get(), chunk.data(), count);
        digest.length += static_cast<int64_t>(count);
    }
    unsigned char sha256[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A read error or a failed final step gives no digest, so a partly read file is not reported
    // as measured.
    if (std::ferror(file.get()) || EVP_DigestFinal_ex(hash.get(), sha256, &length) != 1)
        return std::nullopt;
    // toHex gives lowercase hex, 64 characters for SHA-256.
    digest.sha256 =
        QByteArray(reinterpret_cast<const char*>(sha256), static_cast<qsizetype>(length))
            .toHex()
            .toStdString();
    return digest;
}

// Purely lexical: nothing on disk is looked at and no link is followed. With folder `/st`, the
// path `/st/./x/../run.lua` becomes `run.lua`.
std::string relative_name(const std::string& folder, const std::string& path)
{
    return fs::path(path)
        .lexically_normal()
        .lexically_relative(fs::path(folder).lexically_normal())
        .generic_string();
}

} // namespace

std::optional<std::string> inside_folder(const std::string& folder, const std::string& path)
{
    // The folder must exist, since canonical fails otherwise.
    std::error_code error;
    const fs::path base = fs::canonical(folder, error);
    if (error)
        return std::nullopt;
    // An absolute `path` replaces `folder` in the join. weakly_canonical follows links in the
    // existing part and allows a missing tail, so a link that leads elsewhere is judged by where
    // it leads.
    const fs::path target = fs::weakly_canonical(fs::path(folder) / path, error);
    if (error)
        return std::nullopt;
    const fs::path relative = target.lexically_relative(base);
    // An empty result means the paths cannot be related; a leading `..` means the target lies
    // above the folder.
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return target.string();
}

std::string release_summary(const CheckedRelease& release)
{
    return release.manifest.name + ", signed by " + release.principals + " (" +
           release.fingerprint + ")" +
           (release.manifest.valid_until ? ", valid until " + *release.manifest.valid_until : "");
}

ReleaseChecker::ReleaseChecker(std::string folder, std::string script, std::string manifest,
                               std::string signers)
    : folder_(std::move(folder)), script_(std::move(script)), manifest_(std::move(manifest)),
      signers_(std::move(signers))
{
}

ReleaseVerdict ReleaseChecker::check(std::time_t now)
{
    // The signature is checked against the raw text before any parsing, so an unsigned or altered
    // manifest is never parsed.
    const std::optional<std::string> text = read_regular_file(manifest_, kManifestSizeLimit);
    if (!text)
        return {std::nullopt, "release " + manifest_ + " cannot be read"};
    CheckedRelease release{.manifest_path = manifest_};
    if (auto problem = signatureProblem(*text, release, now))
        return {std::nullopt, *problem};
    ManifestRead read = parse_release_manifest(*text);
    if (!read.manifest)
        return {std::nullopt, manifest_ + ": " + read.error};
    release.manifest = std::move(*read.manifest);
    const ReleaseManifest& m = release.manifest;
    // The zero-padded YYYY-MM-DD texts compare as dates when valid_until has the same form. The
    // day equal to valid_until still passes.
    if (m.valid_until && utc_text(now, "%Y-%m-%d") > *m.valid_until)
        return {std::nullopt, "release " + m.name + " ended on " + *m.valid_until +
                                  ": it may not be flashed after that day"};
    if (auto problem = filesProblem(m))
        return {std::nullopt, *problem};
    // The hash is of the exact text whose signature was verified.
    release.sha256 =
        QCryptographicHash::hash(QByteArray::fromStdString(*text), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    return {std::move(release), {}};
}

std::optional<std::string> ReleaseChecker::signatureProblem(const std::string& manifest_text,
                                                            CheckedRelease& release,
                                                            std::time_t now) const
{
    const std::string signature_path = manifest_ + ".sig";
    const std::optional<std::string> signature_text =
        read_regular_file(signature_path, kSignatureFileLimit);
    if (!signature_text)
        return manifest_ + " is not signed: " + signature_path + " cannot be read";
    const SignatureRead sig = parse_ssh_signature(*signature_text);
    if (!sig.signature)
        return signature_path + " is no signature of a release: " + sig.error;
    // The namespace is checked first, so a signature made for another purpose is refused even when
    // it is valid.
    if (sig.signature->name_space != kReleaseNamespace)
        return signature_path + " was made for \"" + sig.signature->name_space.substr(0, 64) +
               "\", not for Kestrin releases: sign with ssh-keygen -Y sign -n " + kReleaseNamespace;
    // The key's text is built before verifying so that every later message can name the key.
    const std::string key =
        key_fingerprint(sig.signature->key) + " (" + key_kind(sig.signature->key) + ")";
    if (!verify_ssh_signature(*sig.signature, manifest_text))
        return manifest_ + " was changed after it was signed: its signature by key " + key +
               " does not match it";
    // The signers file is read on each check, so an edit to it counts from the next check.
    const std::optional<std::string> signers_text = read_regular_file(signers_, kSignersFileLimit);
    if (!signers_text)
        return "the release's signers " + signers_ + " cannot be read";
    const SignersRead signers = parse_allowed_signers(*signers_text);
    if (!signers.signers)
        return signers_ + ": " + signers.error;
    const Trust trust = trust_of(*signers.signers, sig.signature->key, kReleaseNamespace, now);
    // An empty refusal means no line names the key; otherwise the message gives the line's reason.
    if (!trust.signer)
        return manifest_ + " was signed by key " + key + ", " +
               (trust.refusal.empty() ? "which " + signers_ + " does not trust"
                                      : "but " + trust.refusal + " in " + signers_);
    release.principals = trust.signer->principals;
    release.fingerprint = key_fingerprint(sig.signature->key);
    return std::nullopt;
}

std::optional<std::string> ReleaseChecker::filesProblem(const ReleaseManifest& m)
{
    // The configuration must be listed under exactly kConfigFileName.
    if (m.config().path != kConfigFileName)
        return "release " + m.name + " lists " + m.config().path + " as its configuration, not " +
               kConfigFileName;
    // script_ is normalised the same way as in make_release, so `scripts/../run.lua` is compared
    // as `run.lua`.
    const std::string script = relative_name(folder_, (fs::path(folder_) / script_).string());
    if (m.script().path != script)
        return "release " + m.name + " runs script " + m.script().path + ", but " +
               kConfigFileName + " names " + script_;
    // The first file that fails ends the check.
    for (const ReleaseFile& file : m.files)
        if (auto problem = fileProblem(m, file))
            return problem;
    return std::nullopt;
}

std::optional<std::string> ReleaseChecker::fileProblem(const ReleaseManifest& m,
                                                       const ReleaseFile& file)
{
    const std::optional<std::string> path = inside_folder(folder_, file.path);
    if (!path)
        return file.path + " of release " + m.name + " leads out of the station folder";
    std::error_code error;
    // Checking existence first keeps a missing file apart from an unreadable one; an error from
    // exists also counts as missing.
    if (!fs::exists(*path, error))
        return file.path + " of release " + m.name + " is missing";
    const std::optional<Digest> digest = digestOf(*path);
    if (!digest)
        return file.path + " of release " + m.name + " is not a regular file that can be read";
    // Hash and length must both match. The message gives the modification time from the stamp, in
    // whole UTC seconds.
    if (digest->sha256 != file.sha256 || digest->length != file.length)
        return file.path + " differs from release " + m.name + ": it was changed " +
               utc_text(static_cast<std::time_t>(digest->stamp.written_ns / 1000000000),
                        "%Y-%m-%d %H:%M:%S UTC");
    return std::nullopt;
}

std::optional<Digest> ReleaseChecker::digestOf(const std::string& path)
{
    // stat follows links by path. The cached entry is used only when every field of the stamp is
    // equal.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    const Stamp now{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                    info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    const auto cached = digests_.find(path);
    if (cached != digests_.end() && cached->second.stamp == now)
        return cached->second;
    std::optional<Digest> digest = measure(path);
    // The entry keeps the stamp measure took from the file it actually read. A failed measure
    // leaves the map unchanged.
    if (digest)
        digests_[path] = *digest;
    return digest;
}

ReleaseMade make_release(const std::string& folder, const std::string& script,
                         const ReleaseDescription& description, std::time_t now)
{
    // `made` is UTC in ISO form; valid_until is copied as given.
    ReleaseManifest m{.product = description.product,
                      .name = description.name,
                      .made = utc_text(now, "%Y-%m-%dT%H:%M:%SZ"),
                      .valid_until = description.valid_until};
    // `where` prefixes messages with the place that named the file, such as a script line.
    const auto add = [&](ReleaseRole role, const std::string& name,
                         const std::string& where) -> std::optional<std::string> {
        // The name is normalised relative to the folder, and then both inside_folder and
        // safe_release_path must accept it.
        const std::string relative = relative_name(folder, (fs::path(folder) / name).string());
        const std::optional<std::string> path = inside_folder(folder, relative);
        if (!path || !safe_release_path(relative))
            return where + name + " is outside the station folder " + folder;
        // A file named twice, such as an image on two script lines, is listed once, with the role
        // of its first listing.
        for (const ReleaseFile& listed : m.files)
            if (listed.path == relative)
                return std::nullopt; // named twice: listed once
        const auto digest = measure(*path);
        std::error_code error;
        if (!digest)
            return where + name +
                   (fs::exists(*path, error) ? " is not a regular file that can be read"
                                             : " is missing");
        m.files.push_back({role, digest->sha256, digest->length, relative});
        return std::nullopt;
    };
    // Files enter the manifest in this order: the configuration, then the script, then images in
    // script order.
    if (auto problem = add(ReleaseRole::config, kConfigFileName, ""))
        return {std::nullopt, *problem};
    if (auto problem = add(ReleaseRole::script, script, kConfigFileName + std::string(": ")))
        return {std::nullopt, *problem};
    // Here the script is read with a 64 MiB limit. If it cannot be read, it is scanned as empty
    // text.
    const std::optional<std::string> script_text =
        read_regular_file((fs::path(folder) / script).string(), 64 << 20);
    for (const ImageLine& image : image_lines(script_text.value_or("")))
        if (auto problem = add(ReleaseRole::image, image.name,
                               script + ":" + std::to_string(image.line) + ": _LF "))
            return {std::nullopt, *problem};
    // The formatted manifest text is returned.
    return {format_release_manifest(m), {}};
}
