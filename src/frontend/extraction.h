// Extraction of one stored file: its bytes are always decoded in full, because every file of
// an archive shares one coded stream. They are written to a new file, compared with a file
// already there (which is never overwritten), or discarded when the file cannot be created.
#pragma once

#include <cstdint>

#include "frontend/coding_session.h"

namespace zarvo {

// False for names that would put a file outside the output folder or nowhere: empty,
// absolute, or with a ".." component.
bool is_safe_stored_name(const char* name);

// `path` is the output folder followed by `stored_name`. Returns true when the file was
// extracted or found identical; false when it differed, was longer, or was not extracted.
bool extract_file(const char* path, const char* stored_name, int32_t size, CodingSession& session);

// Creates the missing directories along `path` (never its last component), printing each one
// that this call created.
void make_directories(const char* path);

}  // namespace zarvo
