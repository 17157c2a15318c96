#include "common/Trim.h"

namespace kordlls::common {

std::string_view Trim(std::string_view text, std::string_view set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
    const size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::vector<std::string_view> Words(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> words;
    size_t at = text.find_first_not_of(separators);
    while (at != std::string_view::npos) {
        const size_t end = text.find_first_of(separators, at);
        words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(separators, end);
    }
    return words;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(separator, at);
        if (end == std::string_view::npos) {
            fields.push_back(text.substr(at));
            return fields;
        }
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace kordlls::common
