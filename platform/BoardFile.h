#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// Opening the board's files so that nothing put in their place can hold the display: a FIFO would
// block the open or the read for ever, a device node may never end, a folder holds no content. And
// the board folder's own files, where asked, only where they really lie inside it.
namespace Platform {

enum class Links { Follow, Refuse };

// Why a file was not opened.
enum class Refusal { None, Missing, NotRegular, Link, OutsideBoard, Failed };

// Opens a regular file without blocking: whatever else is in its place (FIFO, folder, device node)
// is refused unopened. Write access creates a missing file. With Links::Refuse a link in the file's
// place is refused too (dangling ones included). Returns a close-on-exec descriptor, or -1 with
// `refusal` and `problem` ("not a regular file", "a link", or the system's words) set.
int openRegularFile(const QString &path, QIODevice::OpenMode mode, Links links = Links::Follow,
                    Refusal *refusal = nullptr, QString *problem = nullptr);
// The same into `file`, which closes the descriptor; resource paths (":/...") are opened as they are.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links = Links::Follow,
                     Refusal *refusal = nullptr, QString *problem = nullptr);

// The board folder's own place (/opt/VYR), every link on the way to it resolved; empty when missing.
QString boardFolder();
// Where a folder really lies, when that is inside the board folder; empty when it leads out of it
// (a link planted on the way; `leadsOut` is then set). A missing folder is returned as it is named.
QString folderInBoard(const QString &folder, bool *leadsOut = nullptr);
// The link-free path of a file of the board folder; empty when its folder leads out of the board
// folder or the file itself is a link (`refused` is then set).
QString fileInBoard(const QString &path, bool *refused = nullptr);
// Makes a folder of the board folder with its missing parents, never through a link that leads
// out of the board folder; returns where it really lies, or empty (`leadsOut` set when a link was why).
QString makeFolderInBoard(const QString &folder, bool *leadsOut = nullptr);
// Opens a regular file of the board folder (see fileInBoard and openRegularFile) into `file`.
bool openBoardFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Refusal *refusal = nullptr,
                   QString *problem = nullptr);

} // namespace Platform
