#pragma once
// A task as the store keeps it, and back: the record's plain fields, the
// options as JSON (the choice, the preferences, the limit, the request values
// that are no secret), and the request values that are secrets, kept apart
// for the secret vault. A segment's identity is derived here too.
#include "m3u8_handler/segment_info.h"
#include "task_manager/task_info.h"
#include "task_store/stored_task.h"

#include <map>
#include <string>
#include <vector>

namespace larkspan {

// The secret request values of a task, by name ("Cookie", "cookies", or a
// secret header's name).
using TaskSecrets = std::map<std::string, std::string>;

StoredTask stored_task_of(const TaskInfo& task, const std::string& owner);
// The record back, without its secrets; `secret_names` gets the names of
// those the task had.
TaskInfo task_info_of(const StoredTask& stored, std::vector<std::string>& secret_names);

TaskSecrets secrets_of(const http::RequestContext& context);
// Puts the secrets back into the task's request context.
void restore_secrets(TaskInfo& task, const TaskSecrets& secrets);

TaskStatus task_status_of(const std::string& value);

SegmentIdentity segment_identity(const SegmentInfo& segment);

} // namespace larkspan
