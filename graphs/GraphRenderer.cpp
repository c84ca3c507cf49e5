/*
 * Paints a graph snapshot with QPainter through OpenGL. Qt Quick calls synchronize before render,
 * so render works on the copied state and does not touch the item; what painting changes in that
 * copy reaches the item at the next synchronize.
 */
#include "GraphRenderer.h"

#include "GraphPainting.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>

GraphRenderer::GraphRenderer(const CustomGraph *item)
    : item(item)
{
}

GraphRenderer::~GraphRenderer()
{
    delete device;
}

QOpenGLFramebufferObject *GraphRenderer::createFramebufferObject(const QSize &size)
{
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    format.setSamples(4);
    return new QOpenGLFramebufferObject(size, format);
}

void GraphRenderer::synchronize(QQuickFramebufferObject *quickItem)
{
    auto *graph = static_cast<CustomGraph *>(quickItem);
    // A range that differs from the copied one was changed while painting, so it is handed back
    // before the new snapshot overwrites it, with the generation it belongs to. The copied flag
    // skips this on the first call.
    if (copied && (state.min != copiedMin || state.max != copiedMax))
        graph->settleRange(generation, state.min, state.max);
    generation = graph->rangeGeneration();
    state = graph->snapshot();
    copiedMin = state.min;
    copiedMax = state.max;
    copied = true;
}

void GraphRenderer::render()
{
    QOpenGLFramebufferObject *fbo = framebufferObject();
    if (!fbo)
        return;
    const QSize size = fbo->size();
    if (!device || device->size() != size) {
        delete device;
        device = new QOpenGLPaintDevice(size);
    }
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    gl->glViewport(0, 0, size.width(), size.height());
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    QPainter painter(device);
    GraphPainting::paint(state, &painter);
}
