// Extraction of one stored file: its bytes are always decoded in full, because every file of
// an archive shares one coded stream. They are written to a new file, compared with a file
// already there (which is never overwritten), or discarded when the file cannot be created.
#pragma once

#include <cstdint>

#include "frontend/coding_session.h"
#include "frontend/output_folder.h"
#include "frontend/stored_names.h"

namespace zarvo {

// `path` is the output folder followed by `stored_name`, as it is printed. Returns true when
// the file was extracted or found identical; false when it differed, was longer, or was not
// extracted. A new file appears under its name only once it is complete.
bool extract_file(OutputFolder& output, const char* path, const char* stored_name, int32_t size,
                  CodingSession& session);

}  // namespace zarvo
