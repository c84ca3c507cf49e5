#pragma once

#include <QtGlobal>

// Faults a test or benchmark puts into the board's storage: a step of a save fails with a given
// error, or every flush to storage is made slow as worn flash makes it. The storage code asks
// before each step; with nothing put in, every step runs as it is. Safe from any thread. Open is
// the open of an existing board file (for reading or writing) that the board's file rules make; Flush is a
// buffered write that loses its end without a word, as a library's may on a full storage; Lease is
// the kernel's lease on a file, which a file system may not offer at all (EINVAL).
namespace Platform::StorageFault {

// FolderSync: the flush of a folder that makes a rename in it durable. Chmod: a new file given the
// permissions of the one it replaces. Truncate: a file cut back to a size. Read: a read of a file's
// bytes.
enum class Step { Open, Write, ShortWrite, Flush, Close, Sync, Rename, FolderSync, Lease, Chmod, Truncate, Read, Count };

// The next `times` occurrences of the step fail with `error` (`times` < 0: until cleared).
// ShortWrite writes half of what is asked and reports it; the rest then fails with `error`.
void inject(Step step, int error, int times = -1);
// Every flush of a file or folder to storage waits this long before it runs.
void setSyncDelay(int ms);
// Back to healthy storage.
void clear();

// For the storage code: true (with errno set) when this occurrence of the step is to fail.
bool fails(Step step);
// For the storage code, before a flush to storage.
void delaySync();

} // namespace Platform::StorageFault
