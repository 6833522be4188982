#pragma once
// Which release a station flashes and whose signatures it trusts, under the computer's policy.
//
// When the policy file (kReleasePolicyFile: only root can write /etc/kestrin) exists, every
// station of the computer flashes only releases its signers signed: a station file without
// release= does not start, and its own release_signers= is ignored. Without it, a station file
// may name a release and its signers (both, or neither).

#include "station/file/station_file.h"
#include "station/release/release_check.h"

#include <memory>
#include <string>

// The program reads no other: the path is fixed when it is built, never taken from the
// environment or the command line. Tests hand make_station_under() a policy file of their own.
inline constexpr const char* kReleasePolicyFile = "/etc/kestrin/release-signers";

struct ReleaseSetup {
    std::unique_ptr<ReleaseChecker> checker; // none: the station flashes without a release
    std::string error;                       // set when the station may not start
};

ReleaseSetup station_release(const StationSettings& settings, const std::string& policy_file);
