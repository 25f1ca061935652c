// larkspan-host: the browser extension's native-messaging host. It checks
// each message of the extension and hands it to the window program.
#include "logger/logger.h"
#include "native_host/native_frame.h"
#include "native_host/native_host_session.h"
#include "native_host/window_program_link.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    using namespace larkspan;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << NATIVE_HOST_USAGE << std::flush;
        return NATIVE_HOST_EXIT_USAGE;
    }
    use_binary_standard_streams();
    // Standard output carries the frames and standard error reaches the
    // browser's own log: records go to the file alone.
    log_to_file_only("larkspan-host.log");
    const QCoreApplication application(argc, argv);
    WindowProgramLink link;
    link.program = sibling_window_program();
    return run_native_host(arguments, std::cin, std::cout, std::cerr, [&link](const InstanceMessage& message) {
        return deliver_to_window_program(message, link);
    });
}
