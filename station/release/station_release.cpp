/*
 * Decides from a station's settings and the computer's policy file whether the station checks a
 * release, and against which allowed_signers file, or returns the message that keeps it from
 * starting. A policy file that exists replaces the station's own signers and makes release=
 * required.
 */
#include "station/release/station_release.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A policy file that cannot even be looked at counts as there: the policy fails closed.
bool policy_exists(const std::string& policy_file)
{
    std::error_code error;
    // symlink_status looks at the name itself, so a dangling link counts; an error other than
    // not-found yields another type, so the file counts as there.
    return fs::symlink_status(policy_file, error).type() != fs::file_type::not_found;
}

} // namespace

ReleaseSetup station_release(const StationSettings& settings, const std::string& policy_file)
{
    std::string signers = settings.release_signers;
    if (policy_exists(policy_file)) {
        if (settings.release.empty())
            return {nullptr, settings.file + ": this computer flashes only signed releases (" +
                                 policy_file +
                                 "), and the station file names none: add release=FILE"};
        signers = policy_file;
    } else if (settings.release.empty() != signers.empty()) {
        return {nullptr, settings.file + ": " +
                             (signers.empty()
                                  ? "release= needs release_signers=, the allowed_signers file of "
                                    "who may sign it"
                                  : "release_signers= names who may sign a release, but there is "
                                    "no release= to check")};
    }
    // With neither set, the setup holds no checker and no error.
    if (settings.release.empty())
        return {};
    return {std::make_unique<ReleaseChecker>(settings.folder, settings.script, settings.release,
                                             signers),
            {}};
}
