#pragma once

#include <QByteArray>

// How the fake microcontroller writes bytes into its transcript and reads them from its control
// lines: printable text as it is, CR, LF, TAB and backslash as \r \n \t \\, other bytes as \xNN.
namespace TranscriptText {

inline QByteArray escape(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (quint8(c) < 0x20 || quint8(c) >= 0x7F)
            out += "\\x" + QByteArray::number(quint8(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

inline QByteArray unescape(const QByteArray &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char e = text.at(++i);
        if (e == 'r') {
            out += '\r';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 't') {
            out += '\t';
        } else if (e == 'x') {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += e;
        }
    }
    return out;
}

} // namespace TranscriptText
