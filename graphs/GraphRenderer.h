#pragma once

#include "CustomGraph.h"

#include <QQuickFramebufferObject>

class QOpenGLPaintDevice;

// Paints a graph into its multisampled framebuffer on the render thread, from a copy of the
// item's state taken in synchronize (while the GUI thread waits); hands a settled range back there.
class GraphRenderer : public QQuickFramebufferObject::Renderer
{
public:
    explicit GraphRenderer(const CustomGraph *item);
    ~GraphRenderer() override;
    void render() override;
    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override;
    void synchronize(QQuickFramebufferObject *item) override;

private:
    const CustomGraph *item;
    QOpenGLPaintDevice *device = nullptr;
    CustomGraph::State state;
    quint64 generation = 0;
    qint64 copiedMin = 0;
    qint64 copiedMax = 0;
    bool copied = false;
};
