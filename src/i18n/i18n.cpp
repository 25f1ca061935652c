#include "i18n/i18n.h"

#include "constants/constants.h"
#include "logger/logger.h"
#include "utils/helper.h"

namespace fs = std::filesystem;

namespace larkspan {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto l = get_logger("I18n");
    return l;
}

constexpr const char* LANGUAGES[] = {"zh_CN", "en_US"};

} // namespace

I18n::I18n(std::string language, fs::path locales_dir)
    : locales_dir_(locales_dir.empty() ? consts().RESOURCE_ROOT / "locales" : std::move(locales_dir)),
      language_(std::move(language))
{
    load_translations();
}

void I18n::load_translations()
{
    for (const char* code : LANGUAGES) {
        const fs::path file = locales_dir_ / (std::string(code) + ".json");
        std::error_code ec;
        if (!fs::exists(file, ec))
            continue;
        try {
            const auto text = read_file_bytes(file);
            if (!text)
                throw std::runtime_error("cannot open " + path_to_utf8(file));
            const auto parsed = nlohmann::json::parse(*text);
            std::map<std::string, std::string> catalogue;
            for (const auto& [key, value] : parsed.items())
                catalogue[key] = value.is_string() ? value.get<std::string>() : value.dump();
            {
                std::lock_guard lock(mutex_);
                translations_[code] = std::move(catalogue);
            }
            log()->debug("已加载语言: {}", code);
        } catch (const std::exception& e) {
            log()->error("加载语言文件失败 {}: {}", code, e.what());
        }
    }
}

void I18n::set_language(const std::string& language)
{
    bool switched = false;
    {
        std::lock_guard lock(mutex_);
        if (translations_.count(language) != 0) {
            language_ = language;
            switched = true;
        }
    }
    if (switched)
        log()->info("语言已切换: {}", language);
    else
        log()->warn("语言不支持: {}", language);
}

std::string I18n::language() const
{
    std::lock_guard lock(mutex_);
    return language_;
}

bool I18n::has_language(const std::string& language) const
{
    std::lock_guard lock(mutex_);
    return translations_.count(language) != 0;
}

std::string I18n::translate(const std::string& key, const I18nNamedArgs& named) const
{
    return translate(key, I18nPositionalArgs{}, named);
}

std::string I18n::translate(const std::string& key, const I18nPositionalArgs& positional,
                            const I18nNamedArgs& named) const
{
    std::string text;
    std::string language;
    {
        std::lock_guard lock(mutex_);
        language = language_;
        const auto catalogue = translations_.find(language_);
        if (catalogue != translations_.end()) {
            const auto entry = catalogue->second.find(key);
            text = entry != catalogue->second.end() ? entry->second : key;
        }
    }
    if (!has_language(language)) {
        log()->warn("语言 {} 的翻译不可用", language);
        return key;
    }
    if (positional.empty() && named.empty())
        return text;
    return fill(key, text, positional, named);
}

std::string I18n::fill(const std::string& key, const std::string& text, const I18nPositionalArgs& positional,
                       const I18nNamedArgs& named) const
{
    try {
        return format_catalogue_text(text, positional, named);
    } catch (const std::exception& e) {
        log()->warn("翻译格式化失败: {} - {}", key, e.what());
        return text;
    }
}

I18n& i18n()
{
    static I18n* const instance = new I18n();
    return *instance;
}

} // namespace larkspan
