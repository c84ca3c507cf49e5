/*
 * Turns a path into a Start, which is a root plus the names below it, and walks those names with
 * openat. startOf tries the held board folder, then the board folder by name, then the sysroot,
 * then "/"; locate runs a Walk over the result. A Walk keeps the names to come in a queue and the
 * folders passed as a stack of descriptors, so ".." pops the stack and a link's target joins the
 * front of the queue. The held folder is one object shared by the process, used under its mutex.
 */
#include "PathWalk.h"

#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Platform::PathWalk {

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

// Gives up ownership without closing: the caller must close the result or hand it to another Fd.
int Fd::release()
{
    return std::exchange(m_fd, -1);
}

// Closes the old descriptor before taking the new one, so it must not be given the descriptor it
// already holds.
void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// As the kernel allows.
constexpr int cMaxLinks = 40;

bool under(const QString &path, const QString &root, QString &rest)
{
    if (root.isEmpty())
        return false;
    // "/" already ends in the slash that the prefix test below looks for after the root, so "/opt"
    // would fail there.
    if (root == QLatin1String("/")) {
        rest = path.mid(1);
        return true;
    }
    if (path == root) {
        rest.clear();
        return true;
    }
    // The slash after the prefix keeps "/opt/VYRX" from counting as under "/opt/VYR". The index is
    // in range because an equal path has already returned, so this one is longer than the root.
    if (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/')) {
        rest = path.mid(root.size() + 1);
        return true;
    }
    return false;
}

// Folds ".." by text, without looking at links: "/a/../b" becomes "/b" even where "/a" is a link.
QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// The root by its name as written, or as the links above it resolve (looked up only when needed).
bool startUnder(const QString &absolute, const QString &root, Scope scope, Start &start)
{
    QString rest;
    QString matched = root;
    if (!under(absolute, root, rest)) {
        matched = QDir(root).canonicalPath();
        if (matched.isEmpty() || matched == root || !under(absolute, matched, rest))
            return false;
    }
    // The walk opens the root by the name that matched, while link targets are compared with the
    // name as written. Nothing is stored before this point, so a false return leaves `start` as it
    // was for the next attempt.
    start.root = QFile::encodeName(matched);
    start.names = {QFile::encodeName(root)};
    start.rest = QFile::encodeName(rest);
    start.scope = scope;
    return true;
}

// Whether an absolute link target names a place of the root; `rest` is then that place.
bool namedBy(const QByteArray &target, const QByteArray &root, QByteArray &rest)
{
    if (root == "/") {
        rest = target;
        return true;
    }
    if (target != root && !target.startsWith(root + '/'))
        return false;
    // Keeps the leading slash: "/opt/VYR/a" below "/opt/VYR" gives "/a". Splitting that yields an
    // empty first name, which the walk skips.
    rest = target.mid(root.size());
    return true;
}

// Reads the link through its own descriptor (the empty name), so the target belongs to the very
// entry that was examined, even if the name has been replaced since.
QByteArray readLink(int fd, int &error)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(fd, "", target.data(), std::size_t(target.size()));
    // A target that fills the buffer may have been cut short, so it is refused rather than
    // followed.
    if (length < 0 || length >= target.size()) {
        error = length < 0 ? errno : ENAMETOOLONG;
        return {};
    }
    target.truncate(length);
    return target;
}

// One walk, used once: arriving moves the descriptors out into the Place. It refers to the Start
// without copying it, so the Start must outlive it.
class Walk
{
public:
    Walk(const Start &start, bool followLast, bool makeFolders)
        : m_start(start), m_followLast(followLast), m_makeFolders(makeFolders)
    {
        push(start.rest);
    }

    Result run(Place &place)
    {
        // Reported as missing before any open, so a lost held folder is not replaced by whatever
        // now bears its name.
        if (m_start.unreachable)
            return fail(place, ENOENT);
        // A borrowed root is duplicated because m_root closes what it owns.
        m_root.reset(m_start.rootFd >= 0 ? ::fcntl(m_start.rootFd, F_DUPFD_CLOEXEC, 0)
                                         : ::open(m_start.root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!m_root)
            return fail(place, errno);
        while (!m_todo.empty()) {
            const QByteArray name = m_todo.front();
            m_todo.pop_front();
            if (name.isEmpty() || name == ".")
                continue;
            // The stack holds the folders really passed, so after a link to "b/c" a ".." leads to
            // b. At the root, InRoot stays where it is, as "/.." does.
            if (name == "..") {
                if (!m_folders.empty())
                    m_folders.pop_back();
                else if (m_start.scope == Scope::Beneath)
                    return Result::LeadsOut;
                continue;
            }
            const bool last = !moreNames();
            // O_PATH with O_NOFOLLOW yields a handle on the entry itself, even a link, without
            // opening a device or FIFO for input or output.
            Fd entry(::openat(current(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!entry && errno == ENOENT && m_makeFolders && !last) {
                // EEXIST means another process made the entry in the meantime. It is opened and
                // examined like any other, so a link or plain file there gets no special
                // treatment.
                if (::mkdirat(current(), name.constData(), 0777) != 0 && errno != EEXIST)
                    return fail(place, errno);
                entry.reset(::openat(current(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!entry) {
                const int error = errno;
                // A missing last name is a good end with `found` false, which leaves the caller
                // the folder and name to create it. A missing name earlier on is an error.
                if (error == ENOENT && last)
                    return arrive(place, name, nullptr);
                return fail(place, error);
            }
            struct stat info {};
            if (::fstat(entry.get(), &info) != 0)
                return fail(place, errno);
            // A link in the middle is followed whatever followLast says; at the last name without
            // followLast the link itself is the result.
            if (S_ISLNK(info.st_mode) && (!last || m_followLast)) {
                const Result followed = follow(entry.get(), place);
                if (followed != Result::Ok)
                    return followed;
                continue;
            }
            // Tested before the folder check, since the last name may be of whatever type.
            if (last)
                return arrive(place, name, &info);
            if (!S_ISDIR(info.st_mode))
                return fail(place, ENOTDIR);
            m_folders.push_back(std::move(entry));
        }
        // The path names a folder itself: the root, or where "." or ".." ended it.
        struct stat info {};
        if (::fstat(current(), &info) != 0)
            return fail(place, errno);
        return arrive(place, QByteArrayLiteral("."), &info);
    }

private:
    int current() const { return m_folders.empty() ? m_root.get() : m_folders.back().get(); }

    // Whether a name other than "." or empty is still to come ("a/." ends in the folder a).
    bool moreNames() const
    {
        for (const QByteArray &name : m_todo)
            if (!name.isEmpty() && name != ".")
                return true;
        return false;
    }

    void push(const QByteArray &path)
    {
        // Pushed from back to front so that the names come out in order: "b/c" ahead of "d" leaves
        // b, c, d.
        const QByteArrayList names = path.split('/');
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            m_todo.push_front(*it);
    }

    // Puts the link's target in front of what is still to walk.
    Result follow(int link, Place &place)
    {
        // Counts links over the whole walk, not for each name, so a loop ends too: the 41st link
        // stops it.
        if (++m_links > cMaxLinks)
            return Result::TooManyLinks;
        int error = 0;
        const QByteArray target = readLink(link, error);
        if (error != 0)
            return fail(place, error);
        if (target.isEmpty())
            return fail(place, ENOENT);
        // A relative target goes on from the folder holding the link, which is still the current
        // one because the link was not pushed.
        if (!target.startsWith('/')) {
            push(target);
            return Result::Ok;
        }
        // Stays the whole target when no name matches. With an InRoot root "/srv/r", a link to
        // "/srv/r/etc/x" gives "/etc/x", and one to "/etc/x" stays as it is; both then reach etc/x
        // below the root.
        QByteArray rest = target;
        bool named = false;
        for (const QByteArray &root : m_start.names)
            named = named || namedBy(target, root, rest);
        // The root's own name with every link above it resolved, looked up the first time it is needed.
        if (!named && !m_start.names.isEmpty()) {
            if (m_realRoot.isNull())
                m_realRoot = m_start.realRoot;
            if (m_realRoot.isNull())
                m_realRoot = QFile::encodeName(QDir(QFile::decodeName(m_start.names.first())).canonicalPath());
            named = !m_realRoot.isEmpty() && namedBy(target, m_realRoot, rest);
        }
        if (!named && m_start.scope == Scope::Beneath)
            return Result::LeadsOut;
        // An absolute target starts again from the root, so the folders passed so far are dropped.
        m_folders.clear();
        push(rest);
        return Result::Ok;
    }

    Result arrive(Place &place, const QByteArray &name, const struct stat *info)
    {
        if (m_folders.empty()) {
            place.folder = std::move(m_root);
        } else {
            place.folder = std::move(m_folders.back());
            m_folders.pop_back();
        }
        place.name = name;
        place.found = info != nullptr;
        if (info)
            place.info = *info;
        return Result::Ok;
    }

    // Keeps the errno in the Place beside the Result; walks ended by LeadsOut or TooManyLinks
    // leave it 0.
    static Result fail(Place &place, int error)
    {
        place.error = error;
        switch (error) {
        case ENOENT: return Result::Missing;
        case ENOTDIR: return Result::NotAFolder;
        default: return Result::Failed;
        }
    }

    const Start &m_start;
    const bool m_followLast;
    const bool m_makeFolders;
    Fd m_root;
    // The folders below the root, deepest last; empty means the walk stands at the root.
    std::vector<Fd> m_folders;
    std::deque<QByteArray> m_todo;
    QByteArray m_realRoot;
    int m_links = 0;
};

// Where a descriptor's folder lies now, as the kernel names it.
QByteArray realPathOf(int fd)
{
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    // readlink adds no terminating null, so the length bounds the copy.
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// The board folder the process holds, resolved once.
struct Held
{
    QMutex mutex;
    bool holding = false;
    // The sysroot it was resolved under: tests of one process change it.
    QString sysroot;
    Fd folder;
    // Its name as written, and where it lay when it was resolved.
    QByteArray name;
    QByteArray resolved;
};

Held &held()
{
    static Held h;
    return h;
}

// The board folder walked to from the sysroot, a link in its place followed within the sysroot.
Fd resolveBoardFolder()
{
    // Built by hand rather than by startOf, which would lock the mutex that refreshHeld's callers
    // already hold. InRoot lets a link "/opt/VYR" to "/home/VYR" lead to home/VYR below the
    // sysroot.
    Start start;
    const QString root = hasSysroot() ? absoluteClean(sysroot()) : QStringLiteral("/");
    start.root = QFile::encodeName(root);
    start.names = {start.root};
    start.rest = QByteArrayLiteral("opt/VYR");
    start.scope = Scope::InRoot;
    Place place;
    if (locate(start, true, false, place) != Result::Ok || !place.found || !S_ISDIR(place.info.st_mode))
        return {};
    // The walk has followed the links, so the name should be a plain folder; O_NOFOLLOW makes the
    // open fail if a link took its place in between.
    return Fd(::openat(place.folder.get(), place.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// With the mutex held: the held folder, resolved again when missing or when the sysroot changed.
void refreshHeld(Held &h)
{
    const QString root = sysroot();
    if (h.folder && h.sysroot == root)
        return;
    h.sysroot = root;
    h.folder = resolveBoardFolder();
    h.name = QFile::encodeName(absoluteClean(boardPath(QStringLiteral("/opt/VYR"))));
    h.resolved = h.folder ? realPathOf(h.folder.get()) : QByteArray();
    // The working directory follows, for what the process starts and for a core it may leave.
    if (h.holding && h.folder)
        (void)::fchdir(h.folder.get());
}

// An empty root matches nothing, so a resolved or present name that could not be read is simply
// passed over.
bool underName(const QByteArray &path, const QByteArray &root, QByteArray &rest)
{
    if (root.isEmpty())
        return false;
    if (path == root) {
        rest.clear();
        return true;
    }
    if (path.startsWith(root + '/')) {
        rest = path.mid(root.size() + 1);
        return true;
    }
    return false;
}

// A path of the held board folder, when the process holds one: `start` then walks from it.
bool startHeld(const QString &path, Start &start)
{
    Held &h = held();
    const QMutexLocker lock(&h.mutex);
    if (!h.holding)
        return false;
    refreshHeld(h);
    // Asked afresh each time, since the folder may have been renamed while its descriptor stayed
    // the same.
    const QByteArray now = h.folder ? realPathOf(h.folder.get()) : QByteArray();
    QByteArray rest;
    if (QDir::isRelativePath(path)) {
        // Cleaning keeps a leading "..": "a/../../x" becomes "../x", which the Beneath walk then
        // ends as leading out.
        rest = QFile::encodeName(QDir::cleanPath(path));
    } else {
        const QByteArray absolute = QFile::encodeName(QDir::cleanPath(path));
        // After a rename, the name as written, the place at resolving and the present place all
        // still lead to the one descriptor. A path under none of them is left to startOf's other
        // roots.
        if (!underName(absolute, h.name, rest) && !underName(absolute, h.resolved, rest)
            && !underName(absolute, now, rest))
            return false;
    }
    start.root = h.name;
    start.names = {h.name};
    if (!h.resolved.isEmpty())
        start.names << h.resolved;
    if (!now.isEmpty() && now != h.resolved)
        start.names << now;
    start.realRoot = now;
    start.rest = rest;
    start.scope = Scope::Beneath;
    start.rootFd = h.folder.get();
    start.unreachable = !h.folder;
    return true;
}

} // namespace

bool holdBoardFolder()
{
    Held &h = held();
    const QMutexLocker lock(&h.mutex);
    if (!h.holding) {
        // Set before refreshHeld, which changes the working directory only while holding. It stays
        // set when no folder is found, so later uses try again.
        h.holding = true;
        h.folder.reset();
    }
    refreshHeld(h);
    return bool(h.folder);
}

int heldBoardFolder()
{
    Held &h = held();
    const QMutexLocker lock(&h.mutex);
    if (!h.holding)
        return -1;
    refreshHeld(h);
    return h.folder.get();
}

QString heldBoardFolderPath()
{
    const int fd = heldBoardFolder();
    return fd >= 0 ? QFile::decodeName(realPathOf(fd)) : QString();
}

Start startOf(const QString &path)
{
    Start start;
    if (startHeld(path, start))
        return start;
    const QString absolute = absoluteClean(path);
    // Must come before the sysroot: the board folder lies below that too, and would otherwise be
    // walked InRoot, where an absolute link out of it is followed.
    if (startUnder(absolute, absoluteClean(boardPath(QStringLiteral("/opt/VYR"))), Scope::Beneath, start))
        return start;
    if (hasSysroot() && startUnder(absolute, absoluteClean(sysroot()), Scope::InRoot, start))
        return start;
    start.root = QByteArrayLiteral("/");
    start.names = {start.root};
    start.rest = QFile::encodeName(absolute.mid(1));
    start.scope = Scope::InRoot;
    return start;
}

Result locate(const Start &start, bool followLast, bool makeFolders, Place &place)
{
    // Clears an earlier result, closing its folder descriptor, so no old `found` or error
    // survives.
    place = Place();
    return Walk(start, followLast, makeFolders).run(place);
}

// Only Failed needs `error`; the other results have fixed words, so callers may pass the Place's
// error in each case.
QString words(Result result, int error)
{
    switch (result) {
    case Result::Ok: return {};
    case Result::LeadsOut: return QStringLiteral("a link leading out of the board folder");
    case Result::TooManyLinks: return QStringLiteral("too many links");
    case Result::Missing: return QString::fromLocal8Bit(std::strerror(ENOENT));
    case Result::NotAFolder: return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    case Result::Failed: break;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace Platform::PathWalk
