#include "cli/task_view.h"

#include "cli/json_view.h"
#include "cli/plain_view.h"
#include "cli/terminal_view.h"

namespace larkspan::cli {

void write_text(std::FILE* stream, const std::string& text)
{
    if (std::ferror(stream))
        return;
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

std::unique_ptr<TaskView> make_task_view(ViewKind kind, SecretFilter filter, std::FILE* out, std::FILE* err)
{
    switch (kind) {
    case ViewKind::Terminal:
        return std::make_unique<TerminalView>(std::move(filter), out, err);
    case ViewKind::Json:
        return std::make_unique<JsonView>(std::move(filter), out);
    case ViewKind::Quiet:
        return std::make_unique<PlainView>(std::move(filter), out, err, true);
    case ViewKind::Plain:
        break;
    }
    return std::make_unique<PlainView>(std::move(filter), out, err, false);
}

} // namespace larkspan::cli
