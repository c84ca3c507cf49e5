#pragma once

// The readouts over a real data store, CAN handler and device list (the CAN tests' handler rig),
// reached through a CAN service that hands out the rig's handler.

#include "Canbus.h"
#include "Clock.h"
#include "EventLoop.h"
#include "WebRequestHandler.h"
#include "test_handler_harness.h"

#include <QFile>

#include <memory>

class RigCanbus : public Canbus
{
public:
    RigCanbus(HandlerRig &rig) : Canbus(rig.store.get(), rig.database.get()), m_handler(rig.handler.get()) {}
    CanHandler *GetCanHandler() override { return m_handler; }
    quint32 GetFrameErrorsLastMinute() override { return frameErrors; }
    void Update(QString key) override
    {
        updates << key;
        Canbus::Update(key);
    }

    quint32 frameErrors = 0;
    QStringList updates;

private:
    CanHandler *m_handler;
};

class ReadoutFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig = std::make_unique<HandlerRig>();
        for (const char *command : {"/sbin/sysctl", "/sbin/ip"}) {
            rig->sysroot.writeFile(command, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(rig->sysroot.path(command), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        canbus = std::make_unique<RigCanbus>(*rig);
        // The service made itself the stack's clock; the rig's nodes run on the test's clock.
        SetN2kMillisSource([] { return uint32_t(Clock::monotonicMs()); });
        store = rig->store.get();
    }

    void TearDown() override
    {
        web.reset();
        canbus.reset();
        g_pDataStore = nullptr;
        rig.reset();
    }

    void makeHandler(GraphDataStore *graphs = nullptr, Statistics *statistics = nullptr, Canbus *can = nullptr)
    {
        web = std::make_unique<WebRequestHandler>(store, can ? can : canbus.get(), graphs, statistics);
    }

    // The reply text after the status line the server puts first.
    QString answer(const QString &query)
    {
        QString reply = QStringLiteral("HTTP/1.0 200 OK\n\n");
        web->HandleRequest(query, reply);
        // What the server waits for before it answers (the event loop running meanwhile).
        if (const auto deferred = web->takeDeferredReply()) {
            QFuture<QString> text = deferred->text;
            if (waitUntil([&] { return text.isFinished(); }, 60000) && text.resultCount() > 0)
                reply.insert(deferred->position, text.result());
        }
        return reply.mid(17);
    }

    std::unique_ptr<HandlerRig> rig;
    std::unique_ptr<RigCanbus> canbus;
    std::unique_ptr<WebRequestHandler> web;
    DataStore *store = nullptr;
};
