#pragma once
// How every libcurl handle of ours opens its sockets.
#include <curl/curl.h>

namespace larkspan::http {

// CURLOPT_SOCKOPTFUNCTION: our sockets stay out of child processes (an
// FFmpeg recording for hours would hold a finished request's connection
// open all that time).
extern "C" int keep_socket_out_of_children(void*, curl_socket_t socket, curlsocktype);

} // namespace larkspan::http
