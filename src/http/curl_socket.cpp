/*
 * Marks a socket that libcurl hands to this callback as not inherited, so that programs started
 * later do not keep its connection open.
 */
#include "http/curl_socket.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace larkspan::http {

extern "C" int keep_socket_out_of_children(void*, curl_socket_t socket, curlsocktype)
{
#ifdef _WIN32
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
#else
    const int flags = fcntl(socket, F_GETFD);
    if (flags >= 0) {
        fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
    }
#endif
    return CURL_SOCKOPT_OK;
}

} // namespace larkspan::http
