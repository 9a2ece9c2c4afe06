#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sb {

// The cloud service's content hash of a file: SHA-256 over the concatenated SHA-256
// digests of its 4 MiB blocks (the last one shorter), as lower-case hex. Fed as the
// bytes arrive, in pieces of any size.
class ContentHasher {
public:
    static constexpr std::size_t kBlockSize = 4u << 20;

    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void update(const char* data, std::size_t len);
    // Back to an empty file.
    void reset();
    // The hash of everything fed since the last reset; the hasher is reset after.
    std::string finishHex();

    static std::string of(std::string_view bytes);

private:
    void closeBlock();

    struct Contexts;
    std::unique_ptr<Contexts> ctx_;
    std::size_t blockFill_ = 0;
};

}  // namespace sb
