// The compression level, 0 to 9, chosen on the command line and recorded in the archive. It sets
// the size of every model table (memory about doubles per level), the history and the segments;
// level 0 stores the bytes without modelling. Everything a level decides is derived here.
#pragma once

#include <cstdint>

namespace zarvo {

inline constexpr int min_level = 0;
inline constexpr int max_level = 9;
// The level a run codes at unless an option or an archive header says otherwise.
inline constexpr int default_level = 5;

// Model tables are sized in multiples of this many bytes.
inline constexpr int32_t mem_unit_for_level(int level) { return 65536 << level; }

// The history of coded bytes holds 8 memory units.
inline constexpr int32_t history_size_for_level(int level) { return 8 * mem_unit_for_level(level); }

// Files are coded in segments of 4 MiB << level; 64-bit, because level 9 gives 2 GiB.
inline constexpr int64_t segment_size_for_level(int level) { return int64_t{0x400000} << level; }

// From this level on the general branch runs the sparse, fax, record, word, indirect and x86 code
// models as well.
inline constexpr int specialised_models_level = 4;
inline constexpr bool runs_specialised_models(int level) { return level >= specialised_models_level; }

// The memory the usage text promises for levels 1 to 9, in MB (index 0 stands for level 0, which
// models nothing). Level 9 doubles level 8, as every level from 4 on does: a run at -9 reports
// 3,371,579,367 bytes where one at -8 reports 1,693,857,767.
// Each thread of a run of several holds that much. Level 0 keeps only its history and buffers.
inline constexpr int usage_megabytes[] = {0, 21, 28, 42, 120, 225, 450, 900, 1800, 3600};

// The input bytes of an archive's member unless the command line says otherwise, by level, in
// MiB: members small enough to keep every core busy on a few hundred MB, large enough that the
// models, which start afresh in each member, lose little of their ratio. The fast levels keep
// little history, so smaller members cost them little: on 1.34 GB at -1, 32 MiB members made
// the archive 0.2% smaller than 64 MiB ones and coded 11.7 times as fast on 15 cores as on one
// (64 MiB: 8.8 times; extraction 8.7 against 7.6 times). At -5, 32 MiB members cost 1.2% to 3.4%
// against 0.4% to 0.8% for 64 MiB ones.
inline constexpr int default_member_mebibytes[] = {32, 32, 32, 32, 64, 64, 64, 64, 64, 64};
inline constexpr int64_t default_member_size_for_level(int level) {
    return int64_t{default_member_mebibytes[level]} << 20;
}

}  // namespace zarvo
