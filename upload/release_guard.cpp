// The release an unattended run was given: the station names the manifest it checked in
// KESTRIN_RELEASE and the manifest's SHA-256 in KESTRIN_RELEASE_SHA256. The run then uses only
// the release's files, whatever happened to the station folder after the station's check: the
// configuration and the script are measured as they are read (the run reads exactly the bytes it
// measured), and each image as _LA measures it, before the header that announces it goes out.
// Anything else ends the run before a byte of that file reaches the unit. A run without a release
// given reads its files as it always has.

#include "app/kestrin_form.h"

#include "app/regular_file.h"

#include <QCryptographicHash>

namespace {

std::string sha256_hex(std::string_view bytes)
{
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

bool TKestrinForm::release_given() const
{
    return unattended_mode() && !qEnvironmentVariableIsEmpty("KESTRIN_RELEASE");
}

std::optional<std::string> TKestrinForm::take_given_release()
{
    const std::string path = qEnvironmentVariable("KESTRIN_RELEASE").toStdString();
    const std::string expected = qEnvironmentVariable("KESTRIN_RELEASE_SHA256").toStdString();
    const std::optional<std::string> text = read_regular_file(path, kManifestSizeLimit);
    if (!text)
        return "Error! Release " + path + " cannot be read. Upload cancelled.";
    if (sha256_hex(*text) != expected)
        return "Error! Release " + path +
               " is not the release the station checked: it has changed since. Upload cancelled.";
    ManifestRead read = parse_release_manifest(*text);
    if (!read.manifest)
        return "Error! Release " + path + " is not a release manifest (" + read.error +
               "). Upload cancelled.";
    release = std::move(read.manifest);
    return std::nullopt;
}

std::optional<std::string> TKestrinForm::release_refuses(std::string_view file,
                                                         std::string_view bytes_sha256,
                                                         ReleaseRole role) const
{
    const bool listed = role == ReleaseRole::image    ? release->listsImage(bytes_sha256)
                        : role == ReleaseRole::config ? release->config().sha256 == bytes_sha256
                                                      : release->script().sha256 == bytes_sha256;
    if (listed)
        return std::nullopt;
    return "Error! File " + std::string(file) + " is not part of release " + release->name +
           ". Upload cancelled.";
}

// The configuration is read once into memory, measured, and read from there; the script it names
// is measured too.
ConfigSettings TKestrinForm::read_released_config(std::optional<std::string>& refused)
{
    refused = take_given_release();
    if (refused)
        return {};
    const std::optional<std::string> text =
        read_regular_file(kConfigFileName, static_cast<std::size_t>(release->config().length));
    if (!text)
        return {};
    refused = release_refuses(kConfigFileName, sha256_hex(*text), ReleaseRole::config);
    if (refused)
        return {};
    // A script that is not the release's is refused before the search for the unit sends
    // anything; the run measures it once more as it reads it.
    ConfigSettings settings = read_config_settings_from_text(*text);
    const std::optional<std::string> script =
        settings.auto_script_path
            ? read_regular_file(*settings.auto_script_path,
                                static_cast<std::size_t>(release->script().length))
            : std::nullopt;
    if (script)
        refused =
            release_refuses(*settings.auto_script_path, sha256_hex(*script), ReleaseRole::script);
    return refused ? ConfigSettings{} : settings;
}
