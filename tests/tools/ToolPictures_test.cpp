// The picture options of `set` applied one after another in the order given, as mutagen reads
// the pictures back, and what --dry-run lists for them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/Mutagen.h"

namespace mp4tag::test {
namespace {

// The pictures are told apart by their sizes: mutagen gives a BMP, stored unlabelled, no
// format of its own.
const int64_t kJpeg = int64_t(ReadBytes(kSamples / "cover.jpg").size());
// The sizes are read while the program starts, before any test runs. The path they come from is an
// inline variable of an included header, defined ahead of this line, so it is already set.
const int64_t kPng = int64_t(ReadBytes(kSamples / "cover.png").size());
// 58 bytes: two headers of 14 and 40 bytes and 4 bytes of pixel data. The temporary file is only
// needed until its size is taken.
const int64_t kBmp = int64_t(BmpFile().Read().size());

// Gives the sizes in the order mutagen lists the pictures, so comparing two lists checks order and
// count as well as content. The case that removes both pictures expects an empty list from it.
std::vector<int64_t> PictureSizes(const TempFile& file) {
    std::vector<int64_t> sizes;
    const JsonValue tags = MutagenTags(file.Path());
    for (const JsonValue& picture : tags["covr"].items)
        sizes.push_back(picture.items[2].number);
    return sizes;
}

TEST(ToolPicturesTest, PictureOptionsApplyInTheOrderGiven) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile bmp = BmpFile();
    const std::string jpg = (kSamples / "cover.jpg").string();
    const std::string png = (kSamples / "cover.png").string();
    struct Case {
        const char* name;
        bool twoPictures;  // start from a file holding the JPEG and then the PNG
        std::vector<std::string> options;
        std::vector<int64_t> sizes;
    };
    // Positions given to --remove-cover count the pictures the file held at the start, while
    // --cover acts on whatever is first at that point. With JPEG, PNG in the file, adding the BMP
    // and then covering with the PNG gives JPEG, PNG, BMP and then PNG, PNG, BMP. Removing 1 and
    // then 2 empties the list, which it could not do if the PNG became number 1 after the first
    // removal.
    const Case cases[] = {
        {"cover and a further one on a bare file",
         false,
         {"--cover", jpg, "--add-cover", png},
         {kJpeg, kPng}},
        {"cover replaces the first and keeps the second",
         true,
         {"--cover", bmp.Path().string()},
         {kBmp, kPng}},
        {"cover then add",
         true,
         {"--cover", bmp.Path().string(), "--add-cover", jpg},
         {kBmp, kPng, kJpeg}},
        {"add then cover",
         true,
         {"--add-cover", bmp.Path().string(), "--cover", png},
         {kPng, kPng, kBmp}},
        {"remove every picture, then add one",
         true,
         {"--remove", "cover", "--add-cover", bmp.Path().string()},
         {kBmp}},
        {"add, then remove the file's second",
         true,
         {"--add-cover", bmp.Path().string(), "--remove-cover", "2"},
         {kJpeg, kBmp}},
        {"removals name the file's pictures in any order",
         true,
         {"--remove-cover", "1", "--remove-cover", "2"},
         {}},
        {"remove the first, then cover the new first",
         true,
         {"--remove-cover", "1", "--cover", bmp.Path().string()},
         {kBmp}},
    };
    for (const Case& c : cases) {
        const TempFile file = SampleCopy();
        if (c.twoPictures)
            Set(file, {"--add-cover", jpg, "--add-cover", png});
        // Taken after the two pictures are in, so the dry run is compared with the very state the
        // options then start from.
        const std::vector<uint8_t> before = file.Read();
        std::vector<std::string> dry = c.options;
        dry.push_back("--dry-run");
        // The command and the file go in front and --dry-run last, leaving the picture options in
        // their own order between them, since that order is what is tested.
        dry.insert(dry.begin(), {"set", file.Path().string()});
        EXPECT_EQ(Tool(dry).status, 0) << c.name;
        EXPECT_EQ(file.Read(), before) << c.name;
        // Runs on the same file as the dry run; had that one written anything, the options would
        // be applied twice here.
        Set(file, c.options);
        EXPECT_EQ(PictureSizes(file), c.sizes) << c.name;
    }
}

TEST(ToolPicturesTest, TheDryRunListsEveryPictureThatChanges) {
    const TempFile file = SampleCopy();
    const std::string jpg = (kSamples / "cover.jpg").string();
    const std::string png = (kSamples / "cover.png").string();
    Set(file, {"--add-cover", jpg, "--add-cover", png});
    const std::string jpgSize = std::to_string(ReadBytes(jpg).size());
    const std::string pngSize = std::to_string(ReadBytes(png).size());
    // Removing the first moves the PNG to place 1, and the added JPEG then lands in place 2. Both
    // places change although one picture merely moved.
    const ProcessResult run =
        Tool({"set", file.Path().string(), "--dry-run", "--remove-cover", "1", "--add-cover", jpg});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, file.Path().string() + "\n" + "  Cover:          jpeg, " + jpgSize +
                           " bytes -> png, " + pngSize + " bytes\n" + "  Cover 2:        png, " +
                           pngSize + " bytes -> jpeg, " + jpgSize + " bytes\n");
    // The same picture over the first changes nothing.
    const ProcessResult same = Tool({"set", file.Path().string(), "--dry-run", "--cover", jpg});
    // A file without changes gets no line on standard output, not even its name; the count goes to
    // standard error.
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "0 files would change, 1 unchanged\n");
}

}  // namespace
}  // namespace mp4tag::test
