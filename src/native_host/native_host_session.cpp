#include "native_host/native_host_session.h"

#include "constants/constants.h"
#include "logger/logger.h"
#include "native_host/native_caller.h"
#include "native_host/native_frame.h"
#include "native_host/native_request.h"

#include <ostream>
#include <variant>

namespace larkspan {

namespace {

std::string ok_reply()
{
    return serialize_instance_message(InstanceMessage{{"ok", true}, {"version", std::string(APP_VERSION)}});
}

std::string refusal_reply(const NativeRefusal& refusal)
{
    return serialize_instance_message(
        InstanceMessage{{"ok", false}, {"error", refusal.code}, {"message", refusal.message}});
}

NativeRefusal not_started()
{
    return {std::string(native_error::NOT_STARTED), "The Larkspan window program could not be reached or started."};
}

// The reply to one message; its content reaches the log only as the
// loggable form, and a refused message not at all (it may hold secrets).
std::string answer(const std::string& payload, const WindowForwarder& forward, spdlog::logger& log)
{
    const CheckedRequest checked = check_native_request(payload);
    if (std::holds_alternative<PingRequest>(checked)) {
        log.info("浏览器扩展询问主机是否可用");
        return ok_reply();
    }
    if (const auto* refusal = std::get_if<NativeRefusal>(&checked)) {
        log.warn("拒绝浏览器消息（{} 字节）: {} - {}", payload.size(), refusal->code, refusal->message);
        return refusal_reply(*refusal);
    }
    const auto& message = std::get<InstanceMessage>(checked);
    log.info("收到浏览器消息: {}", serialize_instance_message(loggable_instance_message(message)));
    if (!forward(message)) {
        log.error("无法把浏览器消息交给窗口程序");
        return refusal_reply(not_started());
    }
    log.info("浏览器消息已交给窗口程序");
    return ok_reply();
}

} // namespace

int serve_native_messages(std::istream& in, std::ostream& out, const WindowForwarder& forward)
{
    const auto log = get_logger("NativeHost");
    for (;;) {
        NativeFrame frame = read_native_frame(in);
        std::string reply;
        if (frame.kind == NativeFrame::Kind::End) {
            log->info("浏览器已关闭连接");
            return NATIVE_HOST_EXIT_OK;
        }
        if (frame.kind == NativeFrame::Kind::TooLong) {
            log->warn("拒绝过长的浏览器消息: {} 字节", frame.length);
            reply = refusal_reply({std::string(native_error::TOO_LONG),
                                   "The message is longer than " + std::to_string(MAX_NATIVE_FRAME_BYTES) + " bytes."});
        } else {
            reply = answer(frame.payload, forward, *log);
        }
        if (!write_native_frame(out, reply)) {
            return NATIVE_HOST_EXIT_OK;
        }
    }
}

int run_native_host(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err,
                    const WindowForwarder& forward)
{
    const auto log = get_logger("NativeHost");
    switch (native_caller(arguments)) {
    case NativeCaller::Nobody:
        err << NATIVE_HOST_USAGE << std::flush;
        return NATIVE_HOST_EXIT_USAGE;
    case NativeCaller::Foreign:
        log->warn("拒绝未知的调用方: {}", arguments.front().substr(0, 200));
        write_native_frame(out, refusal_reply({std::string(native_error::UNKNOWN_CALLER),
                                               "This host serves only the Larkspan browser extension."}));
        return NATIVE_HOST_EXIT_REFUSED;
    case NativeCaller::Ours:
        break;
    }
    log->info("浏览器扩展已连接");
    return serve_native_messages(in, out, forward);
}

} // namespace larkspan
