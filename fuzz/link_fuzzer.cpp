// Link decoding: the whole larkspan:// text as a launch hands it over, through
// the query reading and the Base64 values to the message a second instance
// would forward.
#include "app/custom_protocol.h"
#include "single_instance/instance_message.h"
#include "support/fuzz_support.h"
#include "utils/link_param.h"

#include <cstdint>
#include <string>

using namespace larkspan;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string link(reinterpret_cast<const char*>(data), size);

    // A single value, as the decoder meets it after the query step.
    const std::string value = decode_protocol_param(link);
    fuzz::check(is_valid_utf8(value), "decoded values are UTF-8");

    if (!is_protocol_link(link)) {
        return 0;
    }
    const auto params = handle_custom_protocol(protocol_link_query(link));
    if (!params) {
        return 0;
    }
    for (const auto* text : {&params->m3u8_url, params->title ? &*params->title : nullptr,
                             params->site ? &*params->site : nullptr, params->pageurl ? &*params->pageurl : nullptr}) {
        fuzz::check(text == nullptr || is_valid_utf8(*text), "link values are UTF-8");
    }
    // What a second instance sends must be what the first one reads back.
    const InstanceMessage message = launch_with_url_message(*params);
    const std::string payload = serialize_instance_message(message);
    fuzz::check(parse_instance_message(payload) == message, "the forwarded message reads back unchanged");
    fuzz::check(launch_request_context(message) == params->request_context,
                "the primary instance reads the request context the link gave");
    (void)protocol_referer(params->pageurl, params->site);
    return 0;
}
