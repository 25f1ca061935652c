#include "task_manager/detail_lines.h"

#include "task_manager/detail_line_store.h"

namespace larkspan {

DetailLines::DetailLines(std::initializer_list<std::string> lines)
{
    for (const std::string& line : lines)
        append(line);
}

std::string DetailLines::operator[](std::size_t index) const
{
    return std::string(view(index));
}

std::string_view DetailLines::view(std::size_t index) const
{
    if (index >= sealed_)
        return *last_;
    if (replaced_) {
        if (const auto it = replaced_->find(index); it != replaced_->end())
            return *it->second;
    }
    return store_->at(index);
}

void DetailLines::replace(std::size_t index, std::string line)
{
    if (index >= size())
        return;
    if (index == sealed_) {
        last_ = std::make_shared<const std::string>(std::move(line));
        return;
    }
    auto map = replaced_ ? std::make_shared<Replaced>(*replaced_) : std::make_shared<Replaced>();
    (*map)[index] = std::make_shared<const std::string>(std::move(line));
    replaced_ = std::move(map);
}

std::vector<std::string> DetailLines::lines_from(std::size_t first) const
{
    std::vector<std::string> lines;
    const std::size_t count = size();
    if (first >= count)
        return lines;
    lines.reserve(count - first);
    for (std::size_t i = first; i < count; ++i)
        lines.emplace_back(view(i));
    return lines;
}

void DetailLines::append(std::string line, bool overwrite)
{
    auto fresh = std::make_shared<const std::string>(std::move(line));
    if (!last_ || overwrite) {
        last_ = std::move(fresh);
        return;
    }
    // The old last line becomes final: move it into the shared storage. If
    // another copy has appended to that storage already, this copy branches
    // off with a storage of its own.
    if (!store_)
        store_ = std::make_shared<DetailLineStore>();
    if (!store_->try_append(sealed_, *last_)) {
        store_ = store_->clone_prefix(sealed_);
        store_->try_append(sealed_, *last_);
    }
    ++sealed_;
    last_ = std::move(fresh);
}

bool operator==(const DetailLines& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a.view(i) != b[i])
            return false;
    }
    return true;
}

} // namespace larkspan
