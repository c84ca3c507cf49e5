/*
 * Shared helpers that turn JSON text or the built-in configuration into a QJsonObject, and an
 * object back into compact text for comparison.
 */
#pragma once

#include "LogCapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

inline QJsonObject parseJson(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    /* A parse error fails the test without stopping it; the caller then gets an empty object. */
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString()) << text;
    return doc.object();
}

inline QJsonObject builtInDocument()
{
    QFile file(QStringLiteral(":/config/config.default.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
