/*
 * Moves the records of temp.log to the end of the dated log in an order that keeps them in at
 * least one of the two files throughout. The dated log is shortened first if the sum would pass
 * the size limit, then the copy is written in chunks and synced, and temp.log is removed last. The
 * flag `copied` carries a failure of the cut, the copy or the sync to one shared undo, which cuts
 * the dated log back to `before`.
 */
#include "TempLogMerge.h"

#include "BoardFile.h"
#include "LogFileSteps.h"
#include "LogWriter.h"
#include "Platform.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace LogFile {

using Platform::systemWords;

Merged mergeTemp(const QString &path, QString &problem, QStringList &notices, qint64 &undoSize)
{
    QFile temp;
    Platform::Refusal refusal = Platform::Refusal::None;
    // A temp.log that is missing or `unusable` counts as Done, and the dated log is not even
    // opened.
    if (!Platform::openBoardFile(temp, Platform::boardPath(LogFile::cTemp), QIODevice::ReadOnly | QIODevice::Unbuffered,
                                 &refusal, &problem))
        return refusal == Platform::Refusal::Missing || unusable(refusal) ? Merged::Done : Merged::Failed;
    QFile dated;
    if (!openLogFile(dated, path, &refusal, &problem, &notices))
        return Merged::Failed;
    const qint64 tempSize = temp.size();
    qint64 before = dated.size();
    bool copied = true;
    if (before + tempSize > LogFile::cSizeLimit) {
        const QByteArray cut = "Log size exceeded the limit of " + QByteArray::number(LogFile::cSizeLimit)
                               + " bytes and has been truncated.\n";
        // Were the limit 1000, a temp.log of 300 and the 66-byte notice would leave at most 634
        // bytes of the old head, or cSizeKept if smaller. The lower bound of 0 covers a temp.log
        // larger than the limit.
        const qint64 keep = qBound<qint64>(0, LogFile::cSizeLimit - tempSize - cut.size(), LogFile::cSizeKept);
        if (before > keep) {
            copied = dated.resize(keep) && Platform::writeWhole(dated.handle(), cut);
            if (!copied)
                problem = dated.error() != QFileDevice::NoError ? dated.errorString() : systemWords(errno);
            // The undo point moves with the cut: behind a notice written whole, but before one
            // written in part, so that the fragment goes too.
            before = keep + (copied ? cut.size() : 0);
        }
    }
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    while (copied) {
        const qint64 got = temp.read(chunk.data(), chunk.size());
        if (got < 0) {
            copied = false;
            problem = temp.errorString();
        } else if (got == 0) {
            break;
        } else if (!Platform::writeWhole(dated.handle(), QByteArray::fromRawData(chunk.constData(), got))) {
            copied = false;
            problem = systemWords(errno);
        }
    }
    // On storage before the only other copy goes.
    if (copied && !syncDescriptor(dated.handle())) {
        copied = false;
        problem = systemWords(errno);
    }
    if (!copied) {
        // No part copy stays behind to be copied a second time by the next try.
        dated.unsetError();
        if (!cutBack(dated, before)) {
            undoSize = before;
            return Merged::UndoFailed;
        }
        return Merged::Failed;
    }
    dated.close();
    if (dated.error() != QFileDevice::NoError) {
        problem = dated.errorString();
        return Merged::Failed;
    }
    temp.close();
    if (!Platform::removeFile(Platform::boardPath(LogFile::cTemp), &refusal)) {
        // Copied once already: never again, even if it stays.
        notices.append(QStringLiteral("temp.log was copied into %1 but could not be removed")
                           .arg(QFileInfo(path).fileName()));
    }
    return Merged::Done;
}

} // namespace LogFile
