#include "utils/stack_trace.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cxxabi.h>
#include <execinfo.h>
#endif

namespace larkspan {

namespace {

constexpr int MAX_FRAMES = 64;

#if !defined(_WIN32)
// "module(_ZN3foo3barEv+0x1c) [0x...]" reads better with the name demangled.
std::string demangled_frame(const char* symbol)
{
    std::string text(symbol);
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                      std::free);
    if (status != 0 || !name)
        return text;
    return text.substr(0, open + 1) + name.get() + text.substr(plus);
}
#endif

} // namespace

void write_stack_trace(std::ostream& out)
{
    out << "Stack trace:\n";
    std::array<void*, MAX_FRAMES> frames{};
#if defined(_WIN32)
    const USHORT count = CaptureStackBackTrace(1, MAX_FRAMES, frames.data(), nullptr);
    for (USHORT i = 0; i < count; ++i)
        out << "  #" << i << ' ' << frames[i] << '\n';
#else
    const int count = backtrace(frames.data(), MAX_FRAMES);
    const std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames.data(), count), std::free);
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        out << "  #" << (i - 1) << ' ';
        if (symbols)
            out << demangled_frame(symbols.get()[i]);
        else
            out << frames[static_cast<std::size_t>(i)];
        out << '\n';
    }
#endif
    out.flush();
}

void write_stack_trace()
{
    write_stack_trace(std::cerr);
}

} // namespace larkspan
