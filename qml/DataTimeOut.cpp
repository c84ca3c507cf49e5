/*
 * Wraps a single-shot timer so that runningChanged is emitted when the active state flips, whether
 * by a setter, a restart or expiry.
 */
#include "DataTimeOut.h"

DataTimeOut::DataTimeOut(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The single-shot timer is already inactive here, so handlers read running as false and
        // may start it again.
        emit runningChanged();
        emit triggered();
    });
}

void DataTimeOut::setInterval(int ms)
{
    if (ms == m_timer.interval())
        return;
    // A running time-out starts again with the new interval.
    m_timer.setInterval(ms);
    emit intervalChanged();
}

void DataTimeOut::setRunning(bool running)
{
    if (running == m_timer.isActive())
        return;
    if (running)
        m_timer.start();
    else
        m_timer.stop();
    emit runningChanged();
}

void DataTimeOut::restart()
{
    const bool was = m_timer.isActive();
    m_timer.start();
    if (!was)
        emit runningChanged();
}
