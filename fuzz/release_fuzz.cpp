// What a release is read from, from any bytes: the manifest, its OpenSSH signature and the
// allowed_signers file. None of them reads past its bytes or crashes; a manifest that reads
// writes back to text that reads as the same manifest, whose files all stay inside the folder;
// a signature that reads has a key of a kind it verifies, and verifying it against any data ends.
//
// Input: a byte choosing the reader (0 manifest, 1 signature, 2 allowed_signers), then its text.

#include "fuzz/fuzz_check.h"
#include "station/release/allowed_signers.h"
#include "station/release/ssh_signature.h"
#include "upload/release_manifest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        const ManifestRead read = parse_release_manifest(text);
        FUZZ_CHECK(read.manifest.has_value() != !read.error.empty());
        if (read.manifest) {
            FUZZ_CHECK(parse_release_manifest(format_release_manifest(*read.manifest)).manifest ==
                       read.manifest);
            for (const ReleaseFile& file : read.manifest->files)
                FUZZ_CHECK(safe_release_path(file.path) && file.sha256.size() == 64);
        }
        break;
    }
    case 1: {
        const SignatureRead read = parse_ssh_signature(text);
        FUZZ_CHECK(read.signature.has_value() != !read.error.empty());
        if (read.signature) {
            FUZZ_CHECK(!key_kind(read.signature->key).empty());
            verify_ssh_signature(*read.signature, text);
        }
        break;
    }
    default: {
        const SignersRead read = parse_allowed_signers(text);
        FUZZ_CHECK(read.signers.has_value() != !read.error.empty());
        if (read.signers)
            for (const AllowedSigner& signer : *read.signers)
                trust_of(*read.signers, signer.key, "kestrin-release", 0);
        break;
    }
    }
    return 0;
}
