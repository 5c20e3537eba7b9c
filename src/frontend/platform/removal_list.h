// The files that a signal which ends the process removes first: the temporary files of the run,
// each a name in a folder. The list is the one piece of process-wide mutable state of the
// program, since a signal handler can reach nothing else; it is safe with threads, and the
// handler, which may run on any thread, may walk it at any moment.
//
// Slots come in blocks chained by atomic pointers, as many as are needed, and are never freed.
// A slot moves from Free to Claimed (by the thread that lists a file, under a lock), then to
// Listed once its file exists, then back to Free. Its name is written only while it is Claimed,
// by a thread that saw no handler begin after it claimed the slot; the handler reads the name of
// Listed slots only, and waits for Claimed ones. So the handler never reads a name half written.
#pragma once

namespace zarvo::platform {

struct RemovalSlot;

// Claims a slot for `name` in the folder open as `folder`, before the file is made: null with
// ENAMETOOLONG in `error` for a name that does not fit, or EINTR when a handler has begun
// (the process is ending). Called with the ending signals blocked in this thread, until the
// slot is listed or released.
RemovalSlot* claim_removal_slot(int folder, const char* name, int& error);
// Once the file exists: from now on a handler removes it.
void list_for_removal(RemovalSlot* slot);
// Once the file is gone or renamed, or was never made. False when a handler has begun: it may
// still use the folder's descriptor, which must then stay open.
bool release_removal_slot(RemovalSlot* slot);

// For the signal handler, async-signal-safe: removes every listed file, waiting a little for
// any that is being made, and makes every later claim fail.
void remove_listed_files();

}  // namespace zarvo::platform
