#include "task_manager/output_claim.h"

#include <QFile>

namespace larkspan {

bool create_file_exclusively(const std::filesystem::path& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace larkspan
