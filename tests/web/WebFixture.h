#pragma once

// A request handler over a real data store in a private board file system.

#include "DataStoreFixture.h"
#include "EventLoop.h"
#include "WebRequestHandler.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

class WebFixture : public DataStoreTest
{
protected:
    void SetUp() override
    {
        DataStoreTest::SetUp();
        beforeStore();
        store = makeStore();
        handler = std::make_unique<WebRequestHandler>(store.get(), nullptr, nullptr, nullptr);
    }

    void TearDown() override
    {
        handler.reset();
        store.reset();
        DataStoreTest::TearDown();
    }

    // Runs in the board file system before the data store is made.
    virtual void beforeStore() {}

    // The reply text after the status line the server puts first.
    QString answer(const QString &query)
    {
        QString reply = QStringLiteral("HTTP/1.0 200 OK\n\n");
        lastResult = handler->HandleRequest(query, reply);
        // What the server waits for before it answers (the event loop running meanwhile).
        if (const auto deferred = handler->takeDeferredReply()) {
            QFuture<QString> text = deferred->text;
            if (waitUntil([&] { return text.isFinished(); }, 60000) && text.resultCount() > 0)
                reply.insert(deferred->position, text.result());
        }
        return reply.mid(17);
    }

    std::unique_ptr<InspectableStore> store;
    std::unique_ptr<WebRequestHandler> handler;
    int lastResult = 0;
};
