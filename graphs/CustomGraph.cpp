#include "CustomGraph.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

namespace {

class GraphRenderer : public QQuickFramebufferObject::Renderer, protected QOpenGLFunctions
{
public:
    GraphRenderer() { initializeOpenGLFunctions(); }

    void render() override
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        return new QOpenGLFramebufferObject(size);
    }
};

} // namespace

CustomGraph::CustomGraph(QQuickItem *parent)
    : QQuickFramebufferObject(parent)
{
}

QQuickFramebufferObject::Renderer *CustomGraph::createRenderer() const
{
    return new GraphRenderer;
}
