#include "ffmpeg_manager/archive_digest.h"

#include "utils/text.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace larkspan {

namespace {

bool is_sha256_hex(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit(c) >= 0; });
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
    QFile in(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!in.open(QIODevice::ReadOnly) || !hash.addData(&in))
        throw std::runtime_error("无法读取文件: " + file.string());
    return hash.result().toHex().toStdString();
}

std::optional<std::string> find_published_sha256(std::string_view digest_file_text, std::string_view archive_name)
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

} // namespace larkspan
