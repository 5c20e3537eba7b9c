// Extraction of one stored file: its bytes are always decoded in full, because every file of
// an archive shares one coded stream. They are written to a new file, compared with a file
// already there (which is never overwritten), or discarded when the file cannot be created. Each
// file is judged by the archive's verifier before it may take its name.
#pragma once

#include <cstdint>

#include "frontend/coding_session.h"
#include "frontend/output_folder.h"
#include "frontend/progress.h"
#include "frontend/stored_names.h"
#include "frontend/verification.h"

namespace zarvo {

// `path` is the output folder followed by `stored_name`, as it is printed; the verifier has begun
// the file. Returns true when the file was extracted, or compared and found identical, as the
// archive holds it; false when it differed, was longer, was not extracted, or the archive's copy
// is not sound. A new file appears under its name only once it is complete and sound.
bool extract_file(OutputFolder& output, const char* path, const char* stored_name, int32_t size, CodingSession& session,
                  ArchiveVerifier& verifier, Progress& progress);

// Decodes and checks one file without writing anything, and prints its report line.
FileVerdict test_file(const char* stored_name, int32_t size, CodingSession& session, ArchiveVerifier& verifier,
                      Progress& progress);

}  // namespace zarvo
