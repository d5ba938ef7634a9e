// The PE/Authenticode reader: arbitrary bytes as a downloaded installer, through the PE layout
// parser and the whole signature check (PKCS#7, indirect data, image hash, signer and chain).
// The seeds are tiny signed test images (seeds/authenticode, made by make_authenticode_seeds.cpp)
// whose root is the only trust anchor, so that a seed passes the whole check.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "win_trust/authenticode.h"
#include "win_trust/pe_image.h"
#include "win_trust/trust_status.h"

namespace vorpa::fuzz {
namespace {

namespace fs = std::filesystem;
using namespace win_trust;

// Gives each input first to the layout parser and then to the full signature check, and holds the
// two answers against each other. A layout that parses has its byte ranges tested against the
// image; one that fails fixes the exact status the full check must return. The seeds and the root
// are read from disk at run time, so both must be present under the fuzz directory.
const fs::path kSeedDir = fs::path(VORPA_FUZZ_DIR) / "seeds" / "authenticode";
const fs::path kRootFile = fs::path(VORPA_FUZZ_DIR) / "seeds" / "authenticode_root.pem";

void check_layout(std::string_view image, const win_trust::PeSignatureLayout& layout) {
    std::size_t end = 0;
    // Ranges must ascend without overlap, though gaps between them are allowed. The offset is
    // tested before the subtraction, which could otherwise wrap around. In a 100-byte image,
    // offset 90 with size 20 fails because 20 exceeds the 10 bytes left.
    for (const win_trust::ByteRange& range : layout.hashed) {
        if (range.offset < end || range.offset > image.size() || range.size > image.size() - range.offset)
            broken("a hashed range outside the image or out of order");
        end = range.offset + range.size;
    }
    const char* signature = layout.pkcs7.data();
    // Here end is where the last hashed range stops, so the signature may start there at the
    // earliest. The pointer comparison also requires pkcs7 to be a view into the image, not a
    // copy.
    if (layout.pkcs7.empty() || signature < image.data() + end ||
        signature + layout.pkcs7.size() > image.data() + image.size())
        broken("the signature overlaps the hashed bytes or lies outside the image");
}

void run(const std::uint8_t* data, std::size_t size) {
    std::string_view image(reinterpret_cast<const char*>(data), size);
    auto layout = win_trust::parse_pe_signature_layout(image);
    if (layout) check_layout(image, *layout);
    const win_trust::TrustAnchors anchors{.system_store = false, .extra_ca_file = kRootFile};
    win_trust::AuthenticodeVerdict verdict = win_trust::verify_authenticode(image, anchors);
    if (!layout) {
        // Input that is no PE image at all must be told apart from a PE image without a usable
        // signature.
        const std::uint32_t expected = layout.error() == win_trust::PeLayoutError::NotPe ? TRUST_E_SUBJECT_FORM_UNKNOWN
                                                                                          : TRUST_E_NOSIGNATURE;
        if (verdict.status != expected) broken("an image without a usable signature got another verdict");
    }
    if (verdict.status != TRUST_STATUS_OK && !verdict.signer_name.empty()) broken("a signer name on a refusal");
}

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    // Directory order is unspecified, so the seed order, and with it the replay's mutations, can
    // differ between file systems.
    for (const auto& entry : fs::directory_iterator(kSeedDir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out.push_back(bytes.str());
    }
    return out;
}

}  // namespace

// Tokens containing zero bytes carry an explicit length, because a view built from the bare
// literal would stop at the first zero.
const FuzzTarget kFuzzTarget{
    .name = "authenticode",
    .init = nullptr,
    .run = run,
    .seeds = seeds,
    .tokens = {"MZ", std::string_view("PE\0\0", 4), "\x0b\x02", "\x0b\x01", std::string_view("\x00\x02\x02\x00", 4),
               "\x30\x82", "\x30\x80", "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02",
               "\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x04", "\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0f",
               "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", "\xa0\x82", "\x04\x20"},
};

}  // namespace vorpa::fuzz
