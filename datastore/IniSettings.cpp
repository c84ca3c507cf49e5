#include "IniSettings.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

namespace {

// The settings file holds a dozen short keys; anything near this size is not one.
constexpr qint64 kMaxBytes = 1024 * 1024;
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// ---- reading, as Qt's settings object reads INI text ----

bool isLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The next logical line from `pos`: comments (from a ';' outside quotes) dropped, quoted line breaks
// and escaped ones kept inside. False at the end of the text.
bool readLine(const QByteArray &data, qsizetype &pos, qsizetype &lineStart, qsizetype &lineLen, qsizetype &equalsPos)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isLineSpace(data.at(lineStart)))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < size) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isLineSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// "%20" is a space, "%U20AC" a euro sign, "\" a slash; a '%' without its digits stays.
QString unescapedKey(QByteArrayView bytes)
{
    const QString decoded = QString::fromUtf8(bytes);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded.at(first) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits <= size ? QStringView(decoded).mid(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

void chopTrailingSpaces(QString &text, qsizetype limit)
{
    qsizetype n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

// A value's text: quotes, C escapes, and unquoted commas that make it a list. True for a list.
bool unescapedValue(QByteArrayView str, QString &text, QStringList &list)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    const qsizetype size = str.size();
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < size && (str.at(i) == ' ' || str.at(i) == '\t'))
            ++i;
    };
    // Spaces an escape wrote are never chopped.
    qsizetype chopLimit = 0;
    skipSpaces();
    while (i < size) {
        const char ch = str.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= size)
                break;
            const char code = str.at(i++);
            bool simple = false;
            for (const auto &escape : escapes) {
                if (code == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (!simple) {
                if ((code == 'x' && i < size && isHexDigit(uchar(str.at(i)))) || (code >= '0' && code <= '7')) {
                    const bool hex = code == 'x';
                    char16_t value = hex ? 0 : char16_t(code - '0');
                    while (i < size) {
                        const char digit = str.at(i);
                        if (hex && isHexDigit(uchar(digit)))
                            value = char16_t((value << 4) + hexValue(digit));
                        else if (!hex && digit >= '0' && digit <= '7')
                            value = char16_t((value << 3) + (digit - '0'));
                        else
                            break;
                        ++i;
                    }
                    text += QChar(value);
                } else if (code == '\n' || code == '\r') {
                    if (i < size && (str.at(i) == '\n' || str.at(i) == '\r') && str.at(i) != code)
                        ++i;
                }
                // Any other escaped character is dropped.
            }
            chopLimit = text.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(text, chopLimit);
            isList = true;
            list.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            qsizetype j = i + 1;
            while (j < size && str.at(j) != '\\' && str.at(j) != '"' && str.at(j) != ',')
                ++j;
            text += fromUtf8(str.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted)
        chopTrailingSpaces(text, chopLimit);
    if (isList)
        list.append(text);
    return isList;
}

// Kinds the settings object turns into rectangles, sizes, points and streamed values.
bool isVerbatimKind(const QString &text)
{
    for (const char *kind : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("}) {
        if (text.startsWith(QLatin1String(kind)))
            return true;
    }
    return false;
}

IniSettings::Entry entryOf(const QString &text)
{
    if (text.startsWith(QLatin1Char('@'))) {
        if (text.endsWith(QLatin1Char(')'))) {
            if (text.startsWith(QLatin1String("@ByteArray(")))
                return {QVariant(QStringView(text).sliced(11).chopped(1).toLatin1())};
            if (text.startsWith(QLatin1String("@String(")))
                return {QVariant(text.sliced(8).chopped(1))};
            if (text == QLatin1String("@Invalid()"))
                return {QVariant()};
            if (isVerbatimKind(text))
                return {QVariant(text), true};
        }
        if (text.startsWith(QLatin1String("@@")))
            return {QVariant(text.sliced(1))};
    }
    return {QVariant(text)};
}

IniSettings::Entry entryOf(QStringList list)
{
    for (QString &item : list) {
        if (!item.startsWith(QLatin1Char('@')))
            continue;
        if (!item.startsWith(QLatin1String("@@")))
            return {QVariant(list), true};
    }
    for (QString &item : list) {
        if (item.startsWith(QLatin1String("@@")))
            item.remove(0, 1);
    }
    return {QVariant(list)};
}

QString normalizedKey(const QString &key)
{
    // The network's setters pass the display's own keys many times a second: no copy for those.
    if (!key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) && !key.contains(QLatin1String("//")))
        return key;
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

IniSettings::Status parseText(const QByteArray &data, IniSettings::Values &values)
{
    IniSettings::Status status = IniSettings::Status::NoError;
    QString section;
    qsizetype pos = 0, lineStart = 0, lineLen = 0, equalsPos = -1;
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        if (data.at(lineStart) == '[') {
            const qsizetype close = data.indexOf(']', lineStart);
            QByteArray name;
            if (close == -1 || close >= lineStart + lineLen) {
                status = IniSettings::Status::FormatError;
                name = data.mid(lineStart + 1, lineLen - 1);
            } else {
                name = data.mid(lineStart + 1, close - lineStart - 1);
            }
            name = name.trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                section = unescapedKey(name) + QLatin1Char('/');
            continue;
        }
        if (equalsPos == -1) {
            status = IniSettings::Status::FormatError;
            continue;
        }
        qsizetype keyEnd = equalsPos;
        while (keyEnd > lineStart && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        const QByteArrayView name = QByteArrayView(data).sliced(lineStart, keyEnd - lineStart);
        const QString key = normalizedKey(section + unescapedKey(name));
        if (key.isEmpty())
            continue;
        QString text;
        QStringList list;
        const QByteArrayView value = QByteArrayView(data).sliced(equalsPos + 1, lineStart + lineLen - equalsPos - 1);
        values.insert(key, unescapedValue(value, text, list) ? entryOf(list) : entryOf(text));
    }
    return status;
}

// Why the text is not INI text (empty when it is): UTF-8 lines, each blank, a comment, a section
// header or a key with its value. The settings object read garbage without complaint as keys.
QString textProblem(const QByteArray &content)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(content);
    if (utf8.hasError())
        return QStringLiteral("not UTF-8 text");
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\t'))
            return QStringLiteral("not INI text");
    }
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            continue;
        if (line.indexOf(QLatin1Char('=')) > 0)
            continue;
        return QStringLiteral("not INI text");
    }
    return QString();
}

// ---- writing, as Qt's settings object writes INI text ----

char hexUpper(uint digit)
{
    return "0123456789ABCDEF"[digit & 0xF];
}

void appendKey(const QString &key, QByteArray &out)
{
    for (const QChar qc : key) {
        const char16_t ch = qc.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += hexUpper(ch >> 4);
            out += hexUpper(ch);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexUpper(ch >> shift);
        }
    }
}

void appendString(const QString &str, QByteArray &out)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const bool utf8 = !(str.startsWith(QLatin1String("@ByteArray(")) || str.startsWith(QLatin1String("@Variant("))
                        || str.startsWith(QLatin1String("@DateTime(")));
    const qsizetype start = out.size();
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (qsizetype i = 0; i < str.size(); ++i) {
        const char16_t ch = str.at(i).unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(uint(ch), 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0': out += "\\0"; escapeNextIfDigit = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
                out += "\\x" + QByteArray::number(uint(ch), 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                out += toUtf8(QStringView(str).sliced(i, 1));
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString variantText(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("@Invalid()");
    if (value.metaType().id() == QMetaType::QByteArray)
        return QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + QLatin1Char(')');
    QString text = value.toString();
    if (text.contains(QChar::Null))
        return QLatin1String("@String(") + text + QLatin1Char(')');
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    return text;
}

void appendValue(const IniSettings::Entry &entry, QByteArray &out)
{
    const int type = entry.value.metaType().id();
    const bool list = type == QMetaType::QStringList
                      || (type == QMetaType::QVariantList && entry.value.toList().size() != 1);
    if (!list) {
        appendString(entry.verbatim ? entry.value.toString() : variantText(entry.value), out);
        return;
    }
    const QVariantList items = entry.value.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendString(entry.verbatim ? items.at(i).toString() : variantText(items.at(i)), out);
    }
}

QByteArray formatText(const IniSettings::Values &values)
{
    // Keys without a section under [General] first, then each section by its name, and within each
    // the keys by their names: the settings object's order, whatever order the file was read in.
    QMap<QString, QMap<QString, const IniSettings::Entry *>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].insert(it.key(), &it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), &it.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (section != sections.cbegin())
            out += '\n';
        QByteArray name;
        appendKey(section.key(), name);
        if (name.isEmpty())
            out += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]";
        else
            out += '[' + name + ']';
        out += '\n';
        for (auto key = section.value().cbegin(); key != section.value().cend(); ++key) {
            appendKey(key.key(), out);
            out += '=';
            appendValue(*key.value(), out);
            out += '\n';
        }
    }
    return out;
}

} // namespace

IniSettings::IniSettings(QString path, QSet<QString> keptKeys)
    : m_path(std::move(path))
    , m_keptKeys(std::move(keptKeys))
{
}

IniSettings::Found IniSettings::readFile(Values &values, Status &status, bool atStart)
{
    QByteArray content;
    QString problem;
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(m_path);
    StoredFile::Read read = StoredFile::Read::TooLarge;
    if (stamp.exists && stamp.size > kMaxBytes)
        problem = QStringLiteral("too large (%1 bytes)").arg(stamp.size);
    else
        read = StoredFile::read(m_path, content, &problem);
    if (read == StoredFile::Read::Ok && content.size() > kMaxBytes) {
        read = StoredFile::Read::TooLarge;
        problem = QStringLiteral("too large");
    }
    switch (read) {
    case StoredFile::Read::Missing:
        status = Status::NoError;
        return Found::Missing;
    case StoredFile::Read::NotAFile: {
        status = Status::AccessError;
        // A folder of its own is left where it is (the saves then fail, and say so once); a FIFO, a
        // device node or a link goes aside unopened, as it holds no settings of ours.
        const QFileInfo info(m_path);
        if (info.isDir() && !info.isSymLink()) {
            StoredFile::keepContentAside(m_path, problem);
        } else {
            StoredFile::moveEntryAside(m_path, problem);
            if (QFileInfo::exists(m_path) && !QFileInfo(m_path).isFile() && !QFileInfo(m_path).isDir())
                QFile::remove(m_path);
        }
        return Found::Refused;
    }
    case StoredFile::Read::TooLarge:
    case StoredFile::Read::Unreadable:
        status = Status::AccessError;
        StoredFile::keepContentAside(m_path, problem);
        return Found::Refused;
    case StoredFile::Read::Ok:
        break;
    }

    // An editor's byte-order mark: the settings object reported a format error for it, though it
    // read every key. The mark goes, the text stays as it was.
    if (content.startsWith(kByteOrderMark)) {
        content.remove(0, kByteOrderMark.size());
        if (atStart && StoredFile::succeeded(StoredFile::save(m_path, content)))
            qInfo().noquote() << QStringLiteral("%1: byte-order mark removed").arg(m_path);
    }
    status = parseText(content, values);
    const QString damage = status == Status::FormatError ? QStringLiteral("not INI text") : textProblem(content);
    if (damage.isEmpty())
        return Found::Text;
    // Keys parsed from garbage must not reach the next save.
    for (auto it = values.begin(); it != values.end();) {
        if (m_keptKeys.contains(it.key()))
            ++it;
        else
            it = values.erase(it);
    }
    StoredFile::keepContentAside(m_path, damage);
    return Found::Damaged;
}

IniSettings::Status IniSettings::load()
{
    QMutexLocker file(&m_fileMutex);
    Values values;
    Status status = Status::NoError;
    const Found found = readFile(values, status, true);
    m_stamp = StoredFile::Stamp::of(m_path);
    {
        QMutexLocker lock(&m_mutex);
        m_values = values;
        m_changed.clear();
        m_status = status;
    }
    if (found == Found::Damaged) {
        file.unlock();
        save();
    }
    return status;
}

IniSettings::Status IniSettings::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

QVariant IniSettings::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(normalizedKey(key));
    return it == m_values.cend() ? defaultValue : it->value;
}

bool IniSettings::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(normalizedKey(key));
}

QStringList IniSettings::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool IniSettings::setValue(const QString &key, const QVariant &value)
{
    const QString name = normalizedKey(key);
    if (name.isEmpty())
        return false;
    const Entry entry{value};
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(name);
    if (it != m_values.cend()) {
        QByteArray held, wanted;
        appendValue(*it, held);
        appendValue(entry, wanted);
        if (held == wanted)
            return false;
    }
    m_values.insert(name, entry);
    m_changed.insert(name);
    return true;
}

bool IniSettings::save()
{
    QMutexLocker file(&m_fileMutex);
    if (StoredFile::Stamp::of(m_path) != m_stamp) {
        Values found;
        Status ignored = Status::NoError;
        // Damaged text is kept aside, and its garbage never replaces what we hold.
        if (readFile(found, ignored, false) == Found::Text) {
            QMutexLocker lock(&m_mutex);
            for (const QString &key : std::as_const(m_changed))
                found.insert(key, m_values.value(key));
            m_values = found;
        }
    }
    Values values;
    QSet<QString> changed;
    {
        QMutexLocker lock(&m_mutex);
        values = m_values;
        changed.swap(m_changed);
    }
    const bool saved = StoredFile::succeeded(StoredFile::save(m_path, formatText(values)));
    // Whatever lies there now is known: a folder left in place is not examined and reported again.
    m_stamp = StoredFile::Stamp::of(m_path);
    if (!saved) {
        QMutexLocker lock(&m_mutex);
        m_changed.unite(changed);
    }
    return saved;
}

IniSettings::Status IniSettings::setText(const QByteArray &text)
{
    Values values;
    const Status status =
        parseText(text.startsWith(kByteOrderMark) ? text.mid(kByteOrderMark.size()) : text, values);
    QMutexLocker lock(&m_mutex);
    m_values = values;
    m_changed.clear();
    m_status = status;
    return status;
}

QByteArray IniSettings::text() const
{
    QMutexLocker lock(&m_mutex);
    return formatText(m_values);
}
