#pragma once
// Reaching the window program over the single-instance channel, as a
// second instance does, and starting it when none answers.
#include "single_instance/instance_message.h"

#include <QString>

#include <chrono>
#include <filesystem>

namespace larkspan {

struct WindowProgramLink {
    // Empty: the channel's own name (local_server_name()).
    QString server_name{};
    // Started, with no argument, when no instance answers.
    std::filesystem::path program{};
    // How long a started program has to answer, and the pause between tries.
    std::chrono::milliseconds wait{std::chrono::seconds(20)};
    std::chrono::milliseconds retry{200};
};

// The window program beside this executable ("larkspan", "larkspan.exe").
std::filesystem::path sibling_window_program();

// Starts `program` detached, without a shell or arguments, its standard
// streams on the null device (the browser's pipes stay ours alone).
bool start_window_program(const std::filesystem::path& program);

// True once the message was written to a running instance: the one already
// there, or the program started for it within `link.wait`.
bool deliver_to_window_program(const InstanceMessage& message, const WindowProgramLink& link);

} // namespace larkspan
