#pragma once
#include <filesystem>
#include <string>

namespace larkspan::test {

// A fresh folder under the system's temporary folder, removed with its tree
// when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "larkspan-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& file, const std::string& bytes);
std::string read_file(const std::filesystem::path& file);

} // namespace larkspan::test
