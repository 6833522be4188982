/*
 * Reads the armoured text that `ssh-keygen -Y sign` writes, rebuilds the bytes its key signed, and
 * checks the signature with OpenSSL's libcrypto. parse_ssh_signature decodes the base64 between
 * the armour lines and walks the wire encoding with WireReader, which refuses any length longer
 * than what is left. verify_ssh_signature hashes the data with the signature's algorithm and
 * prefixes "SSHSIG" and the namespace, reserved and hash strings. It then dispatches on the key's
 * own type to the Ed25519, RSA or ECDSA verifier, each of which builds an OpenSSL public key from
 * the fields of the key blob. Base64 and key fingerprints are computed here by hand.
 */
#include "station/release/ssh_signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

constexpr std::string_view kMagic = "SSHSIG";
constexpr std::string_view kBegin = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view kEnd = "-----END SSH SIGNATURE-----";
// 64 << 10 is 65536 bytes; longer text is refused before any searching or decoding.
constexpr std::size_t kSignatureTextLimit = 64 << 10;
// Counted from the modulus' byte length once its sign byte is stripped, so a modulus of 256 bytes
// (2048 bits) passes and one of 255 bytes fails.
constexpr int kRsaMinimumBits = 2048;

// The SSH wire encoding, read from bytes that may be anything.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : rest_(bytes) {}

    // Big-endian: the bytes 00 00 01 02 give 258. Nothing is consumed when fewer than four bytes
    // remain.
    std::optional<uint32_t> u32()
    {
        if (rest_.size() < 4)
            return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
        rest_.remove_prefix(4);
        return value;
    }
    // The view points into the bytes the reader was built on, so it is valid only while they are.
    std::optional<std::string_view> string()
    {
        const std::optional<uint32_t> length = u32();
        if (!length || *length > rest_.size())
            return std::nullopt;
        const std::string_view value = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        return value;
    }
    // Raw bytes with no length prefix, as the SSHSIG magic is written.
    bool literal(std::string_view expected)
    {
        if (!rest_.starts_with(expected))
            return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The writing side of WireReader::string: "sha256" becomes 00 00 00 06 followed by its six
// letters.
void put_string(std::string& out, std::string_view value)
{
    const auto length = static_cast<uint32_t>(value.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(length >> shift & 0xff);
    out += value;
}

// A positive mpint: its magnitude's bytes, without the sign's leading zero.
std::optional<std::string_view> positive_mpint(std::optional<std::string_view> value)
{
    // A missing or empty string, or one with its top bit set (a negative mpint), fails; the loop
    // then strips the sign padding, so 00 80 01 becomes 80 01 and an all-zero value becomes empty.
    if (!value || value->empty() || (static_cast<unsigned char>(value->front()) & 0x80))
        return std::nullopt;
    while (!value->empty() && value->front() == '\0')
        value->remove_prefix(1);
    return value;
}

// These deleters free keys and numbers on every return path of the verifiers.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

// BN_bin2bn reads the bytes as an unsigned big-endian number; a null result makes the caller fail
// the verification.
Bignum bignum(std::string_view magnitude)
{
    return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                            static_cast<int>(magnitude.size()), nullptr));
}

// A public key of OpenSSL's from parameters: for RSA its n and e, for EC its group and point.
Pkey key_from_parameters(const char* algorithm, OSSL_PARAM_BLD* builder)
{
    // The context and parameters are freed whether or not the import worked; a failed import
    // leaves the key null, and digest_verify turns a null key into false.
    OSSL_PARAM* parameters = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
    EVP_PKEY* key = nullptr;
    if (parameters && context && EVP_PKEY_fromdata_init(context) == 1)
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, parameters);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(parameters);
    return Pkey(key);
}

Pkey rsa_key(std::string_view e, std::string_view n)
{
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    // bn_e and bn_n are locals so that they outlive the builder's use of them in
    // key_from_parameters.
    const Bignum bn_e = bignum(e), bn_n = bignum(n);
    Pkey key;
    if (builder && bn_e && bn_n &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
        key = key_from_parameters("RSA", builder);
    OSSL_PARAM_BLD_free(builder);
    return key;
}

Pkey ec_key(const char* group, std::string_view point)
{
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    Pkey key;
    // The group goes by its OpenSSL name and the point as the octet string the SSH blob carries; a
    // length of 0 lets OpenSSL take the name's length itself.
    if (builder && OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) &&
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()))
        key = key_from_parameters("EC", builder);
    OSSL_PARAM_BLD_free(builder);
    return key;
}

bool digest_verify(EVP_PKEY* key, const EVP_MD* md, std::string_view signature,
                   std::string_view data)
{
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Only a result of 1 counts: EVP_DigestVerify gives 0 for a wrong signature and a negative
    // value for an error, and both are failures. Ed25519 passes a null md because it signs the
    // data itself.
    const bool good =
        context && EVP_DigestVerifyInit(context, nullptr, md, nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size()) == 1;
    EVP_MD_CTX_free(context);
    return good;
}

struct Curve {
    std::string_view key_type, name;
    const char* group;
    const EVP_MD* (*md)();
};
// Each SSH key type with the curve name its blob must repeat, OpenSSL's group, and the hash SSH
// uses with it: SHA-512 for P-521.
const std::array<Curve, 3> kCurves = {{
    {"ecdsa-sha2-nistp256", "nistp256", "P-256", EVP_sha256},
    {"ecdsa-sha2-nistp384", "nistp384", "P-384", EVP_sha384},
    {"ecdsa-sha2-nistp521", "nistp521", "P-521", EVP_sha512},
}};

const Curve* curve_of(std::string_view key_type)
{
    for (const Curve& curve : kCurves)
        if (curve.key_type == key_type)
            return &curve;
    return nullptr;
}

// The key reader has already passed the type string; what follows must be one 32-byte key, and the
// signature must be 64 bytes in the ssh-ed25519 format.
bool verify_ed25519(WireReader key, std::string_view format, std::string_view bytes,
                    std::string_view data)
{
    const auto public_key = key.string();
    if (format != "ssh-ed25519" || !public_key || public_key->size() != 32 || bytes.size() != 64)
        return false;
    const Pkey pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key->data()), 32));
    return digest_verify(pkey.get(), nullptr, bytes, data);
}

bool verify_rsa(WireReader key, std::string_view format, std::string_view bytes,
                std::string_view data)
{
    // The format picks the hash; a plain ssh-rsa signature format gets no hash and fails.
    const EVP_MD* md = format == "rsa-sha2-512"   ? EVP_sha512()
                       : format == "rsa-sha2-256" ? EVP_sha256()
                                                  : nullptr;
    // The blob holds e before n.
    const auto e = positive_mpint(key.string());
    const auto n = positive_mpint(key.string());
    if (!md || !e || !n || n->size() * 8 < kRsaMinimumBits || bytes.size() > n->size())
        return false;
    // OpenSSH may leave out the leading zeros of a signature; OpenSSL wants the modulus' length.
    const std::string padded = std::string(n->size() - bytes.size(), '\0') + std::string(bytes);
    // A 256-byte modulus with a 255-byte signature gets one zero byte in front.
    return digest_verify(rsa_key(*e, *n).get(), md, padded, data);
}

bool verify_ecdsa(const Curve& curve, WireReader key, std::string_view format,
                  std::string_view bytes, std::string_view data)
{
    // After the type, the key blob holds the curve name and the point; the signature bytes hold r
    // and s as two mpints with nothing after them.
    const auto name = key.string();
    const auto point = key.string();
    WireReader pair(bytes);
    const auto r = positive_mpint(pair.string());
    const auto s = positive_mpint(pair.string());
    if (format != curve.key_type || name != curve.name || !point || !r || !s || !pair.done())
        return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    Bignum bn_r = bignum(*r), bn_s = bignum(*s);
    // On failure the unique_ptrs still own r and s and free them; only sig needs an explicit free.
    if (!sig || !bn_r || !bn_s || ECDSA_SIG_set0(sig, bn_r.get(), bn_s.get()) != 1) {
        ECDSA_SIG_free(sig);
        return false;
    }
    bn_r.release(); // the signature owns them now
    bn_s.release();
    unsigned char* der = nullptr;
    // SSH carries r and s as mpints, while EVP_DigestVerify takes ECDSA signatures in DER, which
    // i2d_ECDSA_SIG allocates into der.
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (der_length <= 0)
        return false;
    const bool good = digest_verify(
        ec_key(curve.group, *point).get(), curve.md(),
        std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_length)),
        data);
    OPENSSL_free(der);
    return good;
}

// The raw digest bytes: 32 for SHA-256, 64 for SHA-512.
std::optional<std::string> digest(const EVP_MD* md, std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

bool known_key_type(std::string_view type)
{
    // ssh-rsa is the key type for both the rsa-sha2-256 and rsa-sha2-512 signature formats.
    return type == "ssh-ed25519" || type == "ssh-rsa" || curve_of(type);
}

} // namespace

std::optional<std::string> decode_base64(std::string_view text)
{
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Any number of trailing '=' is dropped, so padding is optional. Six bits go in per character
    // and a byte comes out once eight are pending; only the low bits of bits are ever read.
    while (text.ends_with('='))
        text.remove_suffix(1);
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xff);
        }
    }
    // "TWE" gives "Ma" with two zero bits left over; "TWF" leaves a set bit and is refused, and a
    // single character leaves count at 6.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0)
        return std::nullopt; // a lone sixth of a byte, or bits that belong to no byte
    return out;
}

std::string encode_base64(std::string_view bytes, bool padded)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : bytes) {
        bits = bits << 8 | static_cast<unsigned char>(c);
        // Three bytes become four characters; "Ma" gives "TW", and its last four bits, shifted up
        // by two, give "E", so padded output is "TWE=".
        for (count += 8; count >= 6; count -= 6)
            out += kAlphabet[bits >> (count - 6) & 0x3f];
    }
    if (count > 0)
        out += kAlphabet[bits << (6 - count) & 0x3f];
    while (padded && out.size() % 4 != 0)
        out += '=';
    return out;
}

std::optional<SshPublicKey> parse_ssh_public_key(std::string_view type, std::string_view base64)
{
    const std::optional<std::string> blob = decode_base64(base64);
    if (!blob)
        return std::nullopt;
    WireReader reader(*blob);
    // The blob must begin with a string equal to the given type, so a key written under one type
    // that encodes another is refused.
    if (reader.string() != type || !known_key_type(type))
        return std::nullopt;
    // The whole blob, type included, is kept, as key_fingerprint hashes it.
    return SshPublicKey{std::string(type), *blob};
}

std::string key_fingerprint(const SshPublicKey& key)
{
    // A 32-byte SHA-256 in unpadded base64 is 43 characters.
    return "SHA256:" + encode_base64(digest(EVP_sha256(), key.blob).value_or(""), false);
}

std::string key_kind(const SshPublicKey& key)
{
    return key.type == "ssh-ed25519" ? "ED25519" : key.type == "ssh-rsa" ? "RSA" : "ECDSA";
}

SignatureRead parse_ssh_signature(std::string_view text)
{
    if (text.empty())
        return {std::nullopt, "the signature file is empty"};
    if (text.size() > kSignatureTextLimit)
        return {std::nullopt, "the signature file is too long to be a signature"};
    // Text before the begin line and after the end line is ignored. Between them only CR and LF
    // are dropped, so any other character fails decode_base64.
    const std::size_t begin = text.find(kBegin);
    const std::size_t end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return {std::nullopt, "it is not an SSH signature (no " + std::string(kBegin) + " ... " +
                                  std::string(kEnd) + ")"};
    std::string base64;
    for (char c : text.substr(begin + kBegin.size(), end - begin - kBegin.size()))
        if (c != '\n' && c != '\r')
            base64 += c;
    const std::optional<std::string> blob = decode_base64(base64);
    if (!blob)
        return {std::nullopt, "its base64 text is damaged"};
    WireReader reader(*blob);
    SshSignature sig;
    const std::optional<uint32_t> version = reader.literal(kMagic) ? reader.u32() : std::nullopt;
    if (!version)
        return {std::nullopt, "it is not an SSH signature (its bytes do not begin with SSHSIG)"};
    if (*version != 1)
        return {std::nullopt, "it is an SSH signature of version " + std::to_string(*version) +
                                  ", which this Kestrin does not read"};
    const auto key = reader.string();
    const auto name_space = reader.string();
    const auto reserved = reader.string();
    const auto hash = reader.string();
    const auto signature = reader.string();
    // All five strings must be present with nothing after them.
    if (!key || !name_space || !reserved || !hash || !signature || !reader.done())
        return {std::nullopt, "the signature is cut short or has bytes after its end"};
    WireReader key_reader(*key);
    const auto type = key_reader.string();
    if (!type || !known_key_type(*type))
        return {std::nullopt, "it was made with a key of a kind that releases do not take (" +
                                  std::string(type.value_or("unknown")).substr(0, 64) +
                                  "): use an Ed25519, RSA or ECDSA key"};
    if (*hash != "sha256" && *hash != "sha512")
        return {std::nullopt,
                "it hashes with " + std::string(*hash).substr(0, 64) + ", not sha256 or sha512"};
    sig.key = {std::string(*type), std::string(*key)};
    // The namespace is only stored here; verify_ssh_signature binds it into the signed bytes, and
    // comparing it with an expected namespace is left to the caller.
    sig.name_space = *name_space;
    sig.reserved = *reserved;
    sig.hash_algorithm = *hash;
    sig.signature = *signature;
    return {std::move(sig), {}};
}

bool verify_ssh_signature(const SshSignature& sig, std::string_view data)
{
    const std::optional<std::string> hashed =
        digest(sig.hash_algorithm == "sha512" ? EVP_sha512() : EVP_sha256(), data);
    if (!hashed)
        return false;
    // The magic is written raw, then four length-prefixed strings; a SHA-512 hash field starts 00
    // 00 00 40.
    std::string signed_data(kMagic);
    for (std::string_view field : {std::string_view(sig.name_space), std::string_view(sig.reserved),
                                   std::string_view(sig.hash_algorithm), std::string_view(*hashed)})
        put_string(signed_data, field);
    WireReader signature(sig.signature);
    const auto format = signature.string();
    const auto bytes = signature.string();
    WireReader key(sig.key.blob);
    const auto type = key.string();
    // The signature field must be exactly a format string and a bytes string.
    if (!format || !bytes || !signature.done() || !type)
        return false;
    // Dispatch goes by the key's type; each verifier then checks that the signature format matches
    // it.
    if (*type == "ssh-ed25519")
        return verify_ed25519(key, *format, *bytes, signed_data);
    if (*type == "ssh-rsa")
        return verify_rsa(key, *format, *bytes, signed_data);
    if (const Curve* curve = curve_of(*type))
        return verify_ecdsa(*curve, key, *format, *bytes, signed_data);
    return false;
}
