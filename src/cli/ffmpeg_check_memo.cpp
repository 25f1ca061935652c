#include "cli/ffmpeg_check_memo.h"

#include "utils/helper.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace larkspan::cli {

namespace {

std::optional<nlohmann::json> identity(const fs::path& executable)
{
    std::error_code ec;
    const auto size = fs::file_size(executable, ec);
    if (ec)
        return std::nullopt;
    const auto modified = fs::last_write_time(executable, ec);
    if (ec)
        return std::nullopt;
    return nlohmann::json{{"path", path_to_utf8(executable)},
                          {"size", size},
                          {"modified", static_cast<long long>(modified.time_since_epoch().count())}};
}

} // namespace

FFmpegCheckMemo::FFmpegCheckMemo(fs::path file) : file_(std::move(file))
{
}

bool FFmpegCheckMemo::passed(const fs::path& executable) const
{
    const auto current = identity(executable);
    std::ifstream in(file_);
    if (!current || !in)
        return false;
    const auto remembered = nlohmann::json::parse(in, nullptr, false);
    return !remembered.is_discarded() && remembered == *current;
}

void FFmpegCheckMemo::remember(const fs::path& executable) const
{
    const auto current = identity(executable);
    if (!current || passed(executable))
        return;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    // Written aside and renamed: a concurrent run never reads half a file.
    const fs::path aside = file_.parent_path() / (file_.filename().string() + ".new");
    {
        std::ofstream out(aside, std::ios::trunc);
        out << current->dump();
        if (!out)
            return;
    }
    fs::rename(aside, file_, ec);
}

} // namespace larkspan::cli
