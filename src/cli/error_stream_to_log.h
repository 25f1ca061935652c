#pragma once
// While alive, what the engine writes to std::cerr (the stack trace of a
// failed task) goes line by line to the application log instead: standard
// error belongs to the user's terminal and scripts.
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace larkspan::cli {

class ErrorStreamToLog : public std::streambuf {
public:
    ErrorStreamToLog();
    ~ErrorStreamToLog() override;
    ErrorStreamToLog(const ErrorStreamToLog&) = delete;
    ErrorStreamToLog& operator=(const ErrorStreamToLog&) = delete;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    void put(char ch);

    std::mutex mutex_;
    std::string line_;
    std::streambuf* previous_;
};

} // namespace larkspan::cli
