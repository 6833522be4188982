#pragma once
// OpenSSH's signatures of files, as `ssh-keygen -Y sign -f KEY -n NAMESPACE FILE` writes them to
// FILE.sig, read and verified without running ssh-keygen.
//
// The signature file is armoured: "-----BEGIN SSH SIGNATURE-----", the signature in base64 over
// lines of their own, "-----END SSH SIGNATURE-----". The signature itself is, in the SSH wire
// encoding (uint32 big-endian lengths before strings):
//
//   "SSHSIG", uint32 version 1, string public key, string namespace, string reserved,
//   string hash algorithm ("sha256" or "sha512"), string signature
//
// and what the key signed is "SSHSIG", string namespace, string reserved, string hash algorithm,
// string H(file), so that a signature made for one namespace (git's commits, say) never passes
// for another. Keys and signatures verified: Ed25519, RSA (rsa-sha2-256 and rsa-sha2-512, 2048
// bits and more), and ECDSA on NIST P-256, P-384 and P-521; OpenSSL's libcrypto does the
// arithmetic. Certificates and security keys are not read.
//
// Parsing takes text that anyone can write: every length is checked against what is left before
// it is used, and anything malformed is a message, never a read past the bytes.
//
//   parse_ssh_signature(text)          the signature, or the message saying what is wrong
//   verify_ssh_signature(sig, data)    whether sig's key signed `data` under sig's namespace
//   parse_ssh_public_key(type, base64) a key as authorized_keys and allowed_signers write it
//   key_fingerprint(key)               "SHA256:" and the key blob's SHA-256 in base64, unpadded,
//                                      as ssh-keygen -l shows it

#include <optional>
#include <string>
#include <string_view>

struct SshPublicKey {
    std::string type; // ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256, ...
    std::string blob; // the key in the wire encoding, its type first

    bool operator==(const SshPublicKey&) const = default;
};

struct SshSignature {
    SshPublicKey key;
    std::string name_space, reserved, hash_algorithm;
    std::string signature; // string format, string bytes
};

struct SignatureRead {
    std::optional<SshSignature> signature;
    std::string error;
};

SignatureRead parse_ssh_signature(std::string_view text);
bool verify_ssh_signature(const SshSignature& signature, std::string_view data);

std::optional<SshPublicKey> parse_ssh_public_key(std::string_view type, std::string_view base64);
std::string key_fingerprint(const SshPublicKey& key);
// "ED25519", "RSA", "ECDSA", as ssh-keygen names a key's kind.
std::string key_kind(const SshPublicKey& key);

std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes, bool padded = true);
