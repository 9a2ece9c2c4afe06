/*
 * Computes a block-wise SHA-256 content hash with two OpenSSL digest contexts: one runs over the
 * current block, and the other runs over the block digests in order. update() cuts the input at
 * block boundaries and closes each full block into the outer digest. finishHex() closes the last
 * partial block, finishes the outer digest and resets both contexts for the next file.
 */
#include "platform/net/ContentHash.h"

#include <openssl/evp.h>

#include <algorithm>

namespace sb {

struct ContentHasher::Contexts {
    EVP_MD_CTX* block = EVP_MD_CTX_new();
    EVP_MD_CTX* whole = EVP_MD_CTX_new();
    ~Contexts() {
        EVP_MD_CTX_free(block);
        EVP_MD_CTX_free(whole);
    }
};

ContentHasher::ContentHasher() : ctx_(std::make_unique<Contexts>()) { reset(); }

ContentHasher::~ContentHasher() = default;

void ContentHasher::reset() {
    EVP_DigestInit_ex(ctx_->block, EVP_sha256(), nullptr);
    EVP_DigestInit_ex(ctx_->whole, EVP_sha256(), nullptr);
    blockFill_ = 0;
}

void ContentHasher::closeBlock() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->block, digest, &len);
    EVP_DigestUpdate(ctx_->whole, digest, len);
    EVP_DigestInit_ex(ctx_->block, EVP_sha256(), nullptr);
    blockFill_ = 0;
}

void ContentHasher::update(const char* data, std::size_t len) {
    while (len > 0) {
        // Example: 10 MiB fed at once closes two 4 MiB blocks here and leaves 2 MiB for finishHex,
        // so 96 digest bytes reach the outer hash.
        const std::size_t n = std::min(len, kBlockSize - blockFill_);
        EVP_DigestUpdate(ctx_->block, data, n);
        blockFill_ += n;
        data += n;
        len -= n;
        // A full block is closed at once; finishHex closes the last, shorter one.
        if (blockFill_ == kBlockSize) closeBlock();
    }
}

std::string ContentHasher::finishHex() {
    // An empty input closes no block, so the answer is the hash of no digests at all.
    if (blockFill_ > 0) closeBlock();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->whole, digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    reset();
    return out;
}

std::string ContentHasher::of(std::string_view bytes) {
    ContentHasher h;
    h.update(bytes.data(), bytes.size());
    return h.finishHex();
}

}  // namespace sb
