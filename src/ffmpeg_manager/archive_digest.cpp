#include "ffmpeg_manager/archive_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace larkspan {

namespace {

struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool is_sha256_hex(std::string_view text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string to_lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view trim(std::string_view text)
{
    const auto not_space = [](unsigned char c) { return std::isspace(c) == 0; };
    const auto first = std::find_if(text.begin(), text.end(), not_space);
    const auto last = std::find_if(text.rbegin(), text.rend(), not_space).base();
    return first < last ? std::string_view(&*first, static_cast<std::size_t>(last - first))
                        : std::string_view();
}

struct DigestLine {
    std::string digest;
    std::string name; // empty for a bare digest
};

std::optional<DigestLine> parse_digest_line(std::string_view line)
{
    line = trim(line);
    const std::size_t space = line.find_first_of(" \t");
    const std::string_view hex = line.substr(0, space);
    if (!is_sha256_hex(hex))
        return std::nullopt;
    DigestLine parsed{to_lower(hex), {}};
    if (space != std::string_view::npos) {
        std::string_view name = trim(line.substr(space));
        if (name.starts_with('*'))
            name.remove_prefix(1);
        parsed.name = std::string(name);
    }
    return parsed;
}

} // namespace

std::string sha256_file_hex(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("无法读取文件: " + file.string());
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 初始化失败");
    std::array<char, 65536> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw std::runtime_error("无法读取文件: " + file.string());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += hex_digits[digest[i] >> 4];
        hex += hex_digits[digest[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> find_published_sha256(std::string_view digest_file_text,
                                                 std::string_view archive_name)
{
    std::vector<DigestLine> lines;
    std::istringstream stream{std::string(digest_file_text)};
    for (std::string line; std::getline(stream, line);) {
        if (auto parsed = parse_digest_line(line))
            lines.push_back(std::move(*parsed));
    }
    for (const auto& line : lines) {
        if (!archive_name.empty() && line.name == archive_name)
            return line.digest;
    }
    if (lines.size() == 1)
        return lines.front().digest;
    return std::nullopt;
}

std::string url_file_name(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

} // namespace larkspan
