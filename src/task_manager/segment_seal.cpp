#include "task_manager/segment_seal.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace larkspan {

namespace {

void sync_path(const std::filesystem::path& path)
{
#if !defined(_WIN32)
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)path;
#endif
}

} // namespace

std::optional<SegmentSeal> read_seal(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.string().c_str(), "rb"), &std::fclose);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    SegmentSeal seal;
    std::array<unsigned char, 1 << 16> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
        EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        seal.size += n;
    }
    if (std::ferror(in.get()))
        return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char HEX[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        seal.sha256 += HEX[digest[i] >> 4];
        seal.sha256 += HEX[digest[i] & 15];
    }
    return seal;
}

std::optional<SegmentSeal> seal_segment(const std::filesystem::path& file)
{
    sync_path(file);
    sync_path(file.parent_path());
    return read_seal(file);
}

} // namespace larkspan
