#pragma once

// What the sources of BoardFile.h share among themselves (the opening and listing, the atomic file,
// the renames aside); nothing outside platform/ includes it.

#include "BoardFile.h"
#include "PathWalk.h"
#include "TellOnce.h"

#include <QString>

namespace Platform::detail {

// Sets `refusal` and `problem` as far as asked; -1, for the opens that return a descriptor.
int refuse(Refusal why, const QString &words, Refusal *refusal, QString *problem);
// The refusal of a walk that did not reach its place, with the walk's words.
int refuseWalk(PathWalk::Result result, int error, Refusal *refusal, QString *problem);
// The same, false, where a descriptor is not what is returned.
bool refused(Refusal why, const QString &words, Refusal *refusal, QString *problem);
bool refusedWalk(PathWalk::Result result, int error, Refusal *refusal, QString *problem);

// Makes a folder's entries durable (a rename in it); the walk's descriptors cannot be synced
// themselves. False with `problem` set when the flush failed.
bool syncFolderAt(int folder, QString *problem = nullptr);

// The links replaced and the names kept aside that were told of: each once a process.
TellOnce &toldLinks();

} // namespace Platform::detail
