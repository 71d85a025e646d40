// Names of the genre table whose spelling differs from what one might expect; a corrected
// spelling would change which index a stored text maps to.

#include <gtest/gtest.h>

#include "tags/FieldCatalogue.h"

namespace mp4tag {
namespace {

TEST(FieldCatalogueAudit, UnusualGenreSpellingsStayAsTheyAre) {
    struct Case {
        uint16_t index;
        const char* name;
    };
    const Case cases[] = {
        {30, "Jazz+Funk"},
        {41, "AlternRock"},
        {61, "Top 40"},
        {63, "Pop/Funk"},
        {68, "Psychadelic"},
        {72, "Lo-Fi"},
        {79, "Rock & Roll"},
        {82, "Folk/Rock"},
        {86, "Bebob"},
        {91, "Avantgarde"},
        {94, "Psychedelic Rock"},
        {101, "Humour"},
        {124, "A capella"},
        {125, "Euro-House"},
        {126, "Dance Hall"},
        {128, "Drum & Bass"},
        {129, "Club House"},
        {133, "BritPop"},
        {134, "NegerPunk"},
        {135, "Polsk Punk"},
        {137, "Christian Gangsta"},
        {141, "Contemporary C"},
        {147, "JPop"},
    };
    for (const Case& c : cases) {
        const char* name = NameForIndex(c.index, FieldGenre);
        ASSERT_NE(name, nullptr) << c.index;
        EXPECT_STREQ(name, c.name) << c.index;
    }
}

}  // namespace
}  // namespace mp4tag
