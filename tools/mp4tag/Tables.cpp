#include "Tables.h"

#include <algorithm>
#include <cctype>

#include "vocabulary/FieldCatalogue.h"

// The names come from the field catalogue, the vocabulary the module and its hosts share, so
// that the tool never offers a name the module would refuse.

namespace mp4tag::cli {
namespace {

std::vector<std::string_view> TableOf(mp4tag::FieldId field, uint16_t count) {
    std::vector<std::string_view> names;
    for (uint16_t index = 1; index <= count; ++index)
        names.emplace_back(mp4tag::NameForIndex(index, field));
    return names;
}

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Letters to insert, delete or replace to turn one text into the other, in any letter case.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t replaced = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, replaced});
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string_view> GenreNames() {
    return TableOf(mp4tag::FieldGenre, mp4tag::kGenreCount);
}

std::vector<std::string_view> MoodNames() {
    return TableOf(mp4tag::FieldMood, mp4tag::kMoodCount);
}

std::string_view TableSpelling(std::string_view text, const std::vector<std::string_view>& names) {
    for (std::string_view name : names)
        if (name.size() == text.size() && EditDistance(name, text) == 0)
            return name;
    return {};
}

std::string ClosestNames(std::string_view text, const std::vector<std::string_view>& names) {
    std::vector<std::pair<size_t, std::string_view>> ranked;
    for (std::string_view name : names)
        ranked.emplace_back(EditDistance(text, name), name);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    for (size_t i = 0; i < ranked.size() && i < 3; ++i)
        joined += (i == 0 ? "" : ", ") + std::string(ranked[i].second);
    return joined;
}

}  // namespace mp4tag::cli
