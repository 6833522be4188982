#pragma once
// Who may sign a release: an OpenSSH allowed_signers file, the format of git's
// gpg.ssh.allowedSignersFile and of `ssh-keygen -Y verify -f`.
//
// Each line is empty, a comment beginning with '#', or
//
//   PRINCIPALS [OPTIONS] KEYTYPE BASE64-KEY [COMMENT]
//
// PRINCIPALS is a comma-separated list of names (quoted with '"' when it holds blanks). OPTIONS is
// a comma-separated list of cert-authority, namespaces="PATTERN,...", valid-after="TIME" and
// valid-before="TIME"; a namespace pattern may hold '*' and '?', a TIME is YYYYMMDD, YYYYMMDDHHMM
// or YYYYMMDDHHMMSS, in UTC when a 'Z' follows and in local time otherwise. A key trusted as a
// cert-authority signs certificates, which releases do not take, so such a line trusts no
// release. A line of any other form, an unknown option or a key that does not read makes the file
// unreadable, with the line named: a list of trust is read whole or not at all.
//
//   parse_allowed_signers(text)                 the signers, or the message naming the bad line
//   trust_of(signers, key, name_space, now)     the line that trusts `key` for `name_space` at
//                                               `now`, or why none does

#include "station/release/ssh_signature.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AllowedSigner {
    int line = 0;
    std::string principals{};
    bool cert_authority = false;
    std::optional<std::vector<std::string>> namespaces{};
    std::optional<std::time_t> valid_after{}, valid_before{};
    SshPublicKey key{};
};

struct SignersRead {
    std::optional<std::vector<AllowedSigner>> signers;
    std::string error; // "line 3: ..."
};

SignersRead parse_allowed_signers(std::string_view text);

struct Trust {
    const AllowedSigner* signer = nullptr; // set when trusted
    std::string refusal;                   // why not, when a line names the key: "" if none does
};

Trust trust_of(const std::vector<AllowedSigner>& signers, const SshPublicKey& key,
               std::string_view name_space, std::time_t now);
