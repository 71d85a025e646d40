/* Every slot of the public header's C tables at its place: a host that calls slot 10 must reach
 * GetField. Compiled as C89 and, through public_header_slots.cpp, as C++ with CINTERFACE. */

#include <stddef.h>

#include <mp4tag/mp4tag_plugin.h>

/* Declares an array type of size 1 when the method sits at its index and of size -1, which no
   compiler accepts, when it does not. This needs no static assertion, which C89 lacks, and takes
   no storage. The pasted name tells which slot moved. For index 10 the offset must be 80 with
   8-byte pointers and 40 with 4-byte ones. */
#define SLOT(table, method, index) \
    typedef char                   \
        slot_##table##_##method[offsetof(table, method) == (index) * sizeof(void*) ? 1 : -1]

/* Slots 0 to 2 are those of IUnknown, which every COM table begins with. */
SLOT(ITagPluginVtbl, QueryInterface, 0);
SLOT(ITagPluginVtbl, AddRef, 1);
SLOT(ITagPluginVtbl, Release, 2);
SLOT(ITagPluginVtbl, GetInfo, 3);
SLOT(ITagPluginVtbl, ReservedA, 4);
SLOT(ITagPluginVtbl, GetDescription, 5);
SLOT(ITagPluginVtbl, Open, 6);
SLOT(ITagPluginVtbl, OpenAlternate, 7);
SLOT(ITagPluginVtbl, Commit, 8);
SLOT(ITagPluginVtbl, Close, 9);
SLOT(ITagPluginVtbl, GetField, 10);
SLOT(ITagPluginVtbl, ReservedB, 11);
SLOT(ITagPluginVtbl, SetField, 12);
SLOT(ITagPluginVtbl, ReservedC, 13);
/* The last index is 13, so the table holds 14 pointers. The slot checks alone would not notice a
   method appended at the end. */
typedef char slot_ITagPluginVtbl_count[sizeof(ITagPluginVtbl) == 14 * sizeof(void*) ? 1 : -1];

/* AddRef and Release are not checked by name here; QueryInterface at 0 and the first own method at
   3 leave room for just those two. */
SLOT(ITagPluginControlVtbl, QueryInterface, 0);
SLOT(ITagPluginControlVtbl, SetCommitFlags, 3);
SLOT(ITagPluginControlVtbl, GetLastFailure, 4);
SLOT(ITagPluginControlVtbl, GetVersion, 5);
SLOT(ITagPluginControlVtbl, GetFieldPart, 6);
SLOT(ITagPluginControlVtbl, GetFileEnd, 7);
typedef char
    slot_ITagPluginControlVtbl_count[sizeof(ITagPluginControlVtbl) == 8 * sizeof(void*) ? 1 : -1];
/* A fixed byte offset, not a multiple of the pointer size, so hosts of both widths must agree on
   it. */
typedef char file_end_box_offset_at_8[offsetof(TagFileEnd, boxOffset) == 8 ? 1 : -1];

SLOT(ITagPluginItemsVtbl, QueryInterface, 0);
SLOT(ITagPluginItemsVtbl, GetItem, 3);
SLOT(ITagPluginItemsVtbl, SetItem, 4);
SLOT(ITagPluginItemsVtbl, RemoveItem, 5);
SLOT(ITagPluginItemsVtbl, GetItemCount, 6);
SLOT(ITagPluginItemsVtbl, GetItemInfo, 7);
SLOT(ITagPluginItemsVtbl, GetItemName, 8);
SLOT(ITagPluginItemsVtbl, GetPictureCount, 9);
SLOT(ITagPluginItemsVtbl, GetPicture, 10);
SLOT(ITagPluginItemsVtbl, SetPicture, 11);
SLOT(ITagPluginItemsVtbl, RemovePicture, 12);
SLOT(ITagPluginItemsVtbl, GetPicturePart, 13);
SLOT(ITagPluginItemsVtbl, GetPictureField, 14);
SLOT(ITagPluginItemsVtbl, GetItemValue, 15);
SLOT(ITagPluginItemsVtbl, AddItemValue, 16);
SLOT(ITagPluginItemsVtbl, GetItemBox, 17);
SLOT(ITagPluginItemsVtbl, SetItemBox, 18);
typedef char
    slot_ITagPluginItemsVtbl_count[sizeof(ITagPluginItemsVtbl) == 19 * sizeof(void*) ? 1 : -1];

SLOT(ITagPluginChaptersVtbl, QueryInterface, 0);
SLOT(ITagPluginChaptersVtbl, GetChapterForms, 3);
SLOT(ITagPluginChaptersVtbl, GetChapterCount, 4);
SLOT(ITagPluginChaptersVtbl, GetChapter, 5);
SLOT(ITagPluginChaptersVtbl, SetChapters, 6);
SLOT(ITagPluginChaptersVtbl, RemoveChapters, 7);
typedef char
    slot_ITagPluginChaptersVtbl_count[sizeof(ITagPluginChaptersVtbl) == 8 * sizeof(void*) ? 1 : -1];

/* The records of the item table, as a host of either width lays them out. */
typedef char item_info_size_at_8[offsetof(TagItemInfo, size) == 8 ? 1 : -1];
typedef char item_info_field_at_24[offsetof(TagItemInfo, field) == 24 ? 1 : -1];
/* This one does move with the width: 4 in a 32-bit host, 8 in a 64-bit one. */
typedef char item_key_mean_at_pointer[offsetof(TagItemKey, mean) == sizeof(void*) ? 1 : -1];

/* Only the two methods behind IUnknown's three are checked; the table's size is not. */
SLOT(IClassFactoryVtbl, CreateInstance, 3);
SLOT(IClassFactoryVtbl, LockServer, 4);
