#include "cli/error_stream_to_log.h"

#include "logger/logger.h"

namespace larkspan::cli {

ErrorStreamToLog::ErrorStreamToLog() : previous_(std::cerr.rdbuf(this))
{
}

ErrorStreamToLog::~ErrorStreamToLog()
{
    std::cerr.rdbuf(previous_);
    if (!line_.empty())
        logger().error("{}", line_);
}

ErrorStreamToLog::int_type ErrorStreamToLog::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    std::lock_guard lock(mutex_);
    put(traits_type::to_char_type(ch));
    return ch;
}

std::streamsize ErrorStreamToLog::xsputn(const char* text, std::streamsize count)
{
    std::lock_guard lock(mutex_);
    for (std::streamsize i = 0; i < count; ++i)
        put(text[i]);
    return count;
}

void ErrorStreamToLog::put(char ch)
{
    if (ch != '\n') {
        line_ += ch;
        return;
    }
    logger().error("{}", line_);
    line_.clear();
}

} // namespace larkspan::cli
