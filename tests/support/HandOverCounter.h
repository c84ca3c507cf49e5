#pragma once

#include <QEvent>
#include <QObject>

// Counts the hand-overs of stored values that reach the data store's thread: each arrives as one
// event to the store. Other events sent to the store in the meantime count as well.
class HandOverCounter : public QObject
{
public:
    explicit HandOverCounter(QObject *store) { store->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
    int count = 0;
};
