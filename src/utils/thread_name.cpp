#include "utils/thread_name.h"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace larkspan {

std::string os_thread_name(std::string_view full_name)
{
    std::string name(full_name);
    if (name.size() > OS_THREAD_NAME_MAX && name.starts_with("segment-")) {
        name.replace(0, 8, "seg-");
    }
    if (name.size() > OS_THREAD_NAME_MAX) {
        name.erase(0, name.size() - OS_THREAD_NAME_MAX);
    }
    return name;
}

void set_current_thread_name(std::string_view full_name)
{
    const std::string name = os_thread_name(full_name);
#if defined(__APPLE__)
    pthread_setname_np(name.c_str());
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), name.c_str());
#else
    (void)name;
#endif
}

} // namespace larkspan
