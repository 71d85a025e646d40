#pragma once

#include "mp4/boxes/Mp4File.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

// Appends one record per item of the file's item list (moov > udta > meta > ilst) that the
// item table knows, in file order. TagResultNotMp4 without a moov; TagResultOk, adding
// nothing, when the path ends early. An item that cannot be read is passed over.
TagResult ReadItems(Mp4File& file, TagItemList& items);

}  // namespace mp4tag
