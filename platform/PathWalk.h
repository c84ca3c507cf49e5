#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <sys/stat.h>

// The way every board path is reached: from its root folder's descriptor, one name at a time, each
// folder opened relative to the one before. A link is read and followed by the walk itself, so no
// link on the way, and no folder swapped for a link between a look and an open, can lead it out.
namespace Platform::PathWalk {

// An owned descriptor.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    int release();
    void reset(int fd = -1);
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class Scope {
    // Never above the root (the board folder): a link leading out, absolute or by "..", ends the walk.
    Beneath,
    // The root stands for "/": links and ".." resolve inside it as in a chroot (the rest of the
    // board's file system under a sysroot; "/" itself on the board).
    InRoot,
};

struct Start
{
    QByteArray root;
    // The absolute names of the root: a link naming a place inside it by one of them (or by the
    // first with every link above it resolved) goes on inside.
    QByteArrayList names;
    QByteArray rest;
    Scope scope = Scope::InRoot;
    // The held board folder's descriptor (borrowed, never closed), walked from in place of `root`.
    int rootFd = -1;
    // Walked from the held board folder, which is missing: nothing is reached.
    bool unreachable = false;
    // `root` with every link above it resolved, when already known.
    QByteArray realRoot;
};

// The board folder for its own files (the one root walked Beneath), the sysroot for the rest of the
// board's paths, "/" otherwise. A relative path is taken from the working directory, or from the
// held board folder once the process holds it.
Start startOf(const QString &path);

// Resolves the board folder once (a link in its place may name where it lives, within the
// sysroot) and holds its descriptor for the life of the process: from then on every path of the
// board folder, by the name it had at start, by where it lies now, or relative, is walked from that
// descriptor, never from a name or the working directory, so renaming it or a folder above it, or
// swapping it for a link, leads no walk elsewhere. Once held it is the working directory too.
// While it is missing each use tries again. False when there is none yet.
bool holdBoardFolder();
// The held board folder's descriptor (O_PATH), or -1.
int heldBoardFolder();
// Where the held board folder lies now; empty when none is held.
QString heldBoardFolderPath();

enum class Result { Ok, Missing, LeadsOut, NotAFolder, TooManyLinks, Failed };

// Where a walk ended: the folder holding the last name (an O_PATH descriptor) and what is there.
struct Place
{
    Fd folder;
    // "." where the path names a folder reached by "." or "..", or the root itself.
    QByteArray name;
    bool found = false;
    // What the name holds, as lstat sees it.
    struct stat info {};
    int error = 0;
};

// Walks to the folder of the last name. With followLast a link at the last name is followed too
// (within the scope), so `place` then names what is not a link, or nothing yet. With makeFolders
// missing folders on the way are made (not the last name).
Result locate(const Start &start, bool followLast, bool makeFolders, Place &place);

// The words for a walk that did not end well.
QString words(Result result, int error);

} // namespace Platform::PathWalk
