#pragma once

// The arguments of a tool built on QCommandLineParser, as every tool here takes them: -h or --help
// prints the usage on stdout and exits 0; an unknown option, a missing value or a value out of range
// prints what is wrong and the usage on stderr and exits 2 (Qt's own handling exits 1, and prints
// no usage).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace ToolArguments {

[[noreturn]] inline void exitWithUsage(const QCommandLineParser &parser, const QString &what)
{
    std::fprintf(stderr, "%s: %s\n%s", qPrintable(QCoreApplication::applicationName()), qPrintable(what),
                 qPrintable(parser.helpText()));
    std::exit(2);
}

// Parses the application's arguments; the parser has its help option.
inline void parse(QCommandLineParser &parser)
{
    if (!parser.parse(QCoreApplication::arguments()))
        exitWithUsage(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::exit(0);
    }
}

// The value of `option` as a whole number from `lowest` to `highest`.
inline int number(const QCommandLineParser &parser, const QCommandLineOption &option, int lowest,
                  int highest = 2147483647)
{
    bool ok = false;
    const QString text = parser.value(option);
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < lowest || value > highest)
        exitWithUsage(parser, QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                                  .arg(option.names().constFirst())
                                  .arg(lowest)
                                  .arg(highest)
                                  .arg(text));
    return int(value);
}

} // namespace ToolArguments
