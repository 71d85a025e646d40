#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mp4tag::cli {

// The names of the module's genre and mood tables, in table order (index 1 first).
std::vector<std::string_view> GenreNames();
std::vector<std::string_view> MoodNames();

// The table's spelling of a name given in any letter case; empty when the table lacks it.
std::string_view TableSpelling(std::string_view text, const std::vector<std::string_view>& names);

// Up to three names of the table closest to the text (fewest letters to change, any case),
// joined by ", ".
std::string ClosestNames(std::string_view text, const std::vector<std::string_view>& names);

}  // namespace mp4tag::cli
