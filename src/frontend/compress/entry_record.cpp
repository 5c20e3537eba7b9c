#include "frontend/compress/entry_record.h"

#include "base/checks.h"

namespace zarvo {

IntegrityRecord build_integrity_record(InputList&& inputs, std::span<const CompressedFile> files, uint32_t header_crc,
                                       int64_t coded_length) {
    const int32_t count = inputs.entry_count();
    ZARVO_CHECK(files.size() == static_cast<size_t>(count));
    IntegrityRecord record;
    record.header_crc = header_crc;
    record.coded_length = coded_length;
    record.content_crcs = ZeroedArray<uint32_t>(count);
    record.flags = ZeroedArray<uint8_t>(count);
    record.attributes = ZeroedArray<EntryAttributes>(count);
    for (int32_t i = 0; i < count; ++i) {
        const InputEntry entry = inputs.entry(i);
        const CompressedFile& file = files[static_cast<size_t>(i)];
        const bool link = entry.kind == EntryKind::Link;
        record.content_crcs[i] = file.crc;
        // A file that changed kind or identity since it was listed holds only filler, and is
        // marked as such so that extraction leaves it out; it gets a flag of its own (`changed`)
        // with the record's next version. A file changed while it was read (`torn`) is not
        // marked yet: that flag comes with the next version too.
        const bool filler = !file.read_in_full || file.changed;
        record.flags[i] = static_cast<uint8_t>((filler ? entry_filler : 0) | (link ? entry_link : 0));
        record.attributes[i] = entry.attributes;
    }
    record.folders = inputs.take_folders();
    return record;
}

}  // namespace zarvo
