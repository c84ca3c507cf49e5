#pragma once

// The records kept in temp.log while the clock was not set, copied into the day's log once it is.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace LogFile {

enum class Merged { Done, Failed, UndoFailed };

// Copies all of temp.log to the end of the dated log and removes it only once the copy is on
// storage. Where the copy would take the dated log past its limit, the size rule the next record
// would apply comes first, and keeps no more of the dated log's head than leaves room for the
// copy: what the copy brings is never cut away. A copy that fails at any step leaves the dated log
// as it was before the copy and temp.log in place, and says why; when even that undo fails,
// `undoSize` is where the dated log must be cut back to before anything else is written to it.
Merged mergeTemp(const QString &path, QString &problem, QStringList &notices, qint64 &undoSize);

} // namespace LogFile
