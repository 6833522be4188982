#pragma once
// A release: the manifest of the exact files a line may flash, as a release engineer signed it.
//
// The manifest is UTF-8 text, every line ended by a line feed, at most kManifestLineLimit bytes a
// line and kManifestSizeLimit bytes in all. Its first line says what it is and which format it
// follows; every other line is FIELD: VALUE:
//
//   kestrin release 1
//   product: VPU
//   name: VPU 2.10
//   made: 2026-12-13T20:15:00Z
//   valid_until: 2027-06-30
//   config: <sha256> <length> LoaderDefault.ini
//   script: <sha256> <length> flash.sld
//   image: <sha256> <length> images/main.bin
//
// product, name, made, config and script stand once each; valid_until at most once (the release
// may be flashed through the end of that day, UTC); image once per file the script can flash,
// in any branch (none when it flashes nothing). The order of the lines is free. A SHA-256 is 64
// lower-case hexadecimal digits, a length a decimal count of bytes, and a file's name is its path
// relative to the station folder, '/' between its parts: never absolute, never with an empty
// part, "." or "..", a backslash or a control character, and never listed twice. A text (product,
// name) holds no control character and at most kManifestTextLimit bytes. Anything else (an unknown
// field, a missing line end, a carriage return) makes the manifest unreadable: a release is read
// exactly as it was signed, or not at all.
//
// The SHA-256 of the manifest's bytes names the release. Nothing here touches a file or a clock.
//
//   parse_release_manifest(text)    the manifest, or the message naming the line at fault
//   format_release_manifest(m)      its text, in the order above; parsing it gives `m` again
//   safe_release_path(path)         whether a file's name may stand in a manifest

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kReleaseFormatLine = "kestrin release 1";
inline constexpr std::size_t kManifestLineLimit = 1024;
inline constexpr std::size_t kManifestSizeLimit = 1 << 20;
inline constexpr std::size_t kManifestTextLimit = 100;

enum class ReleaseRole { config, script, image };

struct ReleaseFile {
    ReleaseRole role = ReleaseRole::image;
    std::string sha256;
    int64_t length = 0;
    std::string path;

    bool operator==(const ReleaseFile&) const = default;
};

struct ReleaseManifest {
    std::string product, name;
    std::string made;                       // ISO 8601 UTC, to the second
    std::optional<std::string> valid_until; // YYYY-MM-DD
    std::vector<ReleaseFile> files{};       // the config first, then the script, then the images

    const ReleaseFile& config() const { return fileOf(ReleaseRole::config); }
    const ReleaseFile& script() const { return fileOf(ReleaseRole::script); }
    // Whether an image of the release has this SHA-256.
    bool listsImage(std::string_view sha256) const;

    bool operator==(const ReleaseManifest&) const = default;

private:
    const ReleaseFile& fileOf(ReleaseRole role) const;
};

struct ManifestRead {
    std::optional<ReleaseManifest> manifest;
    std::string error; // "line 4: ...", when manifest is not set
};

ManifestRead parse_release_manifest(std::string_view text);
std::string format_release_manifest(const ReleaseManifest& manifest);
bool safe_release_path(std::string_view path);
// Whether `text` is a date YYYY-MM-DD of the Gregorian calendar.
bool valid_release_date(std::string_view text);
