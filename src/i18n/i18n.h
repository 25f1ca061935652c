#pragma once
#include "i18n/catalogue_format.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace larkspan {

// Translation catalogues (locales/zh_CN.json, locales/en_US.json) and lookup.
// Usage: i18n()("downloading_progress", {{"downloaded", 3}, {"total", 10}, {"filename", "a.ts"}})
class I18n {
public:
    explicit I18n(std::string language = "zh_CN", std::filesystem::path locales_dir = {});

    void load_translations();
    void set_language(const std::string& language);
    std::string language() const;

    std::string translate(const std::string& key, const I18nNamedArgs& named = {}) const;
    std::string translate(const std::string& key, const I18nPositionalArgs& positional,
                          const I18nNamedArgs& named = {}) const;
    std::string operator()(const std::string& key, const I18nNamedArgs& named = {}) const
    {
        return translate(key, named);
    }

    bool has_language(const std::string& language) const;

private:
    std::string fill(const std::string& key, const std::string& text, const I18nPositionalArgs& positional,
                     const I18nNamedArgs& named) const;

    std::filesystem::path locales_dir_;
    mutable std::mutex mutex_;
    std::string language_;
    std::map<std::string, std::map<std::string, std::string>> translations_;
};

// The process-wide instance (created on first use, never destroyed).
I18n& i18n();

} // namespace larkspan
